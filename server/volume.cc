#include "server/volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dos/dos.h"
#include "server/host.h"

namespace server {

void Fd::Reset() {
  if (fd_ >= 0 && owned_) close(fd_);
  fd_ = -1;
  owned_ = true;
}

int Fd::Release() {
  const int f = owned_ || fd_ < 0 ? fd_ : fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  fd_ = -1;
  owned_ = true;
  return f;
}

std::string UpperCase(std::string_view s) { return dos::UpperCaseString(std::string(s)); }

std::string UpperAscii(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

bool OpenVolume(const std::string& name, const std::string& host_dir, Volume* out,
                std::string* error) {
  Fd fd(open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    *error = "volume " + name + ": " + host_dir + ": " + std::strerror(errno);
    return false;
  }
  // A trial attribute shows whether the file system keeps user attributes.
  const char probe[] = "user.tessara.probe";
  if (host::Fsetxattr(fd.get(), probe, "1", 1, 0) != 0) {
    int err = errno;
    *error =
        "volume " + name + ": " + host_dir +
        (err == ENOTSUP ? ": the file system does not keep user extended attributes"
                        : std::string(": cannot store extended attributes: ") + std::strerror(err));
    return false;
  }
  host::Fremovexattr(fd.get(), probe);
  out->name = name;
  out->root = host_dir;
  out->root_fd = std::move(fd);
  return true;
}

bool SplitVolumePath(std::string_view path, std::vector<std::string>* components) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    if (part.size() > 255 || part.find('\0') != std::string_view::npos) return false;
    out.emplace_back(part);
  }
  components->swap(out);
  return true;
}

namespace {

// The name index of every volume's directories (keyed by device and inode),
// of the entries' DOS names.
dos::NameIndex& Names() {
  static dos::NameIndex index(1024);
  return index;
}

// Finds DOS name `name` in the directory: its own host name first, then an
// entry whose DOS name is equal ignoring case (through the name index). 0
// with the entry's host name, DOS name and status, ENOENT when there is none,
// or the host's errno.
int Lookup(int dir_fd, const std::string& name, Child* found) {
  const std::string own = dos::HostNameOfDos(name);
  if (host::FstatAt(dir_fd, own.c_str(), &found->st, AT_SYMLINK_NOFOLLOW) == 0) {
    found->name = own;
    found->dos = name;
    return 0;
  }
  if (errno != ENOENT) return errno;
  std::string dos_name;
  if (!Names().Find(
          dos::StampOfFd(dir_fd), name,
          [&](std::vector<std::string>* names) { return dos::ListDosNamesAt(dir_fd, names); },
          &dos_name)) {
    return ENOENT;
  }
  const std::string host = dos::HostNameOfDos(dos_name);
  if (host::FstatAt(dir_fd, host.c_str(), &found->st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  found->name = host;
  found->dos = dos_name;
  return 0;
}

// A component that names an entry of a directory.
bool NamesAnEntry(const std::string& c) { return c.size() <= 255 && dos::IsDosNameComponent(c); }

}  // namespace

dos::DirStamp DirectoryStamp(int dir_fd) { return dos::StampOfFd(dir_fd); }

void NoteDirectoryChange(int dir_fd, const dos::DirStamp& before, const std::string& removed,
                         const std::string& added) {
  Names().Changed(before, dos::StampOfFd(dir_fd), dos::IndexNameOfHost(removed),
                  dos::IndexNameOfHost(added));
}

// The directories on the way to the last component, when every one of them
// is there under its own host name: opened in one host call, with the
// stored names being the names given. False when any is not (or the host
// cannot do it), and the walk goes name by name, which finds the names that
// differ in case and says what is wrong.
bool OpenDirectoriesAtOnce(int root_fd, const std::vector<std::string>& components, Place* p) {
  if (components.size() < 2) return false;
  std::string path;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    if (!NamesAnEntry(components[i])) return false;
    if (i > 0) path += '/';
    path += dos::HostNameOfDos(components[i]);
  }
  Fd dir(host::OpenBeneath(root_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return false;
  p->parent = std::move(dir);
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    p->stored += "\\" + components[i];
    p->stored_names.push_back(components[i]);
  }
  return true;
}

int WalkFrom(int root_fd, const std::vector<std::string>& components, bool make_directories,
             Place* out) {
  Place p;
  size_t first = 0;  // the first component still to walk
  if (OpenDirectoriesAtOnce(root_fd, components, &p)) {
    first = components.size() - 1;
  } else {
    // The walk starts at the root, which outlives the request.
    p.parent = Fd::Borrowed(root_fd);
  }
  if (!p.parent.valid()) return errno;
  if (components.empty()) {
    p.stored = "\\";
    p.exists = host::Fstat(p.parent.get(), &p.st) == 0;
    *out = std::move(p);
    return 0;
  }
  for (size_t i = first; i < components.size(); ++i) {
    const std::string& c = components[i];
    if (!NamesAnEntry(c)) return EINVAL;
    Child found;
    int e = Lookup(p.parent.get(), c, &found);
    if (i + 1 == components.size()) {
      // The last entry may be missing (or not to be looked at): it is then
      // named as given.
      p.name = e == 0 ? found.name : dos::HostNameOfDos(c);
      p.dos_name = e == 0 ? found.dos : c;
      p.exists = e == 0;
      if (e == 0) p.st = found.st;
      break;
    }
    if (e == ENOENT && make_directories) {
      found.name = dos::HostNameOfDos(c);
      found.dos = c;
      if (host::MkdirAt(p.parent.get(), found.name.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    } else if (e != 0) {
      return e;
    } else if (!S_ISDIR(found.st.st_mode)) {
      return ENOTDIR;  // a file, or a link, which is never followed
    }
    Fd next(host::OpenAt(p.parent.get(), found.name.c_str(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return errno == ELOOP ? ENOTDIR : errno;
    p.parent = std::move(next);
    p.stored += "\\" + found.dos;
    p.stored_names.push_back(found.dos);
  }
  p.stored += "\\" + p.dos_name;
  p.stored_names.push_back(p.dos_name);
  *out = std::move(p);
  return 0;
}

uint16_t Walk(const Volume& volume, const std::vector<std::string>& components, Place* out) {
  int e = WalkFrom(volume.root_fd.get(), components, false, out);
  if (e == 0) return dos::kOk;
  return e == EMFILE || e == ENFILE ? dos::kGeneralFailure : dos::kPathNotFound;
}

int OpenEntry(const Place& p) {
  if (p.root()) return fcntl(p.parent.get(), F_DUPFD_CLOEXEC, 0);
  if (!p.exists || S_ISLNK(p.st.st_mode)) return -1;
  if (!S_ISREG(p.st.st_mode) && !S_ISDIR(p.st.st_mode)) return -1;
  return host::OpenAt(p.parent.get(), p.name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

int OpenDirectory(const Place& p) {
  if (p.root()) return host::OpenAt(p.parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!p.exists || !S_ISDIR(p.st.st_mode)) return -1;
  return host::OpenAt(p.parent.get(), p.name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool ListDirectory(int dir_fd, std::vector<Child>* out, std::vector<std::string>* unnamed) {
  int fd = host::OpenAt(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return false;
  }
  std::vector<Child> list;
  if (unnamed) unnamed->clear();
  while (struct dirent* ent = readdir(d)) {
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    Child c;
    if (!dos::DosNameOfHost(ent->d_name, &c.dos)) {
      if (unnamed) unnamed->push_back(dos::EscapeHostName(ent->d_name));
      continue;
    }
    c.name = ent->d_name;
    if (host::FstatAt(dirfd(d), ent->d_name, &c.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    list.push_back(std::move(c));
  }
  closedir(d);
  std::sort(list.begin(), list.end(),
            [](const Child& a, const Child& b) { return a.name < b.name; });
  out->swap(list);
  return true;
}

bool ListDosNames(int dir_fd, std::vector<std::string>* out) {
  std::vector<std::string> hosts;
  if (!dos::ListNamesAt(dir_fd, &hosts)) return false;
  std::sort(hosts.begin(), hosts.end());
  out->clear();
  out->reserve(hosts.size());
  std::string dos_name;
  for (const std::string& h : hosts) {
    if (dos::DosNameOfHost(h, &dos_name)) out->push_back(dos_name);
  }
  return true;
}

namespace {

bool Wild(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool MatchPattern(std::string_view pattern, std::string_view name) {
  std::string p = UpperCase(pattern), n = UpperCase(name);
  if (Wild(p, n)) return true;
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0 && n.find('.') == std::string::npos) {
    return Wild(std::string_view(p).substr(0, p.size() - 2), n);
  }
  return false;
}

}  // namespace server
