/*
 * Fills a host directory with awkward names from one fixed table, and turns a tree into a map from
 * relative path to state. Two such maps, taken before and after an operation, can be compared
 * directly. The snapshot only reads the tree and does not depend on the table.
 */
#include "tests/support/hostile_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/tempdir.h"

namespace testsupport {

const std::vector<HostileName>& HostileNames() {
  // The escaped form doubles a backslash and writes other escaped bytes as \x with two hex digits,
  // so a tab becomes \x09.
  static const std::vector<HostileName> names = {
      {"..\\VICTIM.DAT", "..\\\\VICTIM.DAT", false},
      {"..\\OTHER", "..\\\\OTHER", true},
      {"\\ROOT.DAT", "\\\\ROOT.DAT", false},
      {"A:B", "A:B", false},
      {"C:", "C:", true},
      {"STAR*.TXT", "STAR*.TXT", false},
      {"WHAT?", "WHAT?", true},
      {"...", "...", true},
      {"TAB\tNAME", "TAB\\x09NAME", false},
      {"DEL\x7F", "DEL\\x7F", false},
      {"BAD\xFF" "UTF", "BAD\\xFFUTF", false},     // not UTF-8
      {"CUT\xC3", "CUT\\xC3", false},              // a cut sequence
      {"LONG\xC0\xAE", "LONG\\xC0\\xAE", false},   // an overlong "."
      {"\xE6\x97\xA5", "\\xE6\\x97\\xA5", true},   // a character code page 437 lacks
      {"\xCE\xB2", "\\xCE\\xB2", false},           // Greek beta: byte 0xE1 is sharp s
      {"\xE2\x98\xBA", "\\xE2\\x98\\xBA", false},  // the glyph of control byte 0x01
  };
  return names;
}

void PlantHostileNames(const std::string& dir) {
  for (const HostileName& h : HostileNames()) {
    const std::string path = dir + "/" + h.host;
    if (h.directory) {
      std::filesystem::create_directory(path);
      WriteHostFile(path + "/IN.DAT", "inside");
    } else {
      WriteHostFile(path, "hostile");
    }
  }
}

std::map<std::string, std::string> SnapshotTree(const std::string& root,
                                                const std::vector<std::string>& skip) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The added "/" keeps the match to whole path components: skipping "A" drops "A" and "A/B" but
    // keeps "AB".
    const auto skipped = [&](const std::string& s) {
      return rel == s || rel.rfind(s + "/", 0) == 0;
    };
    if (std::any_of(skip.begin(), skip.end(), skipped)) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    // lstat describes a symbolic link itself, not its target. The mode includes the file type, so
    // a file replaced by a directory shows as a change.
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink);
    if (S_ISREG(st.st_mode)) what += " " + ReadHostFile(it->path().string());
    out[rel] = what;
  }
  return out;
}

}  // namespace testsupport
