/*
 * Reads and changes trustee assignments in the records stored with the files themselves, opening
 * each volume from the configuration. SetTrusteeAt does all the writing; granting and removing are
 * loops over it, and removal gets its paths from ListTrustees. Both loops stop at the first error
 * and leave the changes made so far in place.
 */
#include "server/trustees.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "server/ops.h"
#include "server/rights.h"

namespace server {
namespace {

bool Open(const Config& config, const std::string& name, Volume* v, std::string* error) {
  for (const VolumeConfig& vc : config.volumes) {
    // Only the name asked for is put in upper case, so a configured name has to be in upper case
    // to match.
    if (vc.name == UpperCase(name)) return OpenVolume(vc.name, vc.host_dir, v, error);
  }
  *error = "there is no volume " + UpperCase(name) + ":";
  return false;
}

// Visits the records of every entry of a volume: `visit` gets the entry's
// path from the root ("\A\B"; "\" for the root), its directory and name.
void VisitEntries(int dir_fd, const std::string& path, bool root,
                  const std::function<void(const std::string&, int, const std::string&,
                                           const struct stat&)>& visit) {
  struct stat st;
  if (root && fstat(dir_fd, &st) == 0) visit("\\", dir_fd, ".", st);
  std::vector<Child> children;
  if (!ListDirectory(dir_fd, &children)) return;
  for (const Child& c : children) {
    if (!S_ISREG(c.st.st_mode) && !S_ISDIR(c.st.st_mode)) continue;
    // The root's own backslash is dropped before joining, so A below the root becomes "\A" and B
    // below that "\A\B".
    const std::string child = (path == "\\" ? "" : path) + "\\" + c.name;
    visit(child, dir_fd, c.name, c.st);
    if (S_ISDIR(c.st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the name has become a symbolic link since it was listed,
      // and the walk then leaves it out.
      Fd sub(openat(dir_fd, c.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.valid()) VisitEntries(sub.get(), child, false, visit);
    }
  }
}

}  // namespace

bool SetTrusteeAt(const Config& config, const std::string& path, uint32_t user_id, uint16_t rights,
                  std::string* error) {
  const size_t colon = path.find(':');
  std::vector<std::string> components;
  if (colon == std::string::npos || colon == 0 ||
      !SplitVolumePath(std::string_view(path).substr(colon + 1), &components)) {
    *error = path + " is not a volume path (SYS:, SYS:\\DIR)";
    return false;
  }
  Volume v;
  if (!Open(config, path.substr(0, colon), &v, error)) return false;
  Place p;
  if (Walk(v, components, &p) != 0 || !p.exists ||
      (!S_ISDIR(p.st.st_mode) && !S_ISREG(p.st.st_mode))) {
    *error = path + " is not an existing file or directory";
    return false;
  }
  // The root has no name within a parent, so it is opened as ".". O_NONBLOCK keeps the open from
  // hanging should the name have turned into a FIFO since the walk.
  Fd fd(openat(p.parent.get(), p.root() ? "." : p.name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    *error = path + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  // The entry record is read only to be written back unchanged, since record and trustees are
  // stored in one call.
  const EntryRecord r = ReadEntryRecord(fd.get(), p.st);
  Trustees assigned = ReadTrustees(fd.get());
  SetTrustee(&assigned, user_id, rights);
  // The limit is tested on the changed list before anything is written, so a refusal leaves the
  // stored assignments as they were.
  if (assigned.size() > kMaxTrustees) {
    *error = path + " has " + std::to_string(kMaxTrustees) + " trustees already";
    return false;
  }
  if (int e = WriteRecordAndTrustees(fd.get(), r, assigned); e != 0) {
    *error = "the record of " + path + " cannot be stored: " + std::strerror(e);
    return false;
  }
  return true;
}

bool ListTrustees(const Config& config, uint32_t user_id, std::vector<Assignment>* out,
                  std::string* error) {
  out->clear();
  for (const VolumeConfig& vc : config.volumes) {
    Volume v;
    if (!OpenVolume(vc.name, vc.host_dir, &v, error)) return false;
    VisitEntries(
        v.root_fd.get(), "\\", true,
        [&](const std::string& path, int dir_fd, const std::string& name, const struct stat& st) {
          EntryRecord r;
          Trustees assigned;
          RecordAt(dir_fd, name, st, &r, &assigned);
          for (const Trustee& t : assigned) {
            if (user_id != 0 && t.object_id != user_id) continue;
            // The path is built in the form SetTrusteeAt takes: the root of SYS gives "SYS:", and
            // "\A\B" gives "SYS:\A\B".
            out->push_back({vc.name + ":" + (path == "\\" ? "" : path), t.object_id, t.rights});
          }
        });
  }
  return true;
}

bool GrantVolumeRoots(const Config& config, uint32_t user_id, std::string* error) {
  for (const VolumeConfig& vc : config.volumes) {
    if (!SetTrusteeAt(config, vc.name + ":", user_id, kAllRights, error)) return false;
  }
  return true;
}

bool RemoveUserTrustees(const Config& config, uint32_t user_id, std::string* error) {
  // The whole list is gathered before the first change, so no record is rewritten while the
  // volumes are still being walked.
  std::vector<Assignment> all;
  if (!ListTrustees(config, user_id, &all, error)) return false;
  for (const Assignment& a : all) {
    if (!SetTrusteeAt(config, a.path, user_id, 0, error)) return false;
  }
  return true;
}

}  // namespace server
