// Volumes: host directories seen as the server's volumes. A path is walked
// component by component from the volume's root with *at calls on open
// directories; ".." stops at the root and symbolic links are never followed,
// so no path leads out of its volume. Components are DOS names (code page
// 437), kept on the host as the UTF-8 of their characters
// (dos::HostNameOfDos); each is looked up by that exact host name first, then
// by the DOS names of the entries, case-insensitively (CP437 upper-case map)
// through a name index of the directory (dos/name_index.h). A host name that
// is no DOS name (dos::DosNameOfHost) is never listed or reached.
#ifndef KX_SERVER_VOLUME_H_
#define KX_SERVER_VOLUME_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/name_index.h"

namespace server {

// An owned file descriptor, or one borrowed from an owner that keeps it
// open for longer (the volume's root): a borrowed one is never closed here,
// and Release hands out a copy of it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  static Fd Borrowed(int fd) {
    Fd f(fd);
    f.owned_ = false;
    return f;
  }
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_), owned_(o.owned_) {
    o.fd_ = -1;
    o.owned_ = true;
  }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.fd_;
      owned_ = o.owned_;
      o.fd_ = -1;
      o.owned_ = true;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
  bool owned_ = true;
};

struct Volume {
  std::string name;  // "SYS"
  std::string root;  // host directory
  Fd root_fd;        // the root, open as a directory
};

// Opens every configured volume's root and checks that its file system keeps
// user extended attributes. False with *error naming the volume otherwise.
bool OpenVolume(const std::string& name, const std::string& host_dir, Volume* out,
                std::string* error);

// Where a walked path leads.
struct Place {
  // The directory holding the entry (the root for the root, and for an
  // entry at the root: then borrowed from the volume).
  Fd parent;
  std::string name;    // host name of the last component; "" for the root
  std::string dos_name;  // its DOS name (as stored when it exists)
  std::string stored;  // "\Dir\F.txt" with the DOS names as stored ("\" for the root)
  std::vector<std::string> stored_names;  // the same as components (none for the root)
  bool exists = false;
  struct stat st {};  // of the entry itself (lstat), when it exists
  bool root() const { return name.empty(); }
};

// Splits a volume-relative path ("\A\B", "A/B") into components, dropping
// empty ones and "." and resolving ".." (which stops at the root). False for
// a component that no host file can be named (NUL, longer than 255 bytes).
bool SplitVolumePath(std::string_view path, std::vector<std::string>* components);

// The one walk of a path inside a volume. Walks the components from the
// directory root_fd (the volume's root) with *at calls on open directories,
// never following a symbolic link and never naming an entry by "." or "..",
// so no path leads out of the tree below root_fd. Returns 0 with *out filled
// when every directory on the way exists (the last entry may be missing:
// out->exists false, out->name the host name of the one given); ENOENT when
// a directory on the way is missing, ENOTDIR when one is a file or a link,
// EINVAL for a component that is no DOS name component ("", dots only, one
// with "\", "/", ":", a wildcard or a control character, longer than 255
// bytes), or the host's errno. With make_directories, missing directories on
// the way are made (mode 0755, named as given). Components are DOS names.
// root_fd stays open while *out is in use: the place may borrow it.
int WalkFrom(int root_fd, const std::vector<std::string>& components, bool make_directories,
             Place* out);

// WalkFrom the volume's root for the file service: 0, or 3 (path not found).
uint16_t Walk(const Volume& volume, const std::vector<std::string>& components, Place* out);

// A directory's stamp before a change made in it, and the report of the
// change after it (the names that left and came, either may be empty), which
// keeps the directory's name index without listing it again.
dos::DirStamp DirectoryStamp(int dir_fd);
void NoteDirectoryChange(int dir_fd, const dos::DirStamp& before, const std::string& removed,
                         const std::string& added);

// Opens the entry of an existing place for reading its metadata: a file or
// directory read-only, never following a link. -1 for a link or a failure.
int OpenEntry(const Place& p);
// Opens the directory at `p` (the root included) for listing. -1 on failure.
int OpenDirectory(const Place& p);

struct Child {
  std::string name;  // host name
  std::string dos;   // DOS name
  struct stat st {};
};
// The entries of an open directory whose host names are DOS names, without
// "." and "..", sorted by host name. With `unnamed`, the others' host names
// (escaped, dos::EscapeHostName) go there. Takes ownership of nothing:
// `dir_fd` stays open.
bool ListDirectory(int dir_fd, std::vector<Child>* out,
                   std::vector<std::string>* unnamed = nullptr);

// The DOS names of the entries ListDirectory gives, in its order, without
// taking their status (an entry that goes while the directory is read may
// be among them).
bool ListDosNames(int dir_fd, std::vector<std::string>* out);

// DOS wildcard match ("*", "?"), case-insensitive under CP437; "*.*" and a
// trailing ".*" also match a name without an extension.
bool MatchPattern(std::string_view pattern, std::string_view name);
// The text upper-cased under the country case map of CP437 (host names of
// entries, user and bindery names), and under ASCII alone (the names of the
// TSA's volumes and services).
std::string UpperCase(std::string_view s);
std::string UpperAscii(std::string_view s);

}  // namespace server

#endif  // KX_SERVER_VOLUME_H_
