// The user database: one line per user, no password, only salted verifiers.
//
//   # tessarad user database
//   NAME ID ITERATIONS SALT STORED-KEY SERVER-KEY
//
// NAME is upper case (1 to 47 bytes, no blanks), ID the user's bindery object
// id in hexadecimal (non-zero), SALT and the keys in hexadecimal (16 and
// 32 + 32 bytes, see wire/scram.h). The file is written with mode 600
// and refused when its group or others have any access to it.
#ifndef KX_SERVER_USERDB_H_
#define KX_SERVER_USERDB_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/scram.h"

namespace server {

struct User {
  std::string name;
  uint32_t id = 0;
  scram::Verifier verifier;
};

class UserDatabase {
 public:
  // Reads `path`. A file that does not exist gives an empty database when
  // `missing_ok`, an error otherwise. False with *error set on failure
  // (including a file that group or others may access).
  bool Load(const std::string& path, bool missing_ok, std::string* error);
  // Writes the database to `path` (a new file of mode 600, then renamed).
  bool Save(const std::string& path, std::string* error) const;

  // Parses the text of a database file; false with "line N: reason".
  bool Parse(std::string_view text, std::string* error);
  std::string Format() const;

  // The user named `name` (compared in upper case), or nullptr.
  const User* Find(std::string_view name) const;
  // Adds a user or gives an existing one a new password. False when the
  // name is not valid or the random source fails.
  bool SetPassword(std::string_view name, std::string_view password, std::string* error);
  bool Remove(std::string_view name);

  const std::vector<User>& users() const { return users_; }

  // 1 to 47 bytes, printable, no blank, no wildcard or path characters.
  static bool ValidName(std::string_view name);

 private:
  std::vector<User> users_;
};

// First user object id.
constexpr uint32_t kFirstUserId = 0x00010001;

}  // namespace server

#endif  // KX_SERVER_USERDB_H_
