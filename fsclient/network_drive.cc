#include "fsclient/network_drive.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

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

// A request of a DOS operation; a reply that `decode` cannot read in full
// breaks the connection.
template <typename Decode>
uint16_t Ask(Session* session, uint16_t op, const std::string& payload, Decode decode) {
  std::string reply;
  uint16_t code = session->Call(op, payload, &reply);
  if (code != 0) return DosErrorOf(code);
  Reader r(reply);
  if (!decode(&r) || !r.Done()) {
    session->Break();
    return dos::kGeneralFailure;
  }
  return dos::kOk;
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

dos::DirEntry EntryOf(const fsproto::WireDirEntry& w) {
  dos::DirEntry e;
  e.name = w.name;
  e.attributes = w.attributes;
  e.size = w.size;
  e.date = w.date;
  e.time = w.time;
  return e;
}

// An open file of the server. The position is kept here; every read and
// write names its offset.
class NetworkFile : public dos::BackendFile {
 public:
  NetworkFile(std::shared_ptr<Session> session, uint32_t id)
      : session_(std::move(session)), id_(id) {}
  ~NetworkFile() override {
    if (open_) Close();
  }

  uint16_t Read(void* buf, uint32_t n, uint32_t* got) override {
    char* out = static_cast<char*>(buf);
    uint32_t done = 0;
    uint16_t err = dos::kOk;
    n = static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFull - pos_));
    while (done < n) {
      const uint32_t want = std::min(n - done, fsproto::kMaxIo);
      Writer w;
      w.U32(id_);
      w.U32(pos_ + done);
      w.U32(want);
      uint32_t came = 0;
      err = ReadReply(w.data(), want, out + done, &came);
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
    uint16_t err = dos::kOk;
    while (done < n) {
      const uint32_t chunk = std::min(n - done, fsproto::kMaxIo);
      std::string& request = RequestRoom();
      request.clear();
      Writer head;
      head.U32(id_);
      head.U32(pos_ + done);
      head.U32(chunk);
      request.append(head.data());
      request.append(in + done, chunk);
      uint32_t written = 0;
      err = Ask(session_.get(), fsproto::kWrite, request, [&](Reader* r) {
        written = r->U32();
        return written <= chunk;
      });
      if (err) break;
      done += written;
      if (written < chunk) break;  // the volume is full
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
      uint16_t err = Ask(session_.get(), fsproto::kGetFileSize, w.data(), [&](Reader* r) {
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
    uint16_t err = Ask(session_.get(), fsproto::kGetFileDateTime, w.data(), [&](Reader* r) {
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
    return Ask(session_.get(), fsproto::kSetFileDateTime, w.data());
  }

  uint16_t Flush() override {
    Writer w;
    w.U32(id_);
    return Ask(session_.get(), fsproto::kCommit, w.data());
  }

  uint16_t Close() override {
    open_ = false;
    Writer w;
    w.U32(id_);
    return Ask(session_.get(), fsproto::kClose, w.data());
  }

 private:
  // One read request whose reply (u32 length, bytes) goes straight into
  // `out`; a reply longer than asked for or malformed breaks the connection.
  uint16_t ReadReply(const std::string& request, uint32_t want, char* out, uint32_t* came) {
    std::string& reply = ReplyRoom();
    uint16_t code = session_->Call(fsproto::kRead, request, &reply);
    if (code != 0) return DosErrorOf(code);
    Reader r(std::string_view(reply.data(), std::min<size_t>(reply.size(), 4)));
    const uint32_t length = r.U32();
    if (r.failed() || length > want || reply.size() != 4 + size_t{length}) {
      session_->Break();
      return dos::kGeneralFailure;
    }
    std::memcpy(out, reply.data() + 4, length);
    *came = length;
    return dos::kOk;
  }

  std::shared_ptr<Session> session_;
  uint32_t id_;
  uint32_t pos_ = 0;
  bool open_ = true;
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
  for (const std::string& c : Components(path)) out += "\\" + c;
  return out;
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
  *file = std::make_unique<NetworkFile>(session_, id);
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
  fsproto::WireDirEntry e;
  uint16_t err = Ask(session_.get(), fsproto::kGetEntry, w.data(),
                     [&](Reader* r) { return fsproto::DecodeDirEntry(r, &e); });
  if (err) return err;
  *entry = EntryOf(e);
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
        fsproto::WireDirEntry e;
        if (!fsproto::DecodeDirEntry(r, &e)) return false;
        list.push_back(EntryOf(e));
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
