// The trustee assignments of the configured volumes, managed from the
// command line (tessarad CONFIG trustee ...) and given to new users: the
// records are changed on the volumes' host directories, so a running server
// sees them at its next request.
#ifndef KX_SERVER_TRUSTEES_H_
#define KX_SERVER_TRUSTEES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/config.h"

namespace server {

struct Assignment {
  std::string path;  // "SYS:", "SYS:\DIR\FILE" as stored
  uint32_t user_id = 0;
  uint16_t rights = 0;
};

// Gives (rights != 0) or takes away (0) a user's assignment on the existing
// file or directory at a volume path ("SYS:", "SYS:\A", "sys:a/b"). False
// with *error, a sentence, when the path names nothing.
bool SetTrusteeAt(const Config& config, const std::string& path, uint32_t user_id, uint16_t rights,
                  std::string* error);

// Every assignment on every volume (of one user when user_id != 0), volumes
// in their order, entries by path.
bool ListTrustees(const Config& config, uint32_t user_id, std::vector<Assignment>* out,
                  std::string* error);

// What a new user is given: every right on the root of every volume.
bool GrantVolumeRoots(const Config& config, uint32_t user_id, std::string* error);

// Takes away every assignment of a user (a removed user's id may be given to
// a later one).
bool RemoveUserTrustees(const Config& config, uint32_t user_id, std::string* error);

}  // namespace server

#endif  // KX_SERVER_TRUSTEES_H_
