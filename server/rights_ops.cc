// The rights checks of the file service's operations.
#include "server/ops.h"
#include "server/rights.h"

namespace server {

// Works out the user's rights on a path: the supervisor gets all of them without a lookup, others
// get EffectiveRights, which the memo keeps while volume and components match it.
uint16_t Ops::RightsOn(size_t volume, const std::vector<std::string>& components) const {
  if (s_->user_name_ == kSupervisorName) return kAllRights;
  const bool memo = memo_.on && volume == memo_.volume && components == memo_.components;
  if (memo && memo_.rights_known) return memo_.rights;
  const uint16_t rights = EffectiveRights(Vol(volume), components, s_->user_id_);
  if (memo) {
    memo_.rights_known = true;
    memo_.rights = rights;
  }
  return rights;
}

uint16_t Ops::RightsOn(size_t volume, const Place& p) const {
  return RightsOn(volume, p.stored_names);
}

bool Ops::Sees(size_t volume, const Place& p) const {
  if (p.root()) return true;
  std::vector<std::string> components = p.stored_names;
  if (RightsOn(volume, components) != 0) return true;
  // An entry without rights of its own still shows when its directory grants kRightFileScan.
  components.pop_back();
  return (RightsOn(volume, components) & kRightFileScan) != 0;
}

}  // namespace server
