// The file service: the state every connection shares (volumes, users,
// bindery, the open files of all connections) and one Session per
// connection that decodes and answers the requests of wire/fsproto.h.
#ifndef KX_SERVER_FILE_SERVICE_H_
#define KX_SERVER_FILE_SERVICE_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "server/config.h"
#include "server/space.h"
#include "server/throttle.h"
#include "server/tsa.h"
#include "server/userdb.h"
#include "server/volume.h"
#include "wire/fsproto.h"

namespace server {

// Bindery object ids of the server's own objects (users start at
// kFirstUserId).
constexpr uint32_t kServerObjectId = 0x00000001;
constexpr uint32_t kKvrqObjectId = 0x00000002;
constexpr uint16_t kUserObjectType = 1;
constexpr uint16_t kServerObjectType = 4;

// Entries a List reply carries at most.
constexpr uint16_t kListPageSize = 64;
// Directory handles a connection may hold at once.
constexpr size_t kMaxDirHandles = 255;
// Refused log-ins after which a connection is closed (after the reply).
constexpr int kMaxLoginFailures = 3;

struct OpenFile {
  uint16_t connection = 0;
  Fd fd;
  uint8_t mode = 0;  // access | sharing as opened
  bool can_write = false;
  bool archived = false;  // the archive bit was set by a write already
  bool write_failed = false;  // a write to it failed or fell short (kFinishFile)
  dev_t dev = 0;
  ino_t ino = 0;
  // Where the file is (its directory, as stored when it was opened) and the
  // space limits on the way there, as of EntryRecordGeneration().
  size_t volume = 0;
  std::vector<std::string> dir;
  uint64_t limits_generation = 0;
  std::vector<SpaceLimit> limits;
};

// The open files of every connection (and of the TSA) by id, with an index
// by file, so a sharing check or a delete looks only at the opens of its
// own file however many files the server holds open. Not locked itself:
// SharedState::mu guards it.
class OpenFileTable {
 public:
  // Enters `f` under a new id (never 0, none in use) and returns it; *entered
  // is the entry, which stays where it is until it is taken out.
  uint32_t Add(OpenFile f, OpenFile** entered = nullptr);
  // Takes the entry `id` out into *out (closed by the caller once the table
  // is unlocked). False when there is none.
  bool Take(uint32_t id, OpenFile* out);
  const OpenFile* Find(uint32_t id) const;
  // Calls `visit(entry)` for every open of the file, in the order of their
  // ids, until it returns true; whether one did.
  template <typename Visit>
  bool AnyOf(dev_t dev, ino_t ino, Visit visit) const {
    for (auto it = by_file_.lower_bound({dev, ino, 0}); it != by_file_.end(); ++it) {
      if (std::get<0>(*it) != dev || std::get<1>(*it) != ino) break;
      if (visit(by_id_.at(std::get<2>(*it)))) return true;
    }
    return false;
  }
  bool empty() const { return by_id_.empty(); }
  size_t size() const { return by_id_.size(); }

 private:
  std::map<uint32_t, OpenFile> by_id_;
  std::set<std::tuple<dev_t, ino_t, uint32_t>> by_file_;
  uint32_t next_id_ = 1;
};

// Shared by every connection. The configuration, users and volumes do not
// change once the server runs. `mu` guards the open files table (`files`)
// and is held only while the table is read or changed; an entry is changed and removed only by the connection that
// opened it. The lock of a file's inode (InodeLock) is held across the steps
// that must not interleave for one file: an open's check that the name still
// leads to the file and its entry into the table, against a delete's check
// that no connection holds the file and its unlink. Reads, writes and every
// other disk access run unlocked. Each connection's own state (its Session)
// belongs to the thread serving it.
struct SharedState {
  std::mutex mu;
  static constexpr size_t kInodeLocks = 64;
  std::mutex inode_locks[kInodeLocks];
  std::mutex& InodeLock(dev_t dev, ino_t ino) {
    return inode_locks[(static_cast<uint64_t>(ino) * 31 + static_cast<uint64_t>(dev)) %
                       kInodeLocks];
  }
  Config config;
  UserDatabase users;
  std::vector<Volume> volumes;
  OpenFileTable files;
  // Keyed salts for log-in attempts of unknown users.
  std::string unknown_user_key;
  // Refused log-ins by user name and source address (both services).
  LoginThrottle throttle;
  // The server's log (console lines); may be empty.
  std::function<void(const std::string&)> log;
  // The newest protocol version the server speaks (tests lower it to stand
  // for a server of an earlier version).
  uint16_t newest_version = fsproto::kProtocolVersion;
};

// Connection number of the TSA's opens in the open files table (stations
// are numbered from 1).
constexpr uint16_t kTsaConnection = 0;

// Sharing error (5 or 32) of an open of the file `dev`/`ino` with the mode
// byte `mode` (access | sharing) from `connection` against every open in
// the table; 0 when it may open. The caller holds state.mu.
uint16_t SharingConflictLocked(const SharedState& state, uint16_t connection, dev_t dev, ino_t ino,
                               uint8_t mode, bool read_only);

// The open files table as the TSA's: its opens are entered as those of
// connection kTsaConnection, and checked like any station's.
class SharedOpenFiles : public tsa::OpenFiles {
 public:
  explicit SharedOpenFiles(SharedState* state) : state_(state) {}
  uint16_t Enter(dev_t dev, ino_t ino, uint8_t mode, bool read_only, uint32_t* token) override;
  void Leave(uint32_t token) override;

 private:
  SharedState* state_;
};

class Session {
 public:
  // `local_address` and `local_port` are the server's end of the connection
  // (what the KVRQ object's NET_ADDRESS reports), host order.
  Session(SharedState* state, uint16_t connection, uint32_t local_address, uint16_t local_port);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Answers one request. False when the request is malformed or unknown,
  // which ends the connection; otherwise *code and *reply are the reply's
  // completion code and payload (empty unless the code is 0).
  bool Handle(uint16_t op, std::string_view payload, uint16_t* code, std::string* reply);

  // True when the connection is to be closed after the reply just given
  // (too many refused log-ins).
  bool ending() const { return login_failures_ >= kMaxLoginFailures; }

  // Closes the connection's files and handles (also done by the destructor).
  void CloseAll();

  bool logged_in() const { return user_id_ != 0; }
  // The user name of a log-in whose proof is awaited ("" when none).
  std::string pending_login() const;
  // Answers the LoginProof in `payload` as refused without checking it (a
  // throttled log-in). False when the payload does not decode.
  bool RefuseLogin(std::string_view payload, uint16_t* code);

  // Tests and the fuzz target: act as the user of that object id.
  void LogInForTesting(uint32_t object_id, const std::string& name);

 private:
  struct DirHandle {
    size_t volume = 0;
    std::vector<std::string> components;
    std::vector<std::string> entry_scan;  // names of the last ScanEntry start
    std::vector<std::string> file_scan;   // names of the last ScanFileInfo start
  };
  // The entries of the directory the connection's last List started on
  // (index 0), kept while the directory's stamp stays the same, so the pages
  // after the first are served without listing it again.
  struct Listing {
    size_t volume = 0;
    std::vector<std::string> components;
    dos::DirStamp stamp;
    std::vector<fsproto::WireDirEntry> entries;
  };
  struct Pending {
    bool active = false;
    const User* user = nullptr;
    std::string name, client_nonce, server_nonce, salt;
    uint32_t iterations = 0;
  };

  bool Dispatch(uint16_t op, std::string_view payload, uint16_t* code, std::string* reply);

  SharedState* state_;
  uint16_t connection_;
  uint32_t local_address_;
  uint16_t local_port_;
  // The protocol version the client's Hello chose; before a Hello, the
  // first.
  uint16_t version_ = fsproto::kFirstProtocolVersion;
  uint32_t user_id_ = 0;  // 0: not logged in
  std::string user_name_;
  uint8_t login_time_[7] = {};
  Pending pending_;
  int login_failures_ = 0;
  std::map<uint16_t, DirHandle> handles_;
  Listing listing_;
  // The space limits above the directories this connection asked for
  // lately (by volume and directory), as of one generation of the records
  // (Ops::LimitsAbove).
  struct Limits {
    uint64_t generation = 0;
    std::map<std::pair<size_t, std::vector<std::string>>, std::vector<SpaceLimit>> by_dir;
  };
  Limits limits_;
  // This connection's entries of the open files table, by id (the entries
  // stay where they are until this connection removes them).
  std::map<uint32_t, OpenFile*> own_files_;

  friend class Ops;
};

}  // namespace server

#endif  // KX_SERVER_FILE_SERVICE_H_
