// The KVRQ module of the file server: the peer of the requester wire
// protocol (requester/requester.h, docs/requester.md) in front of the TSA
// (server/tsa.h).
//
// Entry point for the listener:
//
//     void ServeKvrqConnection(tls::Stream& stream, KvrqContext& context);
//
// The listener calls it, on the connection's own thread, for a connection
// whose transport hello named socket 0x7C90, after it has answered the hello
// with its accepting 0 byte. It serves requests until the peer closes the
// connection or sends a request that cannot be framed, and returns without
// closing the stream's socket (the listener owns it). Until a log-in
// succeeds a request may be at most kKvrqMaxRequestBeforeLogIn bytes and the
// peer may be silent for login_timeout seconds, after it idle_timeout. The context is shared by every KVRQ
// connection and must outlive them; it is only read.
//
// Per connection: attach (0xF008) first, then the password key (0xF004) and
// the log-in (slot 0) with the password enciphered under that key
// (wire/cipher.h). The key is used for one log-in attempt; a password
// sent without a key is refused. The deciphered password is checked against
// the user's salted verifier and wiped at once; it is never logged. After
// kMaxLogInFailures refused log-ins the connection is dropped. Log-ins are
// throttled (server/throttle.h) before the password is deciphered and its
// verifier derived. Until a
// log-in succeeds only the slots 0, 12, 29, 30, 32 and 33 are served.
#ifndef KX_SERVER_KVRQ_H_
#define KX_SERVER_KVRQ_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "dos/bytes.h"
#include "server/throttle.h"
#include "server/tsa.h"
#include "server/userdb.h"
#include "tls/tls.h"

namespace server {

// Largest number of data set bytes one read or write request moves (the
// value the attach announces).
constexpr uint32_t kKvrqMaxTransfer = 32768;
// Largest request accepted: a write's data plus room for the header.
constexpr uint32_t kKvrqMaxRequest = kKvrqMaxTransfer + 512;
// Largest request before a log-in: a log-in's target, user and password.
constexpr uint32_t kKvrqMaxRequestBeforeLogIn = 1024;
constexpr int kMaxLogInFailures = 3;
// Protocol version 2: the most steps one read of several steps takes, the
// largest data set a backup of several data sets gives whole (a larger one
// it leaves open for reading), the reply bytes after which such a backup
// stops before the next data set, and the most data sets it takes.
constexpr uint32_t kKvrqMaxSteps = 64;
constexpr uint32_t kKvrqMaxWhole = 512 * 1024;
constexpr size_t kKvrqBackupBudget = 1024 * 1024;
constexpr uint16_t kKvrqMaxBackupEntries = 1024;
// The service name the attach takes (also an empty name, as after a
// redirect).
constexpr const char kKvrqServiceName[] = "TSA";

// The volumes the TSA serves, by name.
class KvrqVolumes : public tsa::VolumeTable {
 public:
  // False when `host_dir` is not a directory.
  bool Add(const std::string& name, const std::string& host_dir);
  tsa::TsaVolume* Find(std::string_view name) override;

 private:
  std::map<std::string, std::unique_ptr<tsa::TsaVolume>, std::less<>> volumes_;
};

struct KvrqContext {
  // The target name a log-in must give (compared without regard to case).
  std::string server_name = "TESSARA";
  // The users; read under `users_mu` when that is given.
  const UserDatabase* users = nullptr;
  std::mutex* users_mu = nullptr;
  KvrqVolumes volumes;
  // When set, every log-in is answered with the redirect code and slot 30
  // gives this transport address (docs/transport.md).
  bool redirect = false;
  std::array<uint8_t, 12> redirect_address{};
  // The server's log (console lines); may be empty.
  std::function<void(const std::string&)> log;
  // Refused log-ins, shared with the file service; none when null.
  LoginThrottle* throttle = nullptr;
  // The file service's open files table, which the TSA's opens go through;
  // none when null.
  tsa::OpenFiles* files = nullptr;
  // Tests: told every password key handed out.
  std::function<void(const std::array<uint8_t, 8>&)> key_issued_for_testing;
  // The newest protocol version served (kvrq::kProtocolVersion1: the
  // version request and the requests of version 2 are answered as a KVRQ
  // without them answers them).
  uint32_t protocol_version = 2;
  // Idle seconds allowed before and after a log-in (0: no limit).
  int login_timeout = 0;
  int idle_timeout = 0;
};

void ServeKvrqConnection(tls::Stream& stream, KvrqContext& context);

// One connection's protocol state, without the socket: takes one request
// (the bytes after the total length word: function number and fields) and
// gives the reply bytes. Exposed for tests and the fuzz target.
class KvrqSession {
 public:
  explicit KvrqSession(KvrqContext* context);
  // False when the connection is to be dropped (after *reply is sent).
  bool Handle(std::string_view request, std::string* reply);
  // Tests and the fuzz target: attached and logged in without a password.
  void LogInForTesting() {
    attached_ = logged_in_ = true;
    tsa_.SetUser(0, true);
  }
  bool logged_in() const { return logged_in_; }
  // The source address of the connection (host order), for the throttle.
  void SetPeerAddress(uint32_t address) { peer_ = address; }

 private:
  // One special request or slot: decodes its fields from `in`, acts and
  // sets *reply; false when the connection is to be dropped.
  using Handler = bool (KvrqSession::*)(bytes::Reader* in, std::string* reply);
  struct Operation {
    uint16_t function;
    Handler handler;
    bool needs_login;
    uint32_t version = 1;  // the protocol version that brought it
  };
  static const Operation* Find(uint16_t function);

  bool Attach(bytes::Reader* in, std::string* reply);
  bool PasswordKey(bytes::Reader* in, std::string* reply);
  bool ReleaseReadData(bytes::Reader* in, std::string* reply);
  bool WriteData(bytes::Reader* in, std::string* reply);
  bool LogInSlot(bytes::Reader* in, std::string* reply);
  bool LogOut(bytes::Reader* in, std::string* reply);
  bool ScanBegin(bytes::Reader* in, std::string* reply);
  bool ScanNext(bytes::Reader* in, std::string* reply);
  bool OpenForBackup(bytes::Reader* in, std::string* reply);
  bool OpenForRestore(bytes::Reader* in, std::string* reply);
  bool Read(bytes::Reader* in, std::string* reply);
  bool Write(bytes::Reader* in, std::string* reply);
  bool CodeText(bytes::Reader* in, std::string* reply);
  bool ParseName(bytes::Reader* in, std::string* reply);
  bool NameSpaceInfo(bytes::Reader* in, std::string* reply);
  bool Close(bytes::Reader* in, std::string* reply);
  bool RedirectAddress(bytes::Reader* in, std::string* reply);
  bool ProtocolVersion(bytes::Reader* in, std::string* reply);
  bool BackupDataSets(bytes::Reader* in, std::string* reply);
  bool ReadSteps(bytes::Reader* in, std::string* reply);
  // Reads up to `steps` steps of `step` bytes of a backup data set as slot
  // 10 reads each, appending the data to *out, until a step is short or
  // fails; the code of the step that ended it (0 for a short or the last
  // full one, kTsaNoMoreData, or the failure).
  int32_t ReadStepsOf(uint32_t handle, uint32_t step, uint32_t steps, std::string* out);
  bool ScanReply(int32_t rc, uint32_t sequence, uint16_t want_info, const std::string& name,
                 const tsa::ScanInformation& info, std::string* reply);
  bool HandleReply(int32_t rc, uint32_t handle, std::string* reply);

  int32_t LogIn(std::string_view fields);
  KvrqContext* context_;
  bool attached_ = false;
  bool logged_in_ = false;
  int failures_ = 0;
  uint32_t version_ = 1;
  uint32_t peer_ = 0;
  bool have_key_ = false;
  std::array<uint8_t, 8> key_{};
  std::string pending_read_;
  bool read_pending_ = false;
  std::string pending_write_;
  bool write_pending_ = false;
  tsa::TsaSession tsa_;
};

}  // namespace server

#endif  // KX_SERVER_KVRQ_H_
