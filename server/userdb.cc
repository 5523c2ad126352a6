/*
 * Keeps a list of users in memory, each with an id and a salted verifier, and moves it to and from
 * a text file. Load checks and reads the file and hands its text to Parse; Save writes the text
 * from Format to a second file and renames it into place. Names are stored in upper case, so
 * lookups, password changes and removals convert their argument first. SetPassword and Remove
 * change only the list, so a caller must call Save to keep the change.
 */
#include "server/userdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "dos/dos.h"
#include "server/volume.h"

namespace server {
namespace {

bool ParseHexKey(const std::string& hex, scram::Key* key) {
  std::string bytes;
  // The decoded size must match exactly, because the copy below reads as many bytes as the key
  // holds.
  if (!scram::FromHex(hex, &bytes) || bytes.size() != key->size()) return false;
  std::memcpy(key->data(), bytes.data(), key->size());
  return true;
}

std::string KeyBytes(const scram::Key& k) {
  return std::string(reinterpret_cast<const char*>(k.data()), k.size());
}

}  // namespace

bool UserDatabase::ValidName(std::string_view name) {
  if (name.empty() || name.size() > 47) return false;
  for (unsigned char c : name) {
    // The bytes are taken as unsigned, so 0x80 and above pass; as signed values they would fall
    // under the blank test. A blank would split the name into two fields of the file.
    if (c <= ' ' || c == 0x7F || c == '*' || c == '?' || c == ':' || c == '\\' || c == '/')
      return false;
  }
  return true;
}

bool UserDatabase::Parse(std::string_view text, std::string* error) {
  std::vector<User> users;
  std::istringstream in{std::string(text)};
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Skipped lines are counted too, so the number in an error is the line's place in the file.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, id, iterations, salt, stored, server_key, extra;
    fields >> name >> id >> iterations >> salt >> stored >> server_key;
    auto fail = [&](const char* reason) {
      *error = "line " + std::to_string(n) + ": " + reason;
      return false;
    };
    // Testing the sixth field covers the earlier ones: once an extraction fails, the strings after
    // it stay empty.
    if (server_key.empty() || (fields >> extra)) return fail("expected six fields");
    User u;
    u.name = UpperCase(name);
    if (!ValidName(u.name)) return fail("bad user name");
    char* end = nullptr;
    unsigned long v = std::strtoul(id.c_str(), &end, 16);
    // *end catches text after the digits as well as a field without any, such as "xyz", where end
    // stays at the start.
    if (*end != '\0' || v == 0 || v > 0xFFFFFFFFul) return fail("bad object id");
    u.id = static_cast<uint32_t>(v);
    v = std::strtoul(iterations.c_str(), &end, 10);
    if (*end != '\0' || v == 0 || v > 10000000ul) return fail("bad iteration count");
    u.verifier.iterations = static_cast<uint32_t>(v);
    if (!scram::FromHex(salt, &u.verifier.salt) || u.verifier.salt.empty()) return fail("bad salt");
    if (!ParseHexKey(stored, &u.verifier.stored_key) ||
        !ParseHexKey(server_key, &u.verifier.server_key))
      return fail("bad key");
    // Names are compared after conversion, so "alice" and "ALICE" count as the same user.
    for (const User& o : users) {
      if (o.name == u.name || o.id == u.id) return fail("user name or id given twice");
    }
    users.push_back(std::move(u));
  }
  // The list is replaced only after every line has passed; a failed parse leaves the old users in
  // place.
  users_ = std::move(users);
  return true;
}

std::string UserDatabase::Format() const {
  std::string out = "# tessarad user database\n";
  for (const User& u : users_) {
    char id[16];
    // Eight digits and the terminator take 9 of the 16 bytes; id 0x10001 becomes "00010001", which
    // Parse reads back in base 16.
    std::snprintf(id, sizeof id, "%08X", u.id);
    out += u.name + " " + id + " " + std::to_string(u.verifier.iterations) + " " +
           scram::ToHex(u.verifier.salt) + " " + scram::ToHex(KeyBytes(u.verifier.stored_key)) +
           " " + scram::ToHex(KeyBytes(u.verifier.server_key)) + "\n";
  }
  return out;
}

bool UserDatabase::Load(const std::string& path, bool missing_ok, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Only a missing file may count as empty; a file that cannot be opened for another reason
    // stays an error.
    if (errno == ENOENT && missing_ok) {
      users_.clear();
      return true;
    }
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // The checks use the open descriptor, so they apply to the very file that is read below.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = path + ": not a regular file";
    return false;
  }
  // 077 covers all group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0.
  if ((st.st_mode & 077) != 0) {
    close(fd);
    *error = path + ": group or others may access the user database (chmod 600 it)";
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(r));
  // errno is kept before close can change it.
  int err = r < 0 ? errno : 0;
  close(fd);
  if (err) {
    *error = path + ": " + std::strerror(err);
    return false;
  }
  std::string why;
  if (!Parse(text, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

bool UserDatabase::Save(const std::string& path, std::string* error) const {
  std::string tmp = path + ".new";
  // A file left by an interrupted save would make O_EXCL fail.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = tmp + ": " + std::strerror(errno);
    return false;
  }
  std::string text = Format();
  size_t done = 0;
  bool ok = fchmod(fd, 0600) == 0;
  // A write may take only part of the text, so the loop goes on from `done`.
  while (ok && done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      ok = false;
    else
      done += static_cast<size_t>(w);
  }
  // The data is flushed before the rename, so the final name does not come to stand for contents
  // still unwritten.
  ok = ok && fsync(fd) == 0;
  int err = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // The old file at `path` is still there, since only a successful rename replaces it.
    unlink(tmp.c_str());
    *error = path + ": " + std::strerror(err);
  }
  return ok;
}

// The pointer leads into the list and is good only until the list changes.
const User* UserDatabase::Find(std::string_view name) const {
  std::string u = UpperCase(name);
  for (const User& user : users_) {
    if (user.name == u) return &user;
  }
  return nullptr;
}

bool UserDatabase::SetPassword(std::string_view name, std::string_view password,
                               std::string* error) {
  std::string u = UpperCase(name);
  if (!ValidName(u)) {
    *error = "bad user name (1 to 47 bytes, no blanks or * ? : \\ /)";
    return false;
  }
  // The verifier is made before the list is touched, so a failure changes nothing.
  scram::Verifier v;
  if (!scram::MakeVerifier(password, scram::kDefaultIterations, &v)) {
    *error = "the system's random source failed";
    return false;
  }
  for (User& user : users_) {
    if (user.name == u) {
      user.verifier = v;
      return true;
    }
  }
  // A new id is one above the highest in use, starting at kFirstUserId: with 0x10001 and 0x10005
  // present, the next is 0x10006, and the gap stays.
  uint32_t id = kFirstUserId;
  for (const User& user : users_) {
    if (user.id >= id) id = user.id + 1;
  }
  users_.push_back({u, id, v});
  return true;
}

bool UserDatabase::Remove(std::string_view name) {
  std::string u = UpperCase(name);
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    if (it->name == u) {
      // Erasing invalidates the iterator, so the loop has to end here; names are unique, so there
      // is no second match.
      users_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace server
