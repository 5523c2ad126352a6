/*
 * Turns the text of a workstation configuration file into a WorkstationConfig. ParseWorkstation
 * resets the config and starts a Parser, whose Run cuts the text into trimmed lines; Line keeps
 * the current section and hands each setting to DosKey or RequesterKey, which check and store it.
 * The first fault stops the parse: Fail records file, line and reason, and its false travels back
 * to ParseWorkstation, while settings read before it stay in the config. Order counts, as a
 * section must precede its keys and a server the lines that name it.
 */
#include "dos/workstation.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace dos {
namespace {

// A certificate pin as a person writes it: "sha256:" and 64 hex digits in
// either case, pairs optionally separated by ':'. The lower-case form.
bool NormalPin(const std::string& text, std::string* pin) {
  const std::string prefix = "sha256:";
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  std::string hex;
  for (size_t i = prefix.size(); i < text.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    // Colons are skipped wherever they stand, so "AB:CD" and "abcd" give the same digits.
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    hex += c;
  }
  // Counted without the colons: 64 digits are the 32 bytes of a SHA-256 digest.
  if (hex.size() != 64) return false;
  *pin = prefix + hex;
  return true;
}

// Also removes the '\r' that a file with CRLF line ends leaves before each '\n'. A string of
// nothing but blanks becomes empty.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Folds just A to Z, so the result does not depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A drive letter "X" or "X:"; -1 otherwise.
int DriveLetter(const std::string& s) {
  // This turns away the empty string too, so s[0] exists below.
  if (s.size() != 1 && !(s.size() == 2 && s[1] == ':')) return -1;
  char c = static_cast<char>(UpperCase(static_cast<uint8_t>(s[0])));
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

// The limit of 9 digits keeps the value within a 32-bit unsigned long, and the digit check refuses
// the signs and blanks that strtoul would accept. *out is also written when the value exceeds max.
bool ParseNumber(const std::string& s, unsigned long max, unsigned long* out) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *out = std::strtoul(s.c_str(), nullptr, 10);
  return *out <= max;
}

class Parser {
 public:
  Parser(const std::string& file, WorkstationConfig* config, StartupError* error)
      : file_(file), config_(config), error_(error) {
    size_t slash = file.rfind('/');
    // "/etc/ws.ini" gives "/etc", "/ws.ini" gives "/" and a bare "ws.ini" gives ".".
    dir_ = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
  }

  bool Run(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find('\n', i);
      // A last line without '\n' runs to the end of the text; i then passes the size and ends the
      // loop.
      if (j == std::string::npos) j = text.size();
      ++line_;
      if (!Line(Trim(text.substr(i, j - i)))) return false;
      i = j + 1;
    }
    return true;
  }

 private:
  // Returns false so that a check can record its reason and stop the parse in one return
  // statement.
  bool Fail(const std::string& reason) {
    error_->file = file_;
    error_->line = line_;
    error_->reason = reason;
    return false;
  }

  // Callers refuse an empty value first, as it would turn into the directory of the file itself.
  std::string HostPath(const std::string& p) const {
    if (!p.empty() && p[0] == '/') return p;
    return dir_ + "/" + p;
  }

  // The comparison is exact, so callers pass the name in upper case, as it is stored. The index
  // returned also fits password_file_lines.
  int FindServer(const std::string& name) const {
    const auto& servers = config_->requester.servers;
    for (size_t i = 0; i < servers.size(); ++i) {
      if (servers[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }

  // Both lists are searched, so a letter set in [dos] cannot be set again in [requester], or the
  // other way round.
  bool DriveTaken(int drive) const {
    for (const auto& d : config_->drives) {
      if (d.drive == drive) return true;
    }
    for (const auto& d : config_->requester.drives) {
      if (d.drive == drive) return true;
    }
    return false;
  }

  bool Line(const std::string& l) {
    // A ';' or '#' further along the line is part of the value.
    if (l.empty() || l[0] == ';' || l[0] == '#') return true;
    if (l[0] == '[') {
      // A lone "[" fails here too, so the length is at least 2 and the subtraction below cannot
      // wrap.
      if (l.back() != ']') return Fail("a section header must end with \"]\"");
      section_ = Lower(Trim(l.substr(1, l.size() - 2)));
      if (section_ != "dos" && section_ != "requester") {
        return Fail("unknown section [" + section_ + "] (expected [dos] or [requester])");
      }
      return true;
    }
    // The first '=' splits the line, so the value may contain others.
    size_t eq = l.find('=');
    if (eq == std::string::npos) return Fail("expected \"key = value\"");
    if (section_.empty()) return Fail("a setting before the first section");
    std::string left = Trim(l.substr(0, eq));
    std::string value = Trim(l.substr(eq + 1));
    // "drive D = /srv/data" gives key "drive", arg "D" and value "/srv/data". Without a blank in
    // left the whole of it is the key.
    size_t sp = left.find_first_of(" \t");
    std::string key = Lower(left.substr(0, sp));
    std::string arg = sp == std::string::npos ? "" : Trim(left.substr(sp));
    return section_ == "dos" ? DosKey(key, arg, value) : RequesterKey(key, arg, value);
  }

  bool DosKey(const std::string& key, const std::string& arg, const std::string& value) {
    if (key != "drive" && !arg.empty()) return Fail("\"" + key + "\" takes no name before \"=\"");
    if (key == "version") {
      size_t dot = value.find('.');
      unsigned long major, minor;
      // "6.22" gives 6 * 100 + 22 = 622. Two digits are required after the dot, since "6.2" would
      // otherwise become 602.
      if (dot == std::string::npos || !ParseNumber(value.substr(0, dot), 99, &major) ||
          major == 0 || value.size() - dot - 1 != 2 ||
          !ParseNumber(value.substr(dot + 1), 99, &minor)) {
        return Fail("version must be a DOS version such as 6.22");
      }
      config_->version = static_cast<int>(major * 100 + minor);
    } else if (key == "machine") {
      if (value.empty()) return Fail("machine needs a machine type name");
      config_->machine = value;
    } else if (key == "drive") {
      int d = DriveLetter(arg);
      if (d < 0) return Fail("\"drive\" needs a drive letter, as in \"drive D = /srv/data\"");
      if (value.empty()) return Fail("drive " + arg + " needs a host directory");
      if (DriveTaken(d)) return Fail("drive " + std::string(1, static_cast<char>('A' + d)) + ": is set twice");
      config_->drives.push_back({d, HostPath(value), line_});
    } else if (key == "current") {
      // Just the drive part is checked here; whatever follows the colon is stored as it is.
      if (value.size() < 2 || value[1] != ':' || DriveLetter(value.substr(0, 1)) < 0) {
        return Fail("current must be a DOS directory with its drive, as in C:\\WORK");
      }
      config_->current = value;
      config_->current_line = line_;
    } else if (key == "path") {
      // Tells an empty "path =" from a file that sets no path.
      config_->has_path = true;
      config_->path = value;
    } else {
      return Fail("unknown key \"" + key + "\" in [dos] (known: version, machine, drive, current, path)");
    }
    return true;
  }

  bool RequesterKey(const std::string& key, const std::string& arg, const std::string& value) {
    auto& req = config_->requester;
    // Upper case here and in the drive values lets server names match in any case.
    std::string name = UpperCaseString(arg);
    if (key == "server") {
      if (name.empty()) return Fail("\"server\" needs a server name, as in \"server FS1 = 127.0.0.1:5240\"");
      if (FindServer(name) >= 0) return Fail("server " + name + " is set twice");
      // The last colon splits off the port, so earlier ones stay in the host.
      size_t colon = value.rfind(':');
      unsigned long port;
      if (colon == std::string::npos || colon == 0 ||
          !ParseNumber(value.substr(colon + 1), 65535, &port) || port == 0) {
        return Fail("server " + name + " needs host:port with a port from 1 to 65535");
      }
      RequesterConfig::Server s;
      s.name = name;
      s.host = value.substr(0, colon);
      s.port = static_cast<uint16_t>(port);
      req.servers.push_back(s);
      // Keeps this list in step with req.servers, so that one index serves both.
      config_->password_file_lines.push_back(0);
    } else if (key == "tls" && arg.empty()) {
      if (value != "on" && value != "off") return Fail("tls must be on or off");
      req.tls_off = value == "off";
    } else if (key == "tls-fingerprint" || key == "tls-ca") {
      // A missing name is looked up as an empty one, which no server has, so it fails below as
      // well.
      int s = FindServer(name);
      if (s < 0) return Fail("\"" + key + "\" names server \"" + arg + "\", which no \"server\" line declares before it");
      if (key == "tls-ca") {
        if (value.empty()) return Fail("tls-ca " + name + " needs a file of trusted authorities");
        req.servers[s].tls_ca_file = HostPath(value);
      } else {
        std::string pin;
        if (!NormalPin(value, &pin)) {
          return Fail("tls-fingerprint " + name + " needs sha256: and 64 hex digits, as tessarad CONFIG cert show prints it");
        }
        req.servers[s].tls_fingerprint = pin;
      }
    } else if (key == "login" || key == "password-file") {
      int s = FindServer(name);
      if (s < 0) return Fail("\"" + key + "\" names server \"" + arg + "\", which no \"server\" line declares before it");
      if (value.empty()) return Fail(key + " " + name + " needs a value");
      if (key == "login") {
        req.servers[s].login = value;
      } else {
        req.servers[s].password_file = HostPath(value);
        config_->password_file_lines[s] = line_;
      }
    } else if (key == "drive") {
      int d = DriveLetter(arg);
      if (d < 0) return Fail("\"drive\" needs a drive letter, as in \"drive F = FS1/SYS:\"");
      size_t slash = value.find('/');
      // "fs1/sys:dir" gives server FS1 and volume SYS:DIR. Without a slash both are empty and the
      // check below refuses the value.
      std::string server = UpperCaseString(value.substr(0, slash == std::string::npos ? 0 : slash));
      std::string volume = slash == std::string::npos ? "" : UpperCaseString(value.substr(slash + 1));
      size_t colon = volume.find(':');
      if (server.empty() || colon == std::string::npos || colon == 0) {
        return Fail("drive " + arg + " needs SERVER/VOLUME: or SERVER/VOLUME:DIR");
      }
      if (FindServer(server) < 0) return Fail("drive " + arg + " names server " + server + ", which no \"server\" line declares before it");
      if (DriveTaken(d)) return Fail("drive " + std::string(1, static_cast<char>('A' + d)) + ": is set twice");
      req.drives.push_back({d, server, volume});
    } else {
      return Fail("unknown key \"" + key + "\" in [requester] (known: server, login, password-file, tls-fingerprint, tls-ca, tls, drive)");
    }
    return true;
  }

  std::string file_, dir_, section_;
  // Both objects belong to the caller and must outlive the parser.
  WorkstationConfig* config_;
  StartupError* error_;
  unsigned line_ = 0;
};

}  // namespace

// Resetting *config first keeps servers and drives of an earlier parse from looking set twice.
// *error is written on failure only.
bool ParseWorkstation(const std::string& file, const std::string& text, WorkstationConfig* config,
                      StartupError* error) {
  *config = WorkstationConfig();
  return Parser(file, config, error).Run(text);
}

}  // namespace dos
