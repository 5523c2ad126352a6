// Host names that no DOS name can be, as a product that restores names
// literally (say from an archive made elsewhere) may leave them, and a
// snapshot of a host tree to show that nothing outside a directory changed.
#ifndef KX_TESTS_SUPPORT_HOSTILE_NAMES_H_
#define KX_TESTS_SUPPORT_HOSTILE_NAMES_H_

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct HostileName {
  const char* host;     // the host name (Linux names hold neither "/" nor NUL)
  const char* escaped;  // as a report shows it
  bool directory;       // made as a directory (holding a file) in PlantHostileNames
};

// Separators, a colon, wildcards, dots only, control characters, bytes that
// are not UTF-8 and characters code page 437 lacks (or shares).
const std::vector<HostileName>& HostileNames();

// Makes every hostile name in host directory `dir` (which must exist).
void PlantHostileNames(const std::string& dir);

// Every path below `root` (relative, "/"-separated) with its kind, mode, link
// count and content, except the paths in `skip` (relative) and what is below
// them.
std::map<std::string, std::string> SnapshotTree(const std::string& root,
                                                const std::vector<std::string>& skip = {});

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_HOSTILE_NAMES_H_
