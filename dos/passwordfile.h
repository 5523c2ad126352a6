// Password files: a host file whose first line is a secret. The file must be
// a regular file of this user that nobody else may read or write (mode 600).
#ifndef KX_DOS_PASSWORDFILE_H_
#define KX_DOS_PASSWORDFILE_H_

#include <cstddef>
#include <string>

namespace dos {

// True when `path` may hold a secret (regular, this user's, no group or other
// permission bits, readable); else false with the reason in *why ("password
// file PATH ...").
bool PasswordFileOk(const std::string& path, std::string* why);

// Checks the file as PasswordFileOk does, then reads its first line (without
// "\n" or "\r\n") into `text` of `capacity` bytes, NUL-terminated, with no
// buffer of the C library in between; *length is its length. False with
// *why ("... cannot be read", "... holds a first line longer than N bytes").
bool ReadPasswordFile(const std::string& path, char* text, size_t capacity, size_t* length,
                      std::string* why);

}  // namespace dos

#endif  // KX_DOS_PASSWORDFILE_H_
