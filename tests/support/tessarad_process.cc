/*
 * Runs the file server and the mount program as child processes and writes the files a workstation
 * needs to reach that server. The TessaradProcess constructor writes the configuration that later
 * commands share: pin, AddUser and Trustee run the program briefly on it, while Start leaves it
 * running and learns its port from a file. TxmountProcess and WriteServerWorkstation copy the port
 * and pin as text, so they belong after a successful Start. Children go through Spawn, and pid_
 * stays positive until the long-running one is reaped.
 */
#include "tests/support/tessarad_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/script_session.h"

namespace testsupport {

namespace {

// Forks `argv`; its standard output and error are appended to `output`, its
// standard input is `input_fd` (or /dev/null when -1); with a
// `file_size_limit`, LimitFileSize applies to it. Returns the pid, -1 on
// failure.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output, int input_fd,
            uint64_t file_size_limit = 0) {
  std::vector<std::string> strings = args;
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  // The parent leaves here with the pid, or with -1 when fork failed; everything below runs in the
  // child and must end in execv or _exit.
  if (pid != 0) return pid;
  // Appending lets successive commands share one log without wiping what earlier ones wrote.
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int in = input_fd >= 0 ? input_fd : open("/dev/null", O_RDONLY);
  if (out < 0 || in < 0) _exit(127);
  if (file_size_limit != 0) LimitFileSize(file_size_limit);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  execv(argv[0], argv.data());
  _exit(127);
}

// Blocks without a time limit, so it suits commands that end by themselves or a process already
// sent SIGKILL. A signal is reported shell-style: SIGTERM (15) gives 143.
int WaitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

TessaradProcess::TessaradProcess(const Options& options)
    : program_(options.program.empty() ? Program() : options.program), name_(options.name) {
  std::filesystem::create_directories(VolumeDir());
  config_ = dir_.Sub("tessarad.ini");
  // Port 0 lets the system pick a free port, so servers of parallel tests do not collide; Start
  // reads the choice from tessarad.port. The extra server_lines land inside [server], so they must
  // end with a newline or they would run into the [volumes] heading.
  WriteHostFile(config_,
                "[server]\n"
                "name = " +
                    options.name +
                    "\n"
                    "revision = " +
                    options.revision +
                    "\n"
                    "listen = 127.0.0.1:0\n"
                    "port-file = tessarad.port\n"
                    "users = tessarad.users\n" +
                    options.server_lines +
                    "[volumes]\n"
                    "SYS = sys\n");
}

TessaradProcess::~TessaradProcess() { Stop(); }

std::string TessaradProcess::pin() const {
  // The result is kept, so the certificate command runs once on success. A failure leaves pin_
  // empty, which makes Start return false, and the next call tries again.
  if (pin_.empty()) {
    // The server's identity, made once, and the pin the workstation checks.
    const std::string out = dir_.Sub("cert.out");
    const pid_t made = Spawn({program_, config_, "cert", "init"}, out, -1);
    if (made < 0 || WaitStatus(made) != 0) return pin_;
    const std::string text = ReadHostFile(out);
    const size_t at = text.rfind("= sha256:");
    // Skipping 2 characters passes "= "; then 7 for "sha256:" and 64 hex digits make 71
    // characters. Taking the last match matters because the output file is appended to.
    if (at != std::string::npos) pin_ = text.substr(at + 2, 7 + 64);
  }
  return pin_;
}

std::string TessaradProcess::Program() { return ScriptSession::BuildPath("bin/tessarad"); }

int TessaradProcess::AddUser(const std::string& user, const std::string& password) {
  int in[2];
  if (pipe(in) != 0) return -1;
  const pid_t pid = Spawn({program_, config_, "user", "add", user}, dir_.Sub("output"), in[0]);
  close(in[0]);
  if (pid < 0) {
    close(in[1]);
    return -1;
  }
  // The password travels through standard input, not the argument list, where other processes
  // could read it. The child also inherits the write end of this pipe, so it gets no end of file
  // and the newline has to mark the end.
  const std::string line = password + "\n";
  const ssize_t put = write(in[1], line.data(), line.size());
  close(in[1]);
  const int status = WaitStatus(pid);
  // An incomplete write counts as failure even when the command itself exits with 0.
  return put == static_cast<ssize_t>(line.size()) ? status : -1;
}

int TessaradProcess::Trustee(const std::vector<std::string>& args) {
  std::vector<std::string> command = {program_, config_, "trustee"};
  command.insert(command.end(), args.begin(), args.end());
  const pid_t pid = Spawn(command, dir_.Sub("output"), -1);
  return pid < 0 ? -1 : WaitStatus(pid);
}

bool TessaradProcess::Start(int timeout_ms) {
  if (pid_ > 0) return false;
  // The identity must exist before the server runs, and this call creates it when needed.
  if (pin().empty()) return false;
  const std::string port_file = dir_.Sub("tessarad.port");
  // A port file left by an earlier run would be taken at once for the new server's port.
  std::filesystem::remove(port_file);
  pid_ = Spawn({program_, config_}, dir_.Sub("output"), -1, file_size_limit_);
  if (pid_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadHostFile(port_file);
    // The final newline shows that the number is complete: a half-written "80" of "8080\n" would
    // otherwise pass as port 80.
    if (!text.empty() && text.back() == '\n') {
      const long port = std::strtol(text.c_str(), nullptr, 10);
      if (port > 0 && port < 65536) {
        port_ = static_cast<uint16_t>(port);
        return true;
      }
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it gave up
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On time-out the process is left running with pid_ set, so Stop or the destructor still ends
  // it.
  return false;
}

int TessaradProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  // 250 rounds of 20 ms give the server about 5 seconds to shut down on SIGTERM. After that
  // SIGKILL ends it, and the status is then normally 137 (128 + 9).
  for (int i = 0; i < 250; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      port_ = 0;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  const int status = WaitStatus(pid_);
  pid_ = -1;
  port_ = 0;
  return status;
}

std::string TessaradProcess::Output() const { return ReadHostFile(dir_.Sub("output")); }

TxmountProcess::TxmountProcess(const TessaradProcess& server, const std::string& user,
                               const std::string& password_file, const std::string& root)
    : mountpoint_(dir_.Sub("mnt")) {
  std::filesystem::create_directories(mountpoint_);
  // The port and pin are fixed here; a server restarted on another port needs a new
  // TxmountProcess.
  args_ = {Program(),
           "-f",
           "--timeout",
           "5",
           "--user",
           user,
           "--password-file",
           password_file,
           "--tls-fingerprint",
           server.pin(),
           "127.0.0.1:" + std::to_string(server.port()),
           server.name() + "/" + root,
           mountpoint_};
}

TxmountProcess::~TxmountProcess() { Stop(); }

std::string TxmountProcess::Program() { return ScriptSession::BuildPath("bin/txmount"); }

// Returns the reason why mounting cannot work on this host, or an empty string when these checks
// pass.
std::string TxmountProcess::Unavailable() {
  if (!std::filesystem::exists(Program())) {
    return Program() + " is not built: libfuse3 was not found when the build was configured "
                       "(tools/ensure-deps installs libfuse3-dev and fuse3)";
  }
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/fuse is not usable here: ") + std::strerror(errno);
  close(fd);
  // Root can mount directly; other users depend on the fusermount3 helper.
  if (geteuid() != 0 && access("/usr/bin/fusermount3", X_OK) != 0 &&
      access("/bin/fusermount3", X_OK) != 0) {
    return "fusermount3 is not installed (Debian package fuse3)";
  }
  return "";
}

bool TxmountProcess::Mounted() const {
  struct stat here, parent;
  // A mounted file system has its own device number, so the mount point differs from its parent
  // directory only while something is mounted on it. A failing stat counts as not mounted.
  return stat(mountpoint_.c_str(), &here) == 0 && stat(dir_.path().c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

bool TxmountProcess::Start(int timeout_ms) {
  if (pid_ > 0) return false;
  pid_ = Spawn(args_, dir_.Sub("output"), -1);
  if (pid_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // A running process is not enough: success means that the mount is visible.
    if (Mounted()) return true;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int TxmountProcess::WaitExit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  // Time is counted in sleeps, not by the clock, and a time-out of 0 still checks once. On
  // time-out pid_ stays set, which is how Stop tells it from a process already gone.
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

int TxmountProcess::Stop() {
  int status = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    status = WaitExit();
    if (status == -1 && pid_ > 0) {
      kill(pid_, SIGKILL);
      status = WaitStatus(pid_);
      pid_ = -1;
    }
  }
  // A killed process can leave its mount behind. It has to go before the temporary directory is
  // removed, because that removal would descend into the mount and delete files on the server's
  // volume. The lazy forms (-z, -l) detach even a busy mount.
  if (Mounted()) {
    const pid_t pid = Spawn({"/bin/sh", "-c", "fusermount3 -u -z '" + mountpoint_ + "' || umount -l '" + mountpoint_ + "'"},
                            dir_.Sub("output"), -1);
    if (pid > 0) WaitStatus(pid);
  }
  return status;
}

std::string TxmountProcess::Output() const { return ReadHostFile(dir_.Sub("output")); }

std::string RandomPassword() {
  static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  // The bounds are inclusive and sizeof counts the terminating NUL, so the last usable index is
  // sizeof - 2: 57 characters, indexes 0 to 56. The alphabet leaves out look-alikes such as l, I,
  // O, 0 and 1.
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string password;
  for (int i = 0; i < 20; ++i) password += kAlphabet[pick(device)];
  return password;
}

std::string WriteServerWorkstation(const std::string& dir, const TessaradProcess& server,
                                   const std::string& user, const std::string& password,
                                   const std::string& root) {
  const std::string password_file = dir + "/" + server.name() + ".password";
  // Readable by its owner only from the start: the workstation refuses
  // anything else.
  const int fd = open(password_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    const std::string line = password + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) line.size();
    // The mode given to open applies only when the file is created; this also narrows a file that
    // was there before.
    fchmod(fd, 0600);
    close(fd);
  }
  const std::string workstation = dir + "/workstation.ini";
  // The server's name ties the entries together. With name FS1 and root "SYS:" the last line reads
  // "drive F = FS1/SYS:". The port must be known by now, since Stop resets it to 0.
  WriteHostFile(workstation,
                "[dos]\n"
                "current = F:\\\n"
                "[requester]\n"
                "server " +
                    server.name() + " = 127.0.0.1:" + std::to_string(server.port()) +
                    "\n"
                    "login " +
                    server.name() + " = " + user +
                    "\n"
                    "password-file " +
                    server.name() + " = " + password_file +
                    "\n"
                    "tls-fingerprint " +
                    server.name() + " = " + server.pin() +
                    "\n"
                    "drive F = " +
                    server.name() + "/" + root + "\n");
  return workstation;
}

}  // namespace testsupport
