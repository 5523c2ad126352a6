// The server's configuration file: an INI file with a [server] and a
// [volumes] section (docs/server.md lists every key).
//
//   [server]
//   name = TESSARA                       ; upper-cased
//   revision = Tessara File Server v3.12 ; the operating-system revision text
//   listen = 127.0.0.1:0                 ; IPv4 address and port (0: any free)
//   port-file = tessarad.port            ; optional: the bound port is written here
//   users = tessarad.users               ; the user database
//   tls = on                             ; off: plain TCP (unsafe, old set-ups)
//   certificate = tessarad.crt           ; made by `tessarad CONFIG cert init`
//   key = tessarad.key                   ; mode 600
//   max-connections = 250                ; limits, time-outs and log-in throttling:
//   ...                                  ; docs/server.md
//   [volumes]
//   SYS = /srv/tessara/sys
//
// Relative file and directory names are taken from the configuration file's
// own directory.
#ifndef KX_SERVER_CONFIG_H_
#define KX_SERVER_CONFIG_H_

#include <cstddef>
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

  // Transport security: TLS 1.3 with this certificate and key, unless off.
  bool tls = true;
  std::string certificate_file;  // absolute
  std::string key_file;          // absolute

  // Limits.
  size_t max_connections = 250;
  int hello_timeout = 10;     // seconds from the accept to the end of the hello
  int login_timeout = 30;     // idle seconds allowed before a log-in succeeds
  int idle_timeout = 600;     // idle seconds allowed between requests after it
  size_t max_open_files = 128;    // files open at once on one connection
  size_t max_dir_handles = 255;   // directory handles of one connection

  // Log-in throttling (per user name and per source address, both services).
  int login_delay_ms = 250;    // delay after the first refusal; doubles per refusal
  int login_delay_max_ms = 8000;
  int lockout_failures = 10;   // refusals in a row that lock a name or address out
  int lockout_seconds = 300;   // how long a lock-out lasts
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
