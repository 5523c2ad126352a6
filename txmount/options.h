// The command line of txmount.
#ifndef KX_TXMOUNT_OPTIONS_H_
#define KX_TXMOUNT_OPTIONS_H_

#include <string>
#include <vector>

#include "txmount/remote_volume.h"

namespace txmount {

constexpr const char kUsage[] =
    "usage: txmount [-f] [-o FUSE-OPTIONS] [--timeout SECONDS] --user NAME\n"
    "               --password-file FILE HOST:PORT SERVER/VOLUME:[DIR] MOUNTPOINT\n"
    "       txmount --help | --version\n"
    "  -f               stay in the foreground (the default is the background)\n"
    "  -o OPTIONS       FUSE mount options (allow_other, ro, ...)\n"
    "  --timeout N      seconds a server reply may take (1 to 300, default 10)\n"
    "  --user NAME      the user to log in as\n"
    "  --password-file  a file whose first line is the user's password\n"
    "  --tls-fingerprint sha256:...  the server's certificate pin (tessarad CONFIG cert show)\n"
    "  --tls-ca FILE    trust the certificates these authorities signed instead\n"
    "  --tls-off        plain TCP to a server with tls = off (unsafe)\n";

struct Options {
  Target target;
  std::string password_file;
  std::string source;  // "SERVER/VOLUME:DIR" as given, upper case
  std::string mountpoint;
  bool foreground = false;
  std::vector<std::string> fuse_options;
};

// Reads the arguments after the program name (--help and --version
// answered before). False with *error when they are not usable; *unknown
// is then an unknown option, if that is why.
bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* error,
                  std::string* unknown);

}  // namespace txmount

#endif  // KX_TXMOUNT_OPTIONS_H_
