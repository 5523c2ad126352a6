#include "fsclient/network_drive.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/fsproto.h"

namespace fsclient {
namespace {

using fsproto::Reader;
using fsproto::Writer;

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(part);
  return out;
}

// The volume path of drive path `path` on a drive whose root is the volume
// path `root`.
std::string Below(std::string root, const std::string& path) {
  for (const std::string& c : Components(path)) root += "\\" + c;
  return root;
}

// The DOS answer of a reply with file service code `code`: its error, or
// what `decode` reads from it; a reply that `decode` cannot read in full
// breaks the connection.
template <typename Decode>
uint16_t Answer(Session* session, uint16_t code, const std::string& reply, Decode decode) {
  if (code != 0) return DosErrorOf(code);
  Reader r(reply);
  if (!decode(&r) || !r.Done()) {
    session->Break();
    return dos::kGeneralFailure;
  }
  return dos::kOk;
}

// A request of a DOS operation and its answer.
template <typename Decode>
uint16_t Ask(Session* session, uint16_t op, const std::string& payload, Decode decode) {
  std::string reply;
  const uint16_t code = session->Call(op, payload, &reply);
  return Answer(session, code, reply, decode);
}

uint16_t Ask(Session* session, uint16_t op, const std::string& payload) {
  return Ask(session, op, payload, [](Reader*) { return true; });
}

// The room of the large reads' replies and writes' requests, kept from one
// request to the next (one of each per thread, however many files are open):
// a fresh buffer per request costs the host's allocator more than the copy
// into it.
std::string& ReplyRoom() {
  thread_local std::string room;
  return room;
}
std::string& RequestRoom() {
  thread_local std::string room;
  return room;
}

// Requests a file keeps in flight: sequential reads ahead of the reader,
// writes behind the writer.
constexpr size_t kReadAhead = 3;
constexpr int kWritesBehind = 4;

// Counts every change of a file's bytes made through any network file of
// this process: read-ahead taken before a change is not used after it.
std::atomic<uint64_t> g_write_generation{0};

// An open file of the server. The position is kept here; every read and
// write names its offset.
//
// Sequential reads of the same size get the next kReadAhead reads requested
// before they are asked for; with write-behind (NetworkDrive::SetWriteBehind)
// writes go out without waiting for their replies, at most kWritesBehind in
// flight. The first failure of a write that went out
// so is returned by the next call on the file (a read, write, seek to the
// end, date and time, commit) or by the close, as DOS reports a failed flush;
// those calls send their own requests behind the writes (AskAfterWrites).
class NetworkFile : public dos::BackendFile {
 public:
  // `root` is the volume path of the drive's root.
  NetworkFile(std::shared_ptr<Session> session, uint32_t id, bool write_behind, std::string root)
      : session_(std::move(session)), id_(id), write_behind_(write_behind), root_(std::move(root)) {}
  ~NetworkFile() override {
    if (open_) Close();
    DropAhead();  // nothing in flight refers to this file any more
    Settle();
  }

  uint16_t Read(void* buf, uint32_t n, uint32_t* got) override {
    if (uint16_t e = Settle()) return e;
    char* out = static_cast<char*>(buf);
    uint32_t done = 0;
    uint16_t err = dos::kOk;
    n = static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFull - pos_));
    while (done < n) {
      const uint32_t want = std::min(n - done, fsproto::kMaxIo);
      uint32_t came = 0;
      err = ReadChunk(pos_ + done, want, out + done, &came);
      if (err) break;
      done += came;
      if (came < want) break;  // the end of the file
    }
    if (err && done == 0) return err;
    pos_ += done;
    *got = done;
    return dos::kOk;
  }

  uint16_t Write(const void* buf, uint32_t n, uint32_t* put) override {
    DropAhead();
    ++g_write_generation;
    if (deferred_ != dos::kOk) {  // a write behind failed: reported once
      const uint16_t e = deferred_;
      deferred_ = dos::kOk;
      return e;
    }
    if (n == 0) {
      Writer w;
      w.U32(id_);
      w.U32(pos_);
      w.Bytes(nullptr, 0);
      uint16_t err = Ask(session_.get(), fsproto::kWrite, w.data(), [](Reader* r) {
        r->U32();  // nothing was written
        return true;
      });
      if (err) return err;
      *put = 0;
      return dos::kOk;
    }
    if (uint64_t{pos_} + n > 0xFFFFFFFFu) return dos::kHandleDiskFull;
    const char* in = static_cast<const char*>(buf);
    uint32_t done = 0;
    uint16_t err = dos::kOk;  // of a write that waits for its reply
    while (done < n) {
      const uint32_t chunk = std::min(n - done, fsproto::kMaxIo);
      while (writes_in_flight_ >= kWritesBehind) session_->CollectOne();
      if (deferred_ != dos::kOk) break;
      Writer head;
      head.U32(id_);
      head.U32(pos_ + done);
      head.U32(chunk);
      const std::string_view bytes(in + done, chunk);
      if (!write_behind_) {
        std::string& request = RequestRoom();
        request.assign(head.data());
        request.append(bytes);
        uint32_t written = 0;
        err = Ask(session_.get(), fsproto::kWrite, request, [&](Reader* r) {
          written = r->U32();
          return written <= chunk;
        });
        if (err != dos::kOk) break;
        done += written;
        if (written < chunk) break;  // the volume is full
        continue;
      }
      ++writes_in_flight_;
      session_->Post(fsproto::kWrite, head.data(), bytes, [this, chunk](uint16_t code,
                                                                       std::string* reply) {
        --writes_in_flight_;
        uint16_t failure = DosErrorOf(code);
        if (failure == dos::kOk) {
          Reader r(*reply);
          const uint32_t written = r.U32();
          if (!r.Done() || written > chunk) {
            session_->Break();
            failure = dos::kGeneralFailure;
          } else if (written < chunk) {
            failure = dos::kHandleDiskFull;  // the volume is full
          }
        }
        if (deferred_ == dos::kOk) deferred_ = failure;
      });
      done += chunk;
    }
    pos_ += done;
    *put = done;
    return err;
  }

  uint16_t Seek(int64_t offset, dos::SeekOrigin origin, uint32_t* pos) override {
    int64_t base = 0;
    if (origin == dos::kSeekCurrent) {
      base = pos_;
    } else if (origin == dos::kSeekEnd) {
      Writer w;
      w.U32(id_);
      uint32_t size = 0;
      uint16_t err = AskAfterWrites(fsproto::kGetFileSize, w.data(), [&](Reader* r) {
        size = r->U32();
        return true;
      });
      if (err) return err;
      base = size;
    } else if (origin != dos::kSeekSet) {
      return dos::kInvalidFunction;
    }
    const int64_t next = base + offset;
    if (next < 0 || next > 0xFFFFFFFFll) return dos::kInvalidParameter;
    pos_ = static_cast<uint32_t>(next);
    *pos = pos_;
    return dos::kOk;
  }

  uint16_t GetDateTime(uint16_t* date, uint16_t* time) override {
    Writer w;
    w.U32(id_);
    uint16_t d = 0, t = 0;
    uint16_t err = AskAfterWrites(fsproto::kGetFileDateTime, w.data(), [&](Reader* r) {
      d = r->U16();
      t = r->U16();
      return true;
    });
    if (err) return err;
    *date = d;
    *time = t;
    return dos::kOk;
  }

  uint16_t SetDateTime(uint16_t date, uint16_t time) override {
    Writer w;
    w.U32(id_);
    w.U16(date);
    w.U16(time);
    return AskAfterWrites(fsproto::kSetFileDateTime, w.data(), [](Reader*) { return true; });
  }

  uint16_t Flush() override {
    Writer w;
    w.U32(id_);
    return AskAfterWrites(fsproto::kCommit, w.data(), [](Reader*) { return true; });
  }

  uint16_t Close() override {
    open_ = false;
    DropAhead();
    Writer w;
    w.U32(id_);
    return AskAfterWrites(fsproto::kClose, w.data(), [](Reader*) { return true; });
  }

  // One kFinishFile request behind the writes in flight (protocol version 3
  // on), carrying the last bytes. A write behind that failed and was
  // collected already is reported as the calls one by one report it: error
  // 50 here.
  uint16_t Finish(const void* bytes, uint32_t n, uint32_t offset, uint16_t date, uint16_t time,
                  const std::string& path, uint8_t attributes, dos::FinishedAtOnce* out) override {
    if (session_->protocol_version() < 3 || n > fsproto::kMaxIo ||
        (writes_in_flight_ == 0 && deferred_ != dos::kOk)) {
      return dos::kNotSupported;
    }
    open_ = false;
    DropAhead();
    if (n > 0) ++g_write_generation;
    Writer w;
    w.U32(id_);
    w.U32(offset);
    w.U16(date);
    w.U16(time);
    w.Str(Below(root_, path));
    w.U8(attributes);
    w.U32(n);
    dos::FinishedAtOnce done;
    const uint16_t err = AskAfterWrites(
        fsproto::kFinishFile, w.data(), std::string_view(static_cast<const char*>(bytes), n),
        [&](Reader* r) {
          const uint16_t write_code = r->U16();
          const uint32_t written = r->U32();
          done.date_error = r->U16();
          done.close_error = r->U16();
          done.attributes_set = r->U8() != 0;
          if (done.attributes_set) done.attributes_error = r->U16();
          // A write that failed or fell short is the date's answer.
          if (write_code != 0) {
            done.date_error = DosErrorOf(write_code);
          } else if (written < n) {
            done.date_error = dos::kHandleDiskFull;
          }
          return written <= n && (write_code == 0 || written == 0);
        });
    if (err != dos::kOk) {
      // A write behind failed: the date says so, as SetDateTime would, the
      // server closed the file and set no attributes. Or the connection is
      // gone (or not logged in), which the close would meet too.
      done = dos::FinishedAtOnce();
      done.date_error = err;
      if (err == dos::kGeneralFailure || err == dos::kNetworkAccessDenied) done.close_error = err;
    }
    *out = done;
    return dos::kOk;
  }

 private:
  // A read request sent ahead of the reader, and its reply once collected.
  struct Ahead {
    uint32_t offset = 0;
    uint32_t want = 0;
    bool answered = false;
    uint16_t err = dos::kOk;
    std::string reply;  // u32 length, then the bytes (only the length when split)
    fsproto::Split split;  // the bytes straight into the reader's buffer
    uint64_t generation = 0;
  };

  // A request on the file that goes out behind the writes in flight, without
  // waiting for their replies first (the server answers a connection's
  // requests in order, so it sees the file as written): the first failure
  // of the writes behind is what it returns, else its own reply, read by
  // `decode` (a reply it cannot read in full breaks the connection).
  template <typename Decode>
  uint16_t AskAfterWrites(uint16_t op, const std::string& payload, Decode decode) {
    return AskAfterWrites(op, payload, std::string_view(), decode);
  }
  // The same with the request's last bytes `tail` sent from where they are.
  template <typename Decode>
  uint16_t AskAfterWrites(uint16_t op, const std::string& payload, std::string_view tail,
                          Decode decode) {
    if (writes_in_flight_ == 0 && tail.empty()) {
      if (uint16_t e = Settle()) return e;
      return Ask(session_.get(), op, payload, decode);
    }
    uint16_t code = fsproto::kFsConnectionLost;
    std::string reply;
    session_->Post(op, payload, tail, [&](uint16_t c, std::string* r) {
      code = c;
      reply.swap(*r);
    });
    session_->CollectAll();
    if (uint16_t e = Settle()) return e;  // every reply is in, this one's too
    return Answer(session_.get(), code, reply, decode);
  }

  // Collects the writes in flight and takes the first failure of the writes
  // behind (cleared: it is reported once).
  uint16_t Settle() {
    if (writes_in_flight_ > 0) session_->CollectAll();
    const uint16_t e = deferred_;
    deferred_ = dos::kOk;
    return e;
  }

  // Forgets the reads ahead (their replies are collected first: they refer
  // to the entries).
  void DropAhead() {
    if (ahead_.empty()) return;
    session_->CollectAll();
    for (Ahead& a : ahead_) spare_.push_back(std::move(a.reply));
    ahead_.clear();
  }

  // Requests the read of `want` bytes at `offset` ahead of the reader.
  void PostAhead(uint32_t offset, uint32_t want) {
    ahead_.emplace_back();
    Ahead* a = &ahead_.back();
    a->offset = offset;
    a->want = want;
    a->generation = g_write_generation;
    if (!spare_.empty()) {
      a->reply = std::move(spare_.back());
      spare_.pop_back();
    }
    a->split.head = 4;
    Writer w;
    w.U32(id_);
    w.U32(offset);
    w.U32(want);
    session_->Post(
        fsproto::kRead, w.data(), std::string_view(),
        [a](uint16_t code, std::string* reply) {
          a->answered = true;
          a->err = DosErrorOf(code);
          a->reply.swap(*reply);
        },
        &a->split);
  }

  // One read of at most kMaxIo bytes into `out`: from the reads ahead when
  // the first of them is this one, otherwise asked for now; a sequential
  // read sets the reads ahead going.
  uint16_t ReadChunk(uint32_t offset, uint32_t want, char* out, uint32_t* came) {
    if (!ahead_.empty() && (ahead_.front().offset != offset || ahead_.front().want != want ||
                            ahead_.front().generation != g_write_generation)) {
      DropAhead();
    }
    uint16_t err;
    if (!ahead_.empty()) {
      Ahead& a = ahead_.front();
      if (!a.answered) {  // its bytes come straight into `out`
        a.split.data = out;
        a.split.room = want;
      }
      while (!a.answered) session_->CollectOne();
      err = a.err != dos::kOk ? a.err : TakeReadReply(a.reply, a.split, want, out, came);
      spare_.push_back(std::move(a.reply));
      ahead_.pop_front();
    } else {
      Writer w;
      w.U32(id_);
      w.U32(offset);
      w.U32(want);
      std::string& reply = ReplyRoom();
      fsproto::Split split;
      split.head = 4;
      split.data = out;
      split.room = want;
      const uint16_t code = session_->Call(fsproto::kRead, w.data(), &reply, &split);
      err = code != 0 ? DosErrorOf(code) : TakeReadReply(reply, split, want, out, came);
    }
    const bool sequential = offset == next_read_ && offset != 0;
    next_read_ = err == dos::kOk ? offset + *came : 0;
    if (err != dos::kOk || *came < want) {
      DropAhead();  // the end of the file, or a failure: nothing to read ahead
    } else if (sequential || !ahead_.empty()) {
      uint64_t at = uint64_t{offset} + want * (ahead_.size() + 1);
      while (ahead_.size() < kReadAhead && at + want <= 0xFFFFFFFFull) {
        PostAhead(static_cast<uint32_t>(at), want);
        at += want;
      }
    }
    return err;
  }

  // The bytes of a read reply (u32 length, bytes) into `out`, unless `split`
  // put them there already; a reply longer than asked for or malformed
  // breaks the connection.
  uint16_t TakeReadReply(const std::string& reply, const fsproto::Split& split, uint32_t want,
                         char* out, uint32_t* came) {
    Reader r(std::string_view(reply.data(), std::min<size_t>(reply.size(), 4)));
    const uint32_t length = r.U32();
    const size_t bytes = split.used ? split.taken : reply.size() - std::min<size_t>(reply.size(), 4);
    if (r.failed() || length > want || reply.size() != (split.used ? 4 : 4 + size_t{length}) ||
        bytes != length) {
      session_->Break();
      return dos::kGeneralFailure;
    }
    if (!split.used) std::memcpy(out, reply.data() + 4, length);
    *came = length;
    return dos::kOk;
  }

  std::shared_ptr<Session> session_;
  uint32_t id_;
  uint32_t pos_ = 0;
  bool open_ = true;
  uint32_t next_read_ = 0;  // where a sequential read would start
  std::deque<Ahead> ahead_;
  std::vector<std::string> spare_;  // reply rooms of reads ahead, for reuse
  bool write_behind_;
  std::string root_;
  int writes_in_flight_ = 0;
  uint16_t deferred_ = dos::kOk;  // first failure of a write behind
};

}  // namespace

uint16_t DosErrorOf(uint16_t code) {
  switch (code) {
    case 0:
      return dos::kOk;
    case fsproto::kFsConnectionLost:
      return dos::kGeneralFailure;
    case fsproto::kFsNotLoggedIn:
      return dos::kNetworkAccessDenied;
    default:
      return code;
  }
}

NetworkDrive::NetworkDrive(std::shared_ptr<Session> session, uint16_t connection, std::string root)
    : session_(std::move(session)), connection_(connection), root_(std::move(root)) {
  const size_t colon = root_.find(':');
  volume_ = root_.substr(0, colon == std::string::npos ? root_.size() : colon) + ":";
  if (colon != std::string::npos) under_ = Components(root_.substr(colon + 1));
}

std::string NetworkDrive::VolumePath(const std::string& path) const {
  std::string out = volume_;
  for (const std::string& c : under_) out += "\\" + c;
  return Below(out, path);
}

bool NetworkDrive::DrivePath(const std::string& volume_path, std::string* path) const {
  const size_t colon = volume_path.find(':');
  if (colon == std::string::npos ||
      dos::UpperCaseString(volume_path.substr(0, colon + 1)) != dos::UpperCaseString(volume_)) {
    return false;
  }
  std::vector<std::string> parts = Components(volume_path.substr(colon + 1));
  if (parts.size() < under_.size()) return false;
  for (size_t i = 0; i < under_.size(); ++i) {
    if (dos::UpperCaseString(parts[i]) != dos::UpperCaseString(under_[i])) return false;
  }
  std::string out;
  for (size_t i = under_.size(); i < parts.size(); ++i) out += "\\" + parts[i];
  *path = out.empty() ? "\\" : out;
  return true;
}

uint16_t NetworkDrive::Open(const std::string& path, uint8_t mode, Disposition disp,
                            uint8_t attributes, std::unique_ptr<dos::BackendFile>* file) {
  Writer w;
  w.Str(VolumePath(path));
  w.U8(mode & 0x77);
  w.U8(disp == Disposition::kOpenExisting ? 0 : disp == Disposition::kCreateTruncate ? 1 : 2);
  w.U8(attributes);
  uint32_t id = 0;
  uint16_t err = Ask(session_.get(), fsproto::kOpen, w.data(), [&](Reader* r) {
    id = r->U32();
    r->U32();  // the size: the DOS layer asks for it when it needs it
    return true;
  });
  if (err) return err;
  *file = std::make_unique<NetworkFile>(session_, id, write_behind_, VolumePath("\\"));
  return dos::kOk;
}

uint16_t NetworkDrive::FileKey(const std::string& path, std::string* key) {
  Writer w;
  w.Str(VolumePath(path));
  std::string k;
  uint16_t err = Ask(session_.get(), fsproto::kFileKey, w.data(), [&](Reader* r) {
    k = r->Str();
    return true;
  });
  if (err) return err;
  *key = k;
  return dos::kOk;
}

uint16_t NetworkDrive::GetEntry(const std::string& path, dos::DirEntry* entry) {
  Writer w;
  w.Str(VolumePath(path));
  dos::DirEntry e;
  uint16_t err = Ask(session_.get(), fsproto::kGetEntry, w.data(),
                     [&](Reader* r) { return fsproto::DecodeDirEntry(r, &e); });
  if (err) return err;
  *entry = std::move(e);
  return dos::kOk;
}

uint16_t NetworkDrive::GetAllocation(const std::string& path, dos::FileAllocation* out) {
  if (session_->protocol_version() < 2) return dos::kNotSupported;
  Writer w;
  w.Str(VolumePath(path));
  uint32_t blocks = 0, unit = 0;
  const uint16_t err = Ask(session_.get(), fsproto::kGetAllocation, w.data(), [&](Reader* r) {
    blocks = r->U32();
    unit = r->U32();
    return true;
  });
  if (err) return err;
  out->allocated = uint64_t{blocks} * 512;
  out->block = unit;
  return dos::kOk;
}

uint16_t NetworkDrive::ReadAtOnce(const std::string& path, uint32_t most, dos::FileAtOnce* out) {
  if (session_->protocol_version() < 3 || most > fsproto::kMaxIo) return dos::kNotSupported;
  Writer w;
  w.Str(VolumePath(path));
  w.U32(most);
  dos::FileAtOnce at;
  const uint16_t err = Ask(session_.get(), fsproto::kReadAtOnce, w.data(), [&](Reader* r) {
    if ((at.found = r->U16()) != dos::kOk) return true;
    if (!fsproto::DecodeDirEntry(r, &at.entry)) return false;
    at.opened = r->U8() != 0;
    if (!at.opened || (at.open_error = r->U16()) != dos::kOk) return true;
    at.read_error = r->U16();
    at.bytes = r->Bytes();
    return at.bytes.size() <= most;
  });
  if (err) {
    at = dos::FileAtOnce();
    at.found = err;
  }
  *out = std::move(at);
  return dos::kOk;
}

uint16_t NetworkDrive::CreateAtOnce(const std::string& path, uint8_t mode, uint8_t attributes,
                                    uint32_t need, dos::CreatedAtOnce* out,
                                    std::unique_ptr<dos::BackendFile>* file) {
  if (session_->protocol_version() < 3) return dos::kNotSupported;
  Writer w;
  w.Str(VolumePath(path));
  w.U8(mode & 0x77);
  w.U8(attributes);
  w.U32(need);
  w.Str(VolumePath("\\"));  // the free space of the drive, as FreeSpace asks for it
  dos::CreatedAtOnce at;
  uint32_t id = 0;
  const uint16_t err = Ask(session_.get(), fsproto::kCreateAtOnce, w.data(), [&](Reader* r) {
    if ((at.found = r->U16()) == dos::kOk) return fsproto::DecodeDirEntry(r, &at.entry);
    at.asked_free = true;
    if ((at.free_error = r->U16()) == dos::kOk) {
      at.free.available_clusters = r->U32();
      at.free.total_clusters = r->U32();
      at.free.sectors_per_cluster = r->U32();
      at.free.bytes_per_sector = r->U32();
    }
    at.created = r->U8() != 0;
    if (at.created && (at.create_error = r->U16()) == dos::kOk) {
      id = r->U32();
      r->U32();  // the size: the DOS layer asks for it when it needs it
    }
    return true;
  });
  if (err) {
    at = dos::CreatedAtOnce();
    at.found = err;
  } else if (at.created && at.create_error == dos::kOk) {
    *file = std::make_unique<NetworkFile>(session_, id, write_behind_, VolumePath("\\"));
  }
  *out = std::move(at);
  return dos::kOk;
}

uint16_t NetworkDrive::SetAttributes(const std::string& path, uint8_t attributes) {
  Writer w;
  w.Str(VolumePath(path));
  w.U8(attributes);
  return Ask(session_.get(), fsproto::kSetAttributes, w.data());
}

uint16_t NetworkDrive::PathOnly(uint16_t op, const std::string& path) {
  Writer w;
  w.Str(VolumePath(path));
  return Ask(session_.get(), op, w.data());
}

uint16_t NetworkDrive::Delete(const std::string& path) { return PathOnly(fsproto::kDelete, path); }

uint16_t NetworkDrive::Rename(const std::string& from, const std::string& to) {
  Writer w;
  w.Str(VolumePath(from));
  w.Str(VolumePath(to));
  return Ask(session_.get(), fsproto::kRename, w.data());
}

uint16_t NetworkDrive::MakeDirectory(const std::string& path) {
  return PathOnly(fsproto::kMakeDirectory, path);
}

uint16_t NetworkDrive::RemoveDirectory(const std::string& path) {
  return PathOnly(fsproto::kRemoveDirectory, path);
}

uint16_t NetworkDrive::List(const std::string& dir, std::vector<dos::DirEntry>* out) {
  std::vector<dos::DirEntry> list;
  const std::string volume_path = VolumePath(dir);
  for (bool more = true; more;) {
    Writer w;
    w.Str(volume_path);
    w.U32(static_cast<uint32_t>(list.size()));
    size_t before = list.size();
    uint16_t err = Ask(session_.get(), fsproto::kList, w.data(), [&](Reader* r) {
      const uint16_t count = r->U16();
      for (uint16_t i = 0; i < count && !r->failed(); ++i) {
        dos::DirEntry e;
        if (!fsproto::DecodeDirEntry(r, &e)) return false;
        list.push_back(std::move(e));
      }
      more = r->U8() != 0;
      return true;
    });
    if (err) return err;
    // A page that promises more but brings nothing would never end.
    if (more && list.size() == before) {
      session_->Break();
      return dos::kGeneralFailure;
    }
  }
  out->swap(list);
  return dos::kOk;
}

uint16_t NetworkDrive::Resolve(const std::string& path, std::string* stored) {
  Writer w;
  w.Str(VolumePath(path));
  std::string s;
  uint16_t err = Ask(session_.get(), fsproto::kResolve, w.data(), [&](Reader* r) {
    s = r->Str();
    return true;
  });
  if (err) return err;
  std::string drive_path;
  if (!DrivePath(s, &drive_path)) {
    session_->Break();
    return dos::kGeneralFailure;
  }
  *stored = drive_path;
  return dos::kOk;
}

uint16_t NetworkDrive::FreeSpace(dos::DiskFree* out) {
  // The drive's root: the server counts the space limits of its directory.
  Writer w;
  w.Str(VolumePath("\\"));
  dos::DiskFree f;
  uint16_t err = Ask(session_.get(), fsproto::kFreeSpace, w.data(), [&](Reader* r) {
    f.available_clusters = r->U32();
    f.total_clusters = r->U32();
    f.sectors_per_cluster = r->U32();
    f.bytes_per_sector = r->U32();
    return true;
  });
  if (err) return err;
  *out = f;
  return dos::kOk;
}

}  // namespace fsclient
