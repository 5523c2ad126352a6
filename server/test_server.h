// TestServer: a tessarad in the test's own process, for tests of the
// file-server client and of anything that talks to a server.
//
//   server::TestServer srv;                  // starts at once
//   ASSERT_TRUE(srv.ok()) << srv.error();
//   Connect to 127.0.0.1:srv.port(), send the hello for
//   fsproto::kFileServiceSocket, log in as srv.user() / srv.password().
//   Files of volume SYS live in srv.volume_dir() (host directory).
//
// It makes a fresh temporary directory holding the SYS volume directory
// ("sys/"), a configuration file ("tessarad.ini", server name "TESTSRV",
// revision "Tessara File Server v3.12"), the server's TLS key and
// certificate (fingerprint() is the pin a client checks) and a user
// database with one user ("TESTUSER", password "secret-1") and starts the
// server on an ephemeral loopback port on a background thread. The destructor stops the server
// (closing every connection) and removes the directory.
//
// Options (before construction, through the Options argument) choose the
// server name, another user and password, extra volumes, tls = off and
// further [server] lines (limits, time-outs).
#ifndef KX_SERVER_TEST_SERVER_H_
#define KX_SERVER_TEST_SERVER_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/config.h"
#include "server/server.h"
#include "server/trustees.h"
#include "server/userdb.h"
#include "tls/tls.h"

namespace server {

// Removes a test's directory whatever was made of it (entries without
// write or search permission for the owner included).
inline void RemoveTestTree(const std::string& dir) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(
        it->path(), std::filesystem::perms::owner_all,
        std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
    ec.clear();
  }
  std::filesystem::remove_all(dir, ec);
}

class TestServer {
 public:
  struct Options {
    std::string name = "TESTSRV";
    std::string user = "TESTUSER";
    std::string password = "secret-1";
    std::vector<std::string> extra_volumes;  // names; directories made beside sys/
    // More users (name, password), given every right on the volumes as the
    // first one is.
    std::vector<std::pair<std::string, std::string>> more_users;
    bool tls = true;
    std::string server_lines;  // more "key = value" lines of [server]
    // Called with the server before it starts (hooks for tests).
    std::function<void(Server&)> before_start;
  };

  // The options of a server that speaks the protocol up to `version` only.
  static Options UpToVersion(uint16_t version) {
    Options o;
    o.before_start = [version](Server& s) { s.SetProtocolVersionForTesting(version); };
    return o;
  }

  // The options of a server with tls = off.
  static Options Plain() {
    Options o;
    o.tls = false;
    return o;
  }

  TestServer() : TestServer(Options{}) {}
  explicit TestServer(const Options& options) : options_(options) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kx-tessarad-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = tmpl;
    std::filesystem::create_directory(volume_dir());
    std::string ini = "[server]\nname = " + options.name +
                      "\nrevision = Tessara File Server v3.12\nlisten = 127.0.0.1:0\n"
                      "users = tessarad.users\n" +
                      std::string(options.tls ? "" : "tls = off\n") + options.server_lines +
                      "\n[volumes]\nSYS = sys\n";
    for (const std::string& v : options.extra_volumes) {
      std::filesystem::create_directory(dir_ + "/" + v);
      ini += v + " = " + v + "\n";
    }
    {
      std::ofstream out(config_path());
      out << ini;
    }
    Config config;
    UserDatabase users;
    if (!LoadConfig(config_path(), &config, &error_) ||
        !users.SetPassword(options.user, options.password, &error_) ||
        !std::all_of(options.more_users.begin(), options.more_users.end(),
                     [&](const auto& u) { return users.SetPassword(u.first, u.second, &error_); }) ||
        !users.Save(config.users_file, &error_)) {
      return;
    }
    // The user has every right on the volumes, as a user added with
    // "tessarad CONFIG user add" has.
    for (const User& u : users.users()) {
      if (!GrantVolumeRoots(config, u.id, &error_)) return;
    }
    if (options.tls) {
      tls::IdentityRequest id;
      id.key_file = config.key_file;
      id.cert_file = config.certificate_file;
      id.name = options.name;
      id.ip = "127.0.0.1";
      if (!tls::MakeIdentity(id, &error_)) return;
    }
    server_ = std::make_unique<Server>(config, users);
    if (options.before_start) options.before_start(*server_);
    if (!server_->Start(&error_)) server_.reset();
  }
  ~TestServer() {
    server_.reset();
    if (!dir_.empty()) RemoveTestTree(dir_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool ok() const { return server_ != nullptr; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return server_ ? server_->port() : 0; }
  // Host directory of volume SYS.
  std::string volume_dir() const { return dir_ + "/sys"; }
  // Host directory of another volume given in Options::extra_volumes.
  std::string volume_dir(const std::string& name) const { return dir_ + "/" + name; }
  std::string config_path() const { return dir_ + "/tessarad.ini"; }
  const std::string& server_name() const { return options_.name; }
  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  // The pin of the server's certificate ("" with tls = off).
  std::string fingerprint() const { return server_ ? server_->fingerprint() : std::string(); }
  // How a client checks this server: its pin, or nothing with tls = off.
  tls::ClientPolicy policy() const {
    tls::ClientPolicy p;
    if (!fingerprint().empty()) {
      p.mode = tls::ClientPolicy::Mode::kPin;
      p.fingerprint = fingerprint();
    }
    return p;
  }
  Server* server() { return server_.get(); }
  std::string dir() const { return dir_; }

  // Stops the server early (the destructor does it otherwise).
  void Stop() {
    if (server_) server_->Stop();
  }

 private:
  Options options_;
  std::string dir_;
  std::string error_;
  std::unique_ptr<Server> server_;
};

}  // namespace server

#endif  // KX_SERVER_TEST_SERVER_H_
