/*
 * Turns the text of a configuration file into a Config. LoadConfig reads the file and works out
 * which directory it lies in, then hands both to ParseConfig, which goes through the text line by
 * line and checks each value as it comes. The values gather in a local Config that replaces the
 * caller's after the last check has passed, so a refused text leaves the caller's settings as they
 * were. The first fault ends the parse with a single message.
 */
#include "server/config.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dos/dos.h"

namespace server {
namespace {

// Carriage returns go too, so a file with CRLF line ends parses like one with LF. Text of nothing
// but blanks gives "".
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// An empty path under a non-empty base_dir would come back as the directory itself with a slash,
// so ParseConfig refuses empty values before it calls this.
std::string Absolute(const std::string& base_dir, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  if (base_dir.empty()) return path;
  return base_dir + "/" + path;
}

// "ADDRESS:PORT": ADDRESS an IPv4 address in dotted form or "localhost"
// (127.0.0.1), PORT 0 to 65535 (0 takes any free port). False with the reason.
bool ParseListen(const std::string& value, std::string* host, uint16_t* port, std::string* why) {
  const char* const kForms =
      " (ADDRESS:PORT, ADDRESS an IPv4 address such as 127.0.0.1 or localhost, PORT 0 to 65535)";
  size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
    *why = "listen = " + value + " is not ADDRESS:PORT" + kForms;
    return false;
  }
  std::string h = value.substr(0, colon);
  std::string p = value.substr(colon + 1);
  // No name is looked up: other host names go on to inet_pton and are refused there.
  if (h == "localhost") h = "127.0.0.1";
  in_addr a;
  if (inet_pton(AF_INET, h.c_str(), &a) != 1) {
    *why = "listen = " + value + ": " + value.substr(0, colon) + " is not an IPv4 address" + kForms;
    return false;
  }
  // strtoul would accept a sign or leading blanks and stop quietly at the first other character,
  // so only digits may reach it.
  if (p.find_first_not_of("0123456789") != std::string::npos) {
    *why = "listen = " + value + ": the port " + p + " is not a number" + kForms;
    return false;
  }
  // Five digits give at most 99999, which strtoul holds without overflow. The length rule also
  // refuses a padded 000080, though its value would fit.
  if (p.size() > 5 || std::strtoul(p.c_str(), nullptr, 10) > 65535) {
    *why = "listen = " + value + ": the port " + p + " is out of range" + kForms;
    return false;
  }
  *host = h;
  *port = static_cast<uint16_t>(std::strtoul(p.c_str(), nullptr, 10));
  return true;
}

// A volume or server name: 1 to 47 printable bytes, no blank, ':', '\' or '/'.
bool ValidName(const std::string& name, size_t max) {
  // The caller sets the upper limit in bytes: 15 for a volume, 47 for the server.
  if (name.empty() || name.size() > max) return false;
  for (unsigned char c : name) {
    // The wildcards * and ? are refused as well. Because c is unsigned, bytes above 0x7F pass; as
    // signed characters they would compare below the blank.
    if (c <= ' ' || c == 0x7F || c == ':' || c == '\\' || c == '/' || c == '*' || c == '?')
      return false;
  }
  return true;
}

// One numeric key of [server]: its inclusive range and the function that stores it. set receives a
// number already checked against the range.
struct NumberKey {
  const char* key;
  long lo, hi;
  void (*set)(Config*, long);
};

// A new numeric key needs only a row here and its field in Config, since ParseConfig builds the
// error message from lo and hi. Keep hi within nine digits, the longest number ParseNumber reads.
constexpr NumberKey kNumberKeys[] = {
    {"max-connections", 1, 4000, [](Config* c, long n) { c->max_connections = size_t(n); }},
    {"hello-timeout", 1, 3600, [](Config* c, long n) { c->hello_timeout = int(n); }},
    {"login-timeout", 1, 86400, [](Config* c, long n) { c->login_timeout = int(n); }},
    {"idle-timeout", 1, 604800, [](Config* c, long n) { c->idle_timeout = int(n); }},
    {"max-open-files", 1, 4096, [](Config* c, long n) { c->max_open_files = size_t(n); }},
    {"max-dir-handles", 1, 255, [](Config* c, long n) { c->max_dir_handles = size_t(n); }},
    {"login-delay-ms", 0, 60000, [](Config* c, long n) { c->login_delay_ms = int(n); }},
    {"login-delay-max-ms", 0, 600000, [](Config* c, long n) { c->login_delay_max_ms = int(n); }},
    {"lockout-failures", 1, 1000000, [](Config* c, long n) { c->lockout_failures = int(n); }},
    {"lockout-seconds", 0, 604800, [](Config* c, long n) { c->lockout_seconds = int(n); }},
};

const NumberKey* FindNumberKey(const std::string& key) {
  for (const NumberKey& k : kNumberKeys) {
    if (key == k.key) return &k;
  }
  return nullptr;
}

// A whole number in [lo, hi].
bool ParseNumber(const std::string& value, long lo, long hi, long* out) {
  // Nine digits reach 999999999, which fits a 32-bit long, so strtol cannot overflow. A sign or a
  // unit, as in "10s", fails the digit test.
  if (value.empty() || value.size() > 9 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long n = std::strtol(value.c_str(), nullptr, 10);
  if (n < lo || n > hi) return false;
  *out = n;
  return true;
}

}  // namespace

// Sections may come in either order and more than once. A [server] key given again overwrites the
// earlier value, while a repeated volume is an error.
bool ParseConfig(std::string_view text, const std::string& file, const std::string& base_dir,
                 Config* config, std::string* error) {
  Config c;
  // Set before the loop, so that a text without these keys still gets its files from base_dir.
  c.users_file = Absolute(base_dir, "tessarad.users");
  c.certificate_file = Absolute(base_dir, "tessarad.crt");
  c.key_file = Absolute(base_dir, "tessarad.key");
  enum class Section { kNone, kServer, kVolumes } section = Section::kNone;
  auto fail = [&](size_t line, const std::string& reason) {
    *error = file + ":" + std::to_string(line) + ": " + reason;
    return false;
  };
  bool seen_server = false;
  size_t line_no = 0;
  size_t pos = 0;
  // With <= the text after a final newline counts as one more, empty line. For "a\n" pos goes 0,
  // 2, 3 and the loop ends, since the size is 2.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++line_no;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // A lone "[" ends here too, so the line has at least two characters and size() - 2 below
      // cannot wrap.
      if (line.back() != ']') return fail(line_no, "section header without ']'");
      std::string name = Trim(std::string_view(line).substr(1, line.size() - 2));
      if (name == "server") {
        section = Section::kServer;
        seen_server = true;
      } else if (name == "volumes") {
        section = Section::kVolumes;
      } else {
        return fail(line_no, "unknown section [" + name + "]");
      }
      continue;
    }
    // The first '=' splits the line; later ones belong to the value.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail(line_no, "expected key = value");
    std::string key = Trim(std::string_view(line).substr(0, eq));
    std::string value = Trim(std::string_view(line).substr(eq + 1));
    if (key.empty()) return fail(line_no, "empty key");
    if (section == Section::kNone) return fail(line_no, "key outside a section");
    if (section == Section::kVolumes) {
      // Names are upper-cased before they are compared, so "sys" and "SYS" count as the same
      // volume.
      std::string vol = dos::UpperCaseString(key);
      if (!ValidName(vol, 15)) return fail(line_no, "bad volume name \"" + key + "\"");
      if (value.empty()) return fail(line_no, "volume " + vol + " has no directory");
      for (const VolumeConfig& v : c.volumes) {
        if (v.name == vol) return fail(line_no, "volume " + vol + " given twice");
      }
      c.volumes.push_back({vol, Absolute(base_dir, value)});
      continue;
    }
    if (key == "name") {
      std::string name = dos::UpperCaseString(value);
      if (!ValidName(name, 47)) return fail(line_no, "bad server name \"" + value + "\"");
      c.name = name;
    } else if (key == "revision") {
      if (value.empty() || value.size() > 79)
        return fail(line_no, "revision must be 1 to 79 bytes");
      c.revision = value;
    } else if (key == "listen") {
      std::string why;
      if (!ParseListen(value, &c.listen_host, &c.listen_port, &why)) return fail(line_no, why);
    } else if (key == "port-file") {
      if (value.empty()) return fail(line_no, "port-file is empty");
      c.port_file = Absolute(base_dir, value);
    } else if (key == "users") {
      if (value.empty()) return fail(line_no, "users is empty");
      c.users_file = Absolute(base_dir, value);
    } else if (key == "tls") {
      if (value != "on" && value != "off") return fail(line_no, "tls must be on or off");
      c.tls = value == "on";
    } else if (key == "certificate" || key == "key") {
      if (value.empty()) return fail(line_no, key + " is empty");
      (key == "key" ? c.key_file : c.certificate_file) = Absolute(base_dir, value);
    } else if (const NumberKey* nk = FindNumberKey(key)) {
      long n = 0;
      if (!ParseNumber(value, nk->lo, nk->hi, &n))
        return fail(line_no, key + " must be a whole number from " + std::to_string(nk->lo) +
                                 " to " + std::to_string(nk->hi));
      nk->set(&c, n);
    } else {
      return fail(line_no, "unknown key \"" + key + "\" in [server]");
    }
  }
  if (!seen_server) return fail(0, "no [server] section");
  bool has_sys = false;
  for (const VolumeConfig& v : c.volumes) has_sys = has_sys || v.name == "SYS";
  if (!has_sys) return fail(0, "no SYS volume in [volumes]");
  *config = std::move(c);
  return true;
}

bool LoadConfig(const std::string& path, Config* config, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ":0: cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string dir;
  size_t slash = path.rfind('/');
  // For "/t.ini" the slash is at 0. The directory must then be "/", because an empty one means the
  // working directory below.
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  if (dir.empty()) {
    char cwd[4096];
    // If getcwd fails, dir stays empty and Absolute leaves relative paths as they are written.
    if (getcwd(cwd, sizeof cwd) != nullptr) dir = cwd;
  } else if (dir[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) dir = std::string(cwd) + "/" + dir;
  }
  return ParseConfig(text.str(), path, dir, config, error);
}

}  // namespace server
