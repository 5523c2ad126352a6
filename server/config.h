// The server's configuration file: an INI file with a [server] and a
// [volumes] section (docs/server.md lists every key).
//
//   [server]
//   name = TESSARA                       ; upper-cased
//   revision = Tessara File Server v3.12 ; the operating-system revision text
//   listen = 127.0.0.1:0                 ; IPv4 address and port (0: any free)
//   port-file = tessarad.port            ; optional: the bound port is written here
//   users = tessarad.users               ; the user database
//   [volumes]
//   SYS = /srv/tessara/sys
//
// Relative file and directory names are taken from the configuration file's
// own directory.
#ifndef KX_SERVER_CONFIG_H_
#define KX_SERVER_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct VolumeConfig {
  std::string name;      // upper case, no ":"
  std::string host_dir;  // absolute
};

struct Config {
  std::string name = "TESSARA";
  std::string revision = "Tessara File Server v3.12";
  std::string listen_host = "127.0.0.1";
  uint16_t listen_port = 0;
  std::string port_file;  // "" when none
  std::string users_file;
  std::vector<VolumeConfig> volumes;
};

// Parses configuration text. `file` names the text in messages and
// `base_dir` anchors relative paths. On failure returns false with *error
// set to "FILE:LINE: reason" (line 0 for a fault of the whole file).
bool ParseConfig(std::string_view text, const std::string& file, const std::string& base_dir,
                 Config* config, std::string* error);

// Reads and parses a configuration file.
bool LoadConfig(const std::string& path, Config* config, std::string* error);

}  // namespace server

#endif  // KX_SERVER_CONFIG_H_
