/*
 * Works out how much room the space limits along a path leave. LimitsOnPath collects the limits,
 * SpaceUsed adds up a directory tree, and SpaceLeft sets one against the other and keeps the
 * smallest remainder. No total is kept between calls, so each SpaceLeft reads the trees again.
 */
#include "server/space.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "server/ops.h"

namespace server {

std::vector<SpaceLimit> LimitsOnPath(const Volume& volume, const std::vector<std::string>& dir) {
  std::vector<SpaceLimit> out;
  // Depth 0 is the volume's root, so limits come out outermost first.
  for (size_t depth = 0; depth <= dir.size(); ++depth) {
    const std::vector<std::string> prefix(dir.begin(), dir.begin() + depth);
    Place p;
    if (Walk(volume, prefix, &p) != 0 || !p.exists || !S_ISDIR(p.st.st_mode)) break;
    const EntryRecord r = RecordAt(p.parent.get(), p.root() ? "." : p.name, p.st);
    if (r.maximum_space != 0) {
      std::vector<std::string> stored;
      stored = p.stored_names;
      out.push_back(SpaceLimit{std::move(stored), uint64_t{r.maximum_space} * kSpaceUnit});
    }
  }
  return out;
}

uint64_t SpaceUsed(int dir_fd) {
  // A fresh descriptor lets closedir close its own and leaves dir_fd to the caller.
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return 0;
  }
  uint64_t used = 0;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      // A sparse file counts by its blocks, a small one by its length: 100 bytes in 8 blocks count
      // as 100, not 4096.
      used += std::min<uint64_t>(st.st_size, uint64_t(st.st_blocks) * 512);
    } else if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        used += SpaceUsed(sub);
        close(sub);
      }
    }
  }
  closedir(d);
  return used;
}

uint64_t SpaceLeft(const Volume& volume, const std::vector<SpaceLimit>& limits) {
  uint64_t left = UINT64_MAX;
  for (const SpaceLimit& l : limits) {
    Place p;
    if (Walk(volume, l.dir, &p) != 0 || !p.exists) continue;
    Fd dfd(OpenDirectory(p));
    if (!dfd.valid()) continue;
    const uint64_t used = SpaceUsed(dfd.get());
    // Testing used first gives 0 for an exceeded limit where the subtraction would wrap. If no
    // limit applies, UINT64_MAX is returned.
    left = std::min(left, used >= l.bytes ? 0 : l.bytes - used);
  }
  return left;
}

}  // namespace server
