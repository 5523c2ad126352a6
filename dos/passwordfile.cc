// Password files.
#include "dos/passwordfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dos {

bool PasswordFileOk(const std::string& path, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *why = "password file " + path + " cannot be found: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "password file " + path + " is not a regular file";
    return false;
  }
  // Ownership is compared with the effective user id, so a process running under another user's id
  // needs a file of that user.
  if (st.st_uid != geteuid()) {
    *why = "password file " + path + " belongs to another user";
    return false;
  }
  // The mask covers the group and other bits: 0640 & 077 leaves 040 and is refused, while 0600
  // leaves 0. The owner's own bits are not looked at here.
  if (st.st_mode & 077) {
    *why = "password file " + path +
           " may be read or written by others; make it readable by its owner only (chmod 600)";
    return false;
  }
  if (access(path.c_str(), R_OK) != 0) {
    *why = "password file " + path + " cannot be read by its owner";
    return false;
  }
  return true;
}

bool ReadPasswordFile(const std::string& path, char* text, size_t capacity, size_t* length,
                      std::string* why) {
  *length = 0;
  if (capacity == 0) return false;
  text[0] = '\0';
  if (!PasswordFileOk(path, why)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = "password file " + path + " cannot be read: " + std::strerror(errno);
    return false;
  }
  // This has to precede the first read, since setvbuf may only be called before other operations
  // on the stream.
  std::setvbuf(f, nullptr, _IONBF, 0);
  bool fits = true;
  for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) {
    // One byte stays reserved for the NUL: with a capacity of 8, seven bytes fit and an eighth
    // before the newline clears `fits`. A "\r" counts too, as it is dropped only after the loop.
    if (*length + 1 >= capacity) {
      fits = false;
      break;
    }
    text[(*length)++] = static_cast<char>(c);
  }
  // fgetc returns EOF both at the end of the file and on an error, so ferror tells them apart, and
  // it must be asked before fclose. A last line without a newline is therefore accepted.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (*length > 0 && text[*length - 1] == '\r') --*length;
  text[*length] = '\0';
  if (failed) {
    *why = "password file " + path + " cannot be read";
    return false;
  }
  if (!fits) {
    *why = "password file " + path + " holds a first line longer than " +
           std::to_string(capacity - 1) + " bytes";
    return false;
  }
  return true;
}

}  // namespace dos
