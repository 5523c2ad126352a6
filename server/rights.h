// Rights on a volume: trustee assignments kept in the entry records
// (server/entry_record.h), the inherited rights masks, and the effective
// rights of a user that the file service checks before every operation.
//
// A user's effective rights on an entry: from the volume's root down, at
// each entry on the way the user's own assignment there replaces what came
// from above; without one, what came from above passes through the entry's
// inherited rights mask. The supervisory right holds every right below it,
// whatever the masks. The user SUPERVISOR has every right everywhere.
#ifndef KX_SERVER_RIGHTS_H_
#define KX_SERVER_RIGHTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/entry_record.h"
#include "server/volume.h"

namespace server {

enum Right : uint16_t {
  kRightRead = 0x0001,
  kRightWrite = 0x0002,
  kRightCreate = 0x0008,
  kRightErase = 0x0010,
  kRightAccessControl = 0x0020,
  kRightFileScan = 0x0040,
  kRightModify = 0x0080,
  kRightSupervisor = 0x0100,
};
constexpr uint16_t kAllRights = 0x01FB;

constexpr char kSupervisorName[] = "SUPERVISOR";

// The effective rights on an entry of a directory on which the user has
// `directory_rights` (EffectiveRights of the directory), from the entry's own
// record and trustee assignments: what EffectiveRights gives for the entry.
uint16_t RightsBelow(uint16_t directory_rights, const EntryRecord& record,
                     const Trustees& assigned, uint32_t user_id);
// The rights of a user on the entry the components name, from the root.
// Components that do not exist end the walk: the rights are those of the
// last entry that does (for a name about to be created, its directory's).
uint16_t EffectiveRights(const Volume& volume, const std::vector<std::string>& components,
                         uint32_t user_id);

// The rights letters "RWCEAFMS" of a rights word ("" for none).
std::string RightsLetters(uint16_t rights);
// Reads rights letters (any case, any order; "ALL" for every right). False
// for any other character or an empty text.
bool ParseRights(std::string_view text, uint16_t* rights);

// Sets (rights != 0) or removes (rights == 0) the assignment of `user_id`.
void SetTrustee(Trustees* list, uint32_t user_id, uint16_t rights);

}  // namespace server

#endif  // KX_SERVER_RIGHTS_H_
