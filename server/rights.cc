/*
 * Works out a user's rights on an entry and converts rights words to and from letters.
 * EffectiveRights walks down from the root and reads the record at each step, while RightsBelow
 * takes one such step for a caller that already has the directory's rights and the entry's record,
 * so the two must keep the same rule. Users are matched by id alone; the name SUPERVISOR plays no
 * part here.
 */
#include "server/rights.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "server/host.h"
#include "server/ops.h"

namespace server {
namespace {

// The bits together make up kAllRights, and the table order is the order in which RightsLetters
// writes them.
constexpr struct {
  char letter;
  uint16_t right;
} kLetters[] = {
    {'R', kRightRead},          {'W', kRightWrite},    {'C', kRightCreate}, {'E', kRightErase},
    {'A', kRightAccessControl}, {'F', kRightFileScan}, {'M', kRightModify}, {'S', kRightSupervisor},
};

// The assignment of the user in a record, if any.
const Trustee* Assignment(const Trustees& list, uint32_t user_id) {
  for (const Trustee& t : list) {
    if (t.object_id == user_id) return &t;
  }
  return nullptr;
}

}  // namespace

uint16_t RightsBelow(uint16_t directory_rights, const EntryRecord& record,
                     const Trustees& assigned, uint32_t user_id) {
  if (directory_rights & kRightSupervisor) return kAllRights;
  uint16_t rights = directory_rights;
  // With directory rights 0x0043 and a mask of 0x0041 the result is 0x0041; an assignment of
  // 0x0001 gives 0x0001 and the mask is not applied.
  if (const Trustee* t = Assignment(assigned, user_id)) {
    rights = t->rights;
  } else {
    rights &= record.rights_mask;
  }
  return (rights & kRightSupervisor) ? kAllRights : rights;
}

uint16_t EffectiveRights(const Volume& volume, const std::vector<std::string>& components,
                         uint32_t user_id) {
  uint16_t rights = 0;
  for (size_t depth = 0; depth <= components.size(); ++depth) {
    EntryRecord r;
    Trustees assigned;
    struct stat st;
    if (depth == 0) {
      // The root's record is read from the volume's own descriptor. The
      // root is a directory; what else its status would give (the record's
      // defaults of a file, the creation date) counts for no right.
      st = {};
      st.st_mode = S_IFDIR;
      r = ReadEntryRecord(volume.root_fd.get(), st, &assigned);
    } else {
      const std::vector<std::string> prefix(components.begin(), components.begin() + depth);
      Place p;
      // Stopping here keeps the rights reached so far, those of the last entry found.
      if (Walk(volume, prefix, &p) != 0 || !p.exists) break;
      st = p.st;
      RecordAt(p.parent.get(), p.name, p.st, &r, &assigned);
    }
    if (const Trustee* t = Assignment(assigned, user_id)) {
      rights = t->rights;
    } else if (depth > 0) {
      rights &= r.rights_mask;
    }
    // Returns before a deeper mask or assignment can take anything away.
    if (rights & kRightSupervisor) return kAllRights;
    if (!S_ISDIR(st.st_mode)) break;
  }
  return rights;
}

std::string RightsLetters(uint16_t rights) {
  std::string out;
  for (const auto& l : kLetters) {
    if (rights & l.right) out += l.letter;
  }
  return out;
}

bool ParseRights(std::string_view text, uint16_t* rights) {
  if (text.empty()) return false;
  std::string upper;
  for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "ALL") {
    *rights = kAllRights;
    return true;
  }
  // Collected apart so that *rights stays unchanged when a letter is unknown. For example, "rw"
  // gives 0x0003, and a repeated letter changes nothing.
  uint16_t r = 0;
  for (char c : upper) {
    auto it = std::find_if(std::begin(kLetters), std::end(kLetters),
                           [c](const auto& l) { return l.letter == c; });
    if (it == std::end(kLetters)) return false;
    r |= it->right;
  }
  *rights = r;
  return true;
}

void SetTrustee(Trustees* assigned, uint32_t user_id, uint16_t rights) {
  auto& list = *assigned;
  // Removing first leaves at most one assignment per user, which matters because Assignment
  // returns the first match.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Trustee& t) { return t.object_id == user_id; }),
             list.end());
  if (rights != 0) list.push_back(Trustee{user_id, rights});
}

}  // namespace server
