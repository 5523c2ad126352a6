// A file server for end-to-end tests: the built tessarad program run as its
// own process, with its configuration, user database and volume SYS in a
// temporary directory, listening on an ephemeral loopback port.
//
//   testsupport::TessaradProcess server({.name = "FS1"});
//   ASSERT_EQ(server.AddUser("OPERATOR", password), 0) << server.Output();
//   ASSERT_TRUE(server.Start()) << server.Output();
//   ... server.port(), server.VolumeDir() ...
#ifndef KX_TESTS_SUPPORT_TESSARAD_PROCESS_H_
#define KX_TESTS_SUPPORT_TESSARAD_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace testsupport {

class TessaradProcess {
 public:
  struct Options {
    std::string name = "FS1";                            // server name
    std::string revision = "Tessara File Server v3.12";  // gives the server version
    std::string program = "";  // the tessarad to run (default: Program())
    std::string server_lines = "";  // more "key = value\n" lines of [server] (limits, time-outs)
  };
  // Writes the configuration and makes the volume directory; starts nothing.
  explicit TessaradProcess(const Options& options);
  ~TessaradProcess();  // stops a running server
  TessaradProcess(const TessaradProcess&) = delete;
  TessaradProcess& operator=(const TessaradProcess&) = delete;

  // The program: $KX_BUILD_DIR/bin/tessarad.
  static std::string Program();

  const std::string& name() const { return name_; }
  const std::string& ConfigPath() const { return config_; }
  // The host directory of volume SYS.
  std::string VolumeDir() const { return dir_.Sub("sys"); }

  // Runs "tessarad CONFIG user add NAME" with the password on its standard
  // input; returns its exit status (-1 when it could not run).
  int AddUser(const std::string& user, const std::string& password);
  // Runs "tessarad CONFIG trustee ARGS" (add USER PATH RIGHTS, remove USER
  // PATH); returns its exit status. A running server applies it at once.
  int Trustee(const std::vector<std::string>& args);

  // Starts the server and waits until it has written its port. false when it
  // did not come up within `timeout_ms` (Output() says why).
  bool Start(int timeout_ms = 10000);
  // Files the server writes from the next Start on may not grow past
  // `bytes` (LimitFileSize): its writes past that fail as on a full disk.
  void SetFileSizeLimit(uint64_t bytes) { file_size_limit_ = bytes; }
  // The bound port (0 before Start).
  uint16_t port() const { return port_; }
  // The running server's process id (-1 when none runs).
  pid_t pid() const { return pid_; }
  // Ends the server (SIGTERM, then SIGKILL after a while) and returns its
  // exit status (128 + signal when a signal ended it; -1 when none ran).
  int Stop();

  // The pin of the server's certificate ("sha256:..."), which the first
  // call makes with "tessarad CONFIG cert init" (Start does too); "" when
  // that failed.
  std::string pin() const;

  // What the server and the user commands wrote to standard output and error.
  std::string Output() const;

 private:
  TempDir dir_;
  std::string program_;
  std::string name_;
  std::string config_;
  pid_t pid_ = -1;
  uint64_t file_size_limit_ = 0;
  uint16_t port_ = 0;
  mutable std::string pin_;
};

// The built txmount program run in the foreground as its own process,
// mounting a volume of a TessaradProcess on an empty temporary directory.
//
//   if (std::string why = testsupport::TxmountProcess::Unavailable(); !why.empty())
//     GTEST_SKIP() << why;
//   testsupport::TxmountProcess mount(server, "OPERATOR", password_file);
//   ASSERT_TRUE(mount.Start()) << mount.Output();
//   ... files under mount.Mountpoint() ...
class TxmountProcess {
 public:
  // `root` is "SYS:" or a directory of the volume ("SYS:APPS").
  TxmountProcess(const TessaradProcess& server, const std::string& user,
                 const std::string& password_file, const std::string& root = "SYS:");
  ~TxmountProcess();  // unmounts
  TxmountProcess(const TxmountProcess&) = delete;
  TxmountProcess& operator=(const TxmountProcess&) = delete;

  // The program: $KX_BUILD_DIR/bin/txmount.
  static std::string Program();
  // Why no mount can be made here ("" when one can): txmount not built,
  // /dev/fuse missing or not usable, no fusermount3 for a user who is not
  // root.
  static std::string Unavailable();

  const std::string& Mountpoint() const { return mountpoint_; }
  // Starts txmount and waits until the mount is there. false when it is not
  // there within `timeout_ms` (Output() says why).
  bool Start(int timeout_ms = 10000);
  // True while the mount point is a mount.
  bool Mounted() const;
  // Ends txmount with SIGTERM and returns its exit status (-1 when none
  // ran). A mount left behind is taken away lazily.
  int Stop();
  // Waits for txmount to end by itself (after fusermount3 -u) and returns
  // its exit status; -1 when it has not ended within `timeout_ms`.
  int WaitExit(int timeout_ms = 10000);
  std::string Output() const;

 private:
  TempDir dir_;
  std::string mountpoint_;
  std::vector<std::string> args_;
  pid_t pid_ = -1;
};

// A random password of 20 letters and digits (never built into a test).
std::string RandomPassword();

// Writes, in `dir`, a password file (mode 600) and a workstation file whose
// network drive F: is volume SYS of `server` logged in as `user`, with the
// root of F: current. Returns the workstation file's path.
// `root` is the drive's root part ("SYS:", "SYS:APPS").
std::string WriteServerWorkstation(const std::string& dir, const TessaradProcess& server,
                                   const std::string& user, const std::string& password,
                                   const std::string& root = "SYS:");

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_TESSARAD_PROCESS_H_
