// txmount: mounts one volume (or a directory of one) of a running tessarad on
// a host directory through FUSE, logged in as one user (docs/txmount.md).
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fsclient/password_file.h"
#include "tools/command_line.h"
#include "txmount/options.h"
#include "txmount/remote_volume.h"

namespace {

// Serves the kernel's file-system calls from one connected RemoteVolume. main reads the options
// and the password, connects, mounts, may go into the background, and runs the FUSE loop until the
// mount ends. Callbacks reach the volume through the private_data pointer of the FUSE context, so
// Vol works only while the library is running a callback. By the FUSE convention a negative errno
// reports failure. Open and Create leave the volume's handle in fi->fh, where Read, Write, Fsync
// and Release pick it up.
txmount::RemoteVolume* Vol() {
  return static_cast<txmount::RemoteVolume*>(fuse_get_context()->private_data);
}

void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  // The server is the one source of truth: no cached attributes or names,
  // so what another connection changes is seen at once.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  // Without this setting the library would answer the unlink of an open file by renaming it to a
  // hidden name.
  cfg->hard_remove = 1;  // unlink reaches the server (an open file stays: EACCES)
  cfg->use_ino = 0;
  // With this capability O_TRUNC arrives in the flags of Open; otherwise the kernel sends a
  // separate truncate request.
  if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  // A write-back cache would hold writes in the kernel and break the rule that Flush relies on.
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  // The result of init replaces private_data, so the same pointer must be handed back or Vol would
  // lose the volume.
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, struct fuse_file_info*) {
  return Vol()->GetAttr(path, st);
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  std::vector<txmount::RemoteVolume::DirItem> items;
  // The whole listing is fetched before the first fill, so a failure returns its error with no
  // entries handed over.
  if (int r = Vol()->ReadDir(path, &items)) return r;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& item : items) {
    // Offset 0 makes the library buffer the complete directory from one call; a nonzero result
    // means that its buffer takes no more.
    if (fill(buf, item.name.c_str(), &item.st, 0, FUSE_FILL_DIR_PLUS) != 0) break;
  }
  return 0;
}

int Open(const char* path, struct fuse_file_info* fi) {
  uint64_t fh = 0;
  if (int r = Vol()->Open(path, fi->flags, &fh)) return r;
  fi->fh = fh;
  return 0;
}

int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  uint64_t fh = 0;
  if (int r = Vol()->Create(path, mode, fi->flags, &fh)) return r;
  fi->fh = fh;
  return 0;
}

// Regular files are made through Create (the library does so itself).
int MakeNode(const char*, mode_t, dev_t) { return -EPERM; }

int Read(const char*, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  return Vol()->Read(fi->fh, buf, size, off);
}

int Write(const char*, const char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  return Vol()->Write(fi->fh, buf, size, off);
}

int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  // fi is null when the truncation is by path; with an open file the volume also gets its handle.
  return Vol()->Truncate(path, size, fi != nullptr ? &fi->fh : nullptr);
}

int Flush(const char*, struct fuse_file_info*) { return 0; }  // writes reach the server at once

int Fsync(const char*, int, struct fuse_file_info* fi) { return Vol()->Flush(fi->fh); }

int Release(const char*, struct fuse_file_info* fi) { return Vol()->Release(fi->fh); }

int MakeDirectory(const char* path, mode_t) { return Vol()->MakeDirectory(path); }
int Unlink(const char* path) { return Vol()->Unlink(path); }
int RemoveDirectory(const char* path) { return Vol()->RemoveDirectory(path); }

int Rename(const char* from, const char* to, unsigned int flags) {
  // Flags other than RENAME_NOREPLACE are refused, not ignored: RENAME_EXCHANGE, for instance,
  // would otherwise be carried out as a plain rename.
  if (flags & ~RENAME_NOREPLACE) return -EINVAL;
  return Vol()->Rename(from, to, (flags & RENAME_NOREPLACE) != 0);
}

int Link(const char*, const char*) { return -EPERM; }
int Symlink(const char*, const char*) { return -EPERM; }

int Chmod(const char* path, mode_t mode, struct fuse_file_info*) {
  return Vol()->Chmod(path, mode);
}

// The server has its own owners; the mount shows every entry as its own
// user's, and taking that owner (or none) is all a chown may do.
int Chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info*) {
  struct stat st;
  // Looking the entry up first lets a missing path report its own error instead of EPERM or
  // success.
  if (int r = Vol()->GetAttr(path, &st)) return r;
  // An id of -1 means "leave unchanged". On a mount whose uid is 1000, a chown to (1000, -1)
  // succeeds and one to (0, -1) gets EPERM.
  if ((uid != static_cast<uid_t>(-1) && uid != Vol()->uid()) ||
      (gid != static_cast<gid_t>(-1) && gid != Vol()->gid())) {
    return -EPERM;
  }
  return 0;
}

int Utimens(const char* path, const struct timespec tv[2], struct fuse_file_info*) {
  if (tv == nullptr) return Vol()->SetModifyTime(path, time(nullptr));
  // tv[1] is the modification time; the access time in tv[0] is not used. When tv[1] is to be left
  // alone, only the lookup remains, so that a bad path still fails.
  if (tv[1].tv_nsec == UTIME_OMIT) {
    struct stat st;
    return Vol()->GetAttr(path, &st);
  }
  // Whole seconds are kept: 100 s and 900000000 ns become 100.
  const int64_t t = tv[1].tv_nsec == UTIME_NOW ? time(nullptr) : tv[1].tv_sec;
  return Vol()->SetModifyTime(path, t);
}

int StatFs(const char*, struct statvfs* st) { return Vol()->StatFs(st); }

int SetXattr(const char* path, const char* name, const char* value, size_t size, int) {
  return Vol()->SetXattr(path, name, value, size);
}
int GetXattr(const char* path, const char* name, char* value, size_t size) {
  return Vol()->GetXattr(path, name, value, size);
}
int ListXattr(const char* path, char* list, size_t size) {
  return Vol()->ListXattr(path, list, size);
}
int RemoveXattr(const char* path, const char* name) { return Vol()->RemoveXattr(path, name); }

struct fuse_operations Operations() {
  // The braces set every slot to null, and the library treats a null slot as an operation that is
  // not provided.
  struct fuse_operations ops {};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.create = Create;
  ops.mknod = MakeNode;
  ops.read = Read;
  ops.write = Write;
  ops.truncate = Truncate;
  ops.flush = Flush;
  ops.fsync = Fsync;
  ops.release = Release;
  ops.mkdir = MakeDirectory;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDirectory;
  ops.rename = Rename;
  ops.link = Link;
  ops.symlink = Symlink;
  ops.chmod = Chmod;
  ops.chown = Chown;
  ops.utimens = Utimens;
  ops.statfs = StatFs;
  ops.setxattr = SetXattr;
  ops.getxattr = GetXattr;
  ops.listxattr = ListXattr;
  ops.removexattr = RemoveXattr;
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  int status = 0;
  if (cli::AnswerHelpAndVersion(argc, argv, "txmount", txmount::kUsage, &args, &status)) {
    return status;
  }
  txmount::Options options;
  std::string error, unknown;
  if (!txmount::ParseOptions(args, &options, &error, &unknown)) {
    if (!unknown.empty()) return cli::RefuseOption("txmount", unknown);
    return cli::Refuse("txmount", error + " (--help shows the usage)");
  }
  fsclient::Secret password;
  if (!fsclient::ReadPassword(options.password_file, &password, &error)) {
    std::fprintf(stderr, "txmount: the password file %s %s\n", options.password_file.c_str(),
                 error.c_str());
    return 1;
  }
  txmount::RemoteVolume volume(std::move(options.target), password.view());
  // Logging in before the mount exists means that a failure can be reported on the terminal with
  // nothing to undo.
  if (!volume.Connect(&error)) {
    std::fprintf(stderr, "txmount: %s\n", error.c_str());
    return 1;
  }

  // The first word fills the program-name place, which option parsing skips.
  std::vector<std::string> words = {"txmount", "-o",
                                    "fsname=" + options.source + ",subtype=txmount"};
  for (const std::string& o : options.fuse_options) {
    words.push_back("-o");
    words.push_back(o);
  }
  std::vector<char*> av;
  // The pointers are taken only once words is complete: a later push_back could move the strings
  // and leave them dangling.
  for (std::string& w : words) av.push_back(w.data());
  struct fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(av.size()), av.data());
  const struct fuse_operations ops = Operations();
  struct fuse* fuse = fuse_new(&fargs, &ops, sizeof ops, &volume);
  if (fuse == nullptr) {
    std::fprintf(stderr, "txmount: the mount options were refused\n");
    return 1;
  }
  if (fuse_mount(fuse, options.mountpoint.c_str()) != 0) {
    std::fprintf(stderr, "txmount: %s cannot be mounted on\n", options.mountpoint.c_str());
    fuse_destroy(fuse);
    return 1;
  }
  struct fuse_session* session = fuse_get_session(fuse);
  if (fuse_set_signal_handlers(session) != 0) {
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    return 1;
  }
  // An argument of 0 detaches the process and 1 keeps it in the foreground. Coming after the
  // mount, this lets earlier failures still reach the caller's terminal and exit status.
  if (fuse_daemonize(options.foreground ? 1 : 0) != 0) {
    fuse_remove_signal_handlers(session);
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    return 1;
  }
  std::fprintf(stderr, "txmount: %s mounted on %s\n", options.source.c_str(),
               options.mountpoint.c_str());
  // This loop is single-threaded, so callbacks run one after another on the shared volume.
  const int loop = fuse_loop(fuse);
  fuse_remove_signal_handlers(session);
  fuse_unmount(fuse);
  fuse_destroy(fuse);
  // The volume is disconnected only after the FUSE handle is gone, when no callback can use it any
  // more.
  volume.Disconnect();
  if (options.foreground)
    std::fprintf(stderr, "txmount: %s unmounted\n", options.mountpoint.c_str());
  // Only a negative result is a failure; a positive one, such as the number of the signal that
  // ended the loop, still exits with 0.
  return loop < 0 ? 1 : 0;
}
