// Directory space limits: the maximum space of a directory's record bounds
// what the files below it (at any depth) may take. A file takes its size, a
// sparse file only what it holds (the host's allocated blocks, when fewer).
// The limit is kept in units of 4 bytes (kSpaceUnit).
#ifndef KX_SERVER_SPACE_H_
#define KX_SERVER_SPACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/volume.h"

namespace server {

constexpr uint64_t kSpaceUnit = 4;

// One limited directory on the way from a volume's root to a directory.
struct SpaceLimit {
  std::vector<std::string> dir;  // components from the volume's root
  uint64_t bytes = 0;
};

// The limits of a directory (components from the root) and every directory
// above it, the volume's root included.
std::vector<SpaceLimit> LimitsOnPath(const Volume& volume, const std::vector<std::string>& dir);

// Bytes the files below an open directory take.
uint64_t SpaceUsed(int dir_fd);

// Bytes that may still be added below every one of the limits (UINT64_MAX
// when there are none).
uint64_t SpaceLeft(const Volume& volume, const std::vector<SpaceLimit>& limits);

}  // namespace server

#endif  // KX_SERVER_SPACE_H_
