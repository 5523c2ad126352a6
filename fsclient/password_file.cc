/*
 * Fills and wipes one password buffer, with files read straight into it.
 */
#include "fsclient/password_file.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "dos/passwordfile.h"

namespace fsclient {

Secret::~Secret() { OPENSSL_cleanse(text, sizeof text); }

void Secret::Assign(std::string_view s) {
  OPENSSL_cleanse(text, sizeof text);
  // One byte stays free, so at most 255 characters are kept and a zero follows them.
  length = std::min(s.size(), sizeof text - 1);
  std::memcpy(text, s.data(), length);
}

bool ReadPassword(const std::string& path, Secret* secret, std::string* why) {
  return dos::ReadPasswordFile(path, secret->text, sizeof secret->text, &secret->length, why);
}

}  // namespace fsclient
