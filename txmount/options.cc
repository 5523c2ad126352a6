/*
 * Turns the argument list into an Options value in two passes: the loop takes options and their
 * values and collects everything else, then the three collected words are split into host, port,
 * server, volume path and mount point. Required options are checked last. Everything is built in a
 * local Options that is moved to the caller at the end, so a failure leaves *out untouched and
 * describes the first problem in *error.
 */
#include "txmount/options.h"

#include <cstdlib>
#include <string_view>

#include "dos/dos.h"

namespace txmount {
namespace {

bool ParsePort(const std::string& s, uint16_t* port) {
  // At most five digits keeps strtol far from overflow; what is left to refuse is 0 and 65536 to
  // 99999.
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long v = std::strtol(s.c_str(), nullptr, 10);
  if (v < 1 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* error,
                  std::string* unknown) {
  Options o;
  bool tls_given = false;
  std::vector<std::string> rest;
  unknown->clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string a = args[i];
    // Takes the next argument as the value whatever it looks like, even with a leading dash, and
    // moves i past it so the loop does not see it again.
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *v = args[++i];
      return true;
    };
    if (a == "-f") {
      o.foreground = true;
    } else if (a == "-o") {
      std::string v;
      if (!value(&v)) return false;
      o.fuse_options.push_back(v);
    } else if (a == "--timeout") {
      std::string v;
      if (!value(&v)) return false;
      const long t = std::strtol(v.c_str(), nullptr, 10);
      // An empty value converts to 0 and a huge one saturates, so the range check refuses both;
      // the digit check catches signs and trailing text such as "10s".
      if (v.find_first_not_of("0123456789") != std::string::npos || t < 1 || t > 300) {
        *error = "--timeout takes 1 to 300 seconds";
        return false;
      }
      o.target.reply_timeout_seconds = static_cast<int>(t);
    } else if (a == "--user") {
      if (!value(&o.target.user)) return false;
    } else if (a == "--password-file") {
      if (!value(&o.password_file)) return false;
    } else if (a == "--tls-fingerprint") {
      std::string v;
      if (!value(&v)) return false;
      if (!tls::ParseFingerprint(v, &o.target.tls.fingerprint)) {
        *error = "--tls-fingerprint takes sha256: and 64 hex digits (tessarad CONFIG cert show)";
        return false;
      }
      o.target.tls.mode = tls::ClientPolicy::Mode::kPin;
      tls_given = true;
    } else if (a == "--tls-ca") {
      if (!value(&o.target.tls.ca_file)) return false;
      o.target.tls.mode = tls::ClientPolicy::Mode::kAuthority;
      tls_given = true;
    } else if (a == "--tls-off") {
      // Replaces the whole policy, so a pin or authority file given earlier does not linger. Among
      // several TLS options the last one decides the mode.
      o.target.tls = tls::ClientPolicy{};
      tls_given = true;
    } else if (a.size() > 1 && a[0] == '-') {
      *unknown = a;
      *error = "unknown option " + a;
      return false;
    } else {
      // A lone "-" also lands here, as the option branch wants at least two characters.
      rest.push_back(a);
    }
  }
  if (rest.size() != 3) {
    *error = "expected HOST:PORT, SERVER/VOLUME:[DIR] and MOUNTPOINT";
    return false;
  }
  // The last colon separates the port, so a host may contain colons itself.
  const size_t colon = rest[0].rfind(':');
  if (colon == std::string::npos || colon == 0 ||
      !ParsePort(rest[0].substr(colon + 1), &o.target.port)) {
    *error = "the server address " + rest[0] + " is not HOST:PORT";
    return false;
  }
  o.target.host = rest[0].substr(0, colon);
  const std::string source = dos::UpperCaseString(rest[1]);
  const size_t slash = source.find('/');
  const size_t vcolon = source.find(':');
  // At least one character must stand between slash and colon: "S/V:" has them at 1 and 3 and
  // passes, "S/:" has them at 1 and 2 and fails. The directory after the colon may be empty.
  if (slash == std::string::npos || slash == 0 || vcolon == std::string::npos ||
      vcolon < slash + 2) {
    *error = "the volume " + rest[1] + " is not SERVER/VOLUME:[DIR]";
    return false;
  }
  o.target.server = source.substr(0, slash);
  o.target.root = source.substr(slash + 1);
  o.source = source;
  o.mountpoint = rest[2];
  if (o.target.user.empty()) {
    *error = "--user is required";
    return false;
  }
  if (o.password_file.empty()) {
    *error = "--password-file is required";
    return false;
  }
  // There is no silent default: a plain connection has to be asked for with --tls-off.
  if (!tls_given) {
    *error = "--tls-fingerprint (as tessarad CONFIG cert show prints it), --tls-ca or --tls-off "
             "(unsafe) is required";
    return false;
  }
  *out = std::move(o);
  return true;
}

}  // namespace txmount
