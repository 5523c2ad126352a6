// A password read from a password file (dos/passwordfile.h), kept in one
// buffer that is wiped when it goes.
#ifndef KX_FSCLIENT_PASSWORD_FILE_H_
#define KX_FSCLIENT_PASSWORD_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace fsclient {

// Room for a password and its line end.
constexpr size_t kPasswordRoom = 256;

struct Secret {
  char text[kPasswordRoom] = {};
  size_t length = 0;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();
  std::string_view view() const { return std::string_view(text, length); }
  // Holds a copy of `s` (cut to the room).
  void Assign(std::string_view s);
};

// Reads the first line of a password file into *secret (see
// dos::ReadPasswordFile). False with *why.
bool ReadPassword(const std::string& path, Secret* secret, std::string* why);

}  // namespace fsclient

#endif  // KX_FSCLIENT_PASSWORD_FILE_H_
