// The remote operations of the operations table: each builds its request,
// exchanges it and takes its reply items.
#include "requester/operations.h"

#include <cstring>
#include <deque>
#include <string>

#include "dos/bytes.h"
#include "wire/cipher.h"

namespace requester {

namespace {

// Request headers: total length (filled by the exchange), function number,
// then up to 24 bytes of fixed fields.
struct Header {
  uint8_t bytes[6 + 24] = {};
  bytes::Writer w{bytes, sizeof bytes};
  explicit Header(kvrq::OperationSlot slot) : Header(kvrq::Number(slot)) {}
  explicit Header(kvrq::SpecialRequest request) : Header(kvrq::Number(request)) {}
  Fragment fragment() const { return Fragment{static_cast<uint32_t>(w.position()), bytes}; }

 private:
  explicit Header(uint16_t function) {
    w.WriteU32LE(0);
    w.WriteU16LE(function);
  }
};

const uint8_t kNoList[4] = {0, 0, 0, 0};

// The bytes a list is sent as: list size + 2 from its first byte, or 4 zero
// bytes when absent. False when the list's size word exceeds its block.
bool ListFragment(const uint8_t* list, Fragment* f) {
  if (!list) {
    *f = Fragment{sizeof kNoList, kNoList};
    return true;
  }
  uint16_t capacity = BlockSize(list);
  uint32_t size = static_cast<uint32_t>(list[2] | list[3] << 8) + 2;
  if (capacity < 4 || size > capacity) return false;
  *f = Fragment{size, list};
  return true;
}

uint32_t U32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

int32_t Call(ConnectionRecord* r, const Fragment* f, size_t nf, ReplyItem* items = nullptr,
             size_t ni = 0) {
  return GetServices().exchange(r, f, nf, items, ni);
}

// --- the operations, by slot ------------------------------------------------

int32_t LogIn(ConnectionRecord* r, void* p) {
  auto* a = static_cast<LogInArgs*>(p);
  if (!a->password) return requester::kTxInvalidParameter;
  const char* target = a->target ? a->target : "";
  const char* user = a->user ? a->user : "";
  size_t t = std::strlen(target) + 1, u = std::strlen(user) + 1;
  if (t > 0xFFFF || u > 0xFFFF) return requester::kTxInvalidParameter;

  // The key first; without one the password is not sent at all.
  Header key_request(kvrq::SpecialRequest::kPasswordKey);
  Fragment kf = key_request.fragment();
  uint8_t key[cipher::kKeySize];
  ReplyItem key_item{static_cast<int32_t>(sizeof key), key, 0, 0};
  if (Call(r, &kf, 1, &key_item, 1) != requester::kTxOk) return requester::kTxCannotEncrypt;

  uint8_t block[cipher::kMaxEncrypted];
  size_t block_len = GetServices().encrypt_password(key, a->password, block);
  if (block_len == 0) return requester::kTxCannotEncrypt;

  Header h(kvrq::OperationSlot::kLogIn);
  h.w.WriteU16LE(static_cast<uint16_t>(t));
  uint8_t ulen[2] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)};
  Fragment f[] = {h.fragment(),
                  {static_cast<uint32_t>(t), target},
                  {2, ulen},
                  {static_cast<uint32_t>(u), user},
                  {static_cast<uint32_t>(block_len), block}};
  int32_t rc = Call(r, f, 5);
  std::memset(block, 0, sizeof block);
  return rc;
}

int32_t LogOut(ConnectionRecord* r, void*) {
  Header h(kvrq::OperationSlot::kLogOut);
  Fragment f = h.fragment();
  return Call(r, &f, 1);
}

int32_t ScanBegin(ConnectionRecord* r, void* p) {
  auto* a = static_cast<ScanBeginArgs*>(p);
  Header h(kvrq::OperationSlot::kScanBegin);
  h.w.WriteU16LE(a->scan_information ? 1 : 0);
  Fragment f[4] = {h.fragment()};
  if (!ListFragment(a->resource_names, &f[1]) || !ListFragment(a->scan_control, &f[2]) ||
      !ListFragment(a->selection_list, &f[3]))
    return requester::kTxInvalidParameter;
  uint8_t seq[4];
  ReplyItem items[3] = {{4, seq, 0, 0}};
  size_t n = 1;
  if (a->scan_information) items[n++] = ReplyItem{kItemBlock, *a->scan_information, 0, 0};
  items[n++] = ReplyItem{kItemBlock, *a->data_set_names, 0, 0};
  int32_t rc = Call(r, f, 4, items, n);
  // Blocks may have been replaced even when a later item failed.
  if (a->scan_information) *a->scan_information = items[1].buffer;
  *a->data_set_names = items[n - 1].buffer;
  if (rc == requester::kTxOk) *a->sequence = U32(seq);
  return rc;
}

// Slot 3's request and the reading of its reply, apart, so that a batch can
// send the request behind others.
int32_t SendScanNext(ConnectionRecord* r, const ScanNextArgs& a, bool more) {
  Header h(kvrq::OperationSlot::kScanNext);
  h.w.WriteU32LE(*a.sequence);
  h.w.WriteU16LE(a.scan_information ? 1 : 0);
  Fragment f = h.fragment();
  return GetServices().send(r, &f, 1, more);
}

int32_t ReadScanNextReply(ConnectionRecord* r, const ScanNextArgs& a) {
  uint8_t seq[4];
  ReplyItem items[3] = {{4, seq, 0, 0}};
  size_t n = 1;
  if (a.scan_information) items[n++] = ReplyItem{kItemBlock, *a.scan_information, 0, 0};
  items[n++] = ReplyItem{kItemBlock, *a.data_set_names, 0, 0};
  int32_t rc = ReadReply(r, items, n);
  if (a.scan_information) *a.scan_information = items[1].buffer;
  *a.data_set_names = items[n - 1].buffer;
  if (rc == requester::kTxOk) *a.sequence = U32(seq);
  return rc;
}

int32_t ScanNext(ConnectionRecord* r, void* p) {
  auto* a = static_cast<ScanNextArgs*>(p);
  if (int32_t rc = SendScanNext(r, *a, false); rc != requester::kTxOk) return rc;
  return ReadScanNextReply(r, *a);
}

int32_t OpenForBackup(ConnectionRecord* r, void* p) {
  auto* a = static_cast<OpenBackupArgs*>(p);
  Header h(kvrq::OperationSlot::kOpenForBackup);
  h.w.WriteU32LE(a->sequence);
  h.w.WriteU32LE(a->open_mode);
  Fragment f = h.fragment();
  uint8_t handle[4];
  ReplyItem item{4, handle, 0, 0};
  int32_t rc = Call(r, &f, 1, &item, 1);
  if (rc == requester::kTxOk) *a->data_set = U32(handle);
  return rc;
}

int32_t OpenForRestore(ConnectionRecord* r, void* p) {
  auto* a = static_cast<OpenRestoreArgs*>(p);
  Header h(kvrq::OperationSlot::kOpenForRestore);
  h.w.WriteU32LE(a->open_mode);
  h.w.WriteU32LE(a->parent);
  Fragment f[2] = {h.fragment()};
  if (!ListFragment(a->data_set_names, &f[1])) return requester::kTxInvalidParameter;
  uint8_t handle[4];
  ReplyItem item{4, handle, 0, 0};
  int32_t rc = Call(r, f, 2, &item, 1);
  if (rc == requester::kTxOk) *a->data_set = U32(handle);
  return rc;
}

int32_t Read(ConnectionRecord* r, void* p) {
  auto* a = static_cast<ReadArgs*>(p);
  *a->got = 0;
  uint32_t total = 0, left = a->wanted;
  uint8_t* pos = a->buffer;
  while (left > 0) {
    uint32_t n = left < r->max_transfer ? left : r->max_transfer;
    Header h(kvrq::OperationSlot::kRead);
    h.w.WriteU32LE(a->data_set);
    h.w.WriteU32LE(n);
    Fragment f = h.fragment();
    uint8_t count[4];
    ReplyItem item{4, count, 0, 0};
    int32_t rc = Call(r, &f, 1, &item, 1);
    if (rc != requester::kTxOk) return rc;
    uint32_t got = U32(count);
    // More than asked for would not fit the caller's buffer.
    if (got > n) return requester::kTxTransportFailure;
    Header release(kvrq::SpecialRequest::kReleaseReadData);
    Fragment rf = release.fragment();
    rc = Call(r, &rf, 1);
    if (rc != requester::kTxOk) return rc;
    if (got && GetServices().receive(r, pos, got) != requester::kTxOk)
      return requester::kTxTransportFailure;
    total += got;
    if (total == a->wanted || got < n) break;
    left -= got;
    pos += n;
  }
  *a->got = total;
  return requester::kTxOk;
}

int32_t Write(ConnectionRecord* r, void* p) {
  auto* a = static_cast<WriteArgs*>(p);
  uint32_t done = 0;
  const uint8_t* pos = a->buffer;
  do {
    uint32_t left = a->count - done;
    uint32_t n = left < r->max_transfer ? left : r->max_transfer;
    Header data(kvrq::SpecialRequest::kWriteData);
    Fragment f[2] = {data.fragment(), {n, pos}};
    int32_t rc = Call(r, f, 2);
    if (rc != requester::kTxOk) return rc;
    Header h(kvrq::OperationSlot::kWrite);
    h.w.WriteU32LE(a->data_set);
    h.w.WriteU32LE(n);
    Fragment wf = h.fragment();
    rc = Call(r, &wf, 1);
    if (rc != requester::kTxOk) return rc;
    done += n;
    pos += n;
  } while (done < a->count);
  return requester::kTxOk;
}

int32_t CodeText(ConnectionRecord* r, void* p) {
  auto* a = static_cast<CodeTextArgs*>(p);
  Header h(kvrq::OperationSlot::kCodeText);
  h.w.WriteU32LE(static_cast<uint32_t>(a->code));
  Fragment f = h.fragment();
  // The text is cut to fit the buffer with its NUL.
  ReplyItem item{kItemCount16, reinterpret_cast<uint8_t*>(a->text),
                 static_cast<uint32_t>(requester::kDescribeTextSize - 1), 0};
  int32_t rc = Call(r, &f, 1, &item, 1);
  a->text[rc == requester::kTxOk ? item.count : 0] = '\0';
  return rc;
}

int32_t ParseName(ConnectionRecord* r, void* p) {
  auto* a = static_cast<ParseNameArgs*>(p);
  size_t len = std::strlen(a->name) + 1;
  if (len > 0xFFFF) return requester::kTxInvalidParameter;
  Header h(kvrq::OperationSlot::kParseName);
  h.w.WriteU32LE(a->name_space_type);
  Fragment f[2] = {h.fragment(), {static_cast<uint32_t>(len), a->name}};
  ReplyItem items[2] = {{kItemValues, *a->first_positions, 0, 0},
                        {kItemValues, *a->second_positions, 0, 0}};
  int32_t rc = Call(r, f, 2, items, 2);
  *a->first_positions = items[0].buffer;
  *a->second_positions = items[1].buffer;
  if (rc == requester::kTxOk) *a->count = static_cast<uint16_t>(items[0].count);
  return rc;
}

int32_t NameSpaceInfo(ConnectionRecord* r, void* p) {
  auto* a = static_cast<NameSpaceInfoArgs*>(p);
  Header h(kvrq::OperationSlot::kNameSpaceInfo);
  h.w.WriteU32LE(a->name_space_type);
  Fragment f = h.fragment();
  uint8_t reverse[2];
  ReplyItem items[3] = {{2, reverse, 0, 0},
                        {kItemText, *a->first_separator, 0, 0},
                        {kItemText, *a->second_separator, 0, 0}};
  int32_t rc = Call(r, &f, 1, items, 3);
  *a->first_separator = items[1].buffer;
  *a->second_separator = items[2].buffer;
  if (rc == requester::kTxOk) {
    *a->reverse = static_cast<uint16_t>(reverse[0] | reverse[1] << 8);
  } else {
    for (uint8_t* block : {*a->first_separator, *a->second_separator})
      if (block && BlockSize(block) > 2) block[2] = 0;
  }
  return rc;
}

int32_t SendClose(ConnectionRecord* r, uint32_t data_set, bool more) {
  Header h(kvrq::OperationSlot::kClose);
  h.w.WriteU32LE(data_set);
  Fragment f = h.fragment();
  return GetServices().send(r, &f, 1, more);
}

int32_t Close(ConnectionRecord* r, void* p) {
  auto* a = static_cast<CloseArgs*>(p);
  if (int32_t rc = SendClose(r, a->data_set, false); rc != requester::kTxOk) return rc;
  return ReadReply(r, nullptr, 0);
}

int32_t RedirectAddress(ConnectionRecord* r, void* p) {
  auto* a = static_cast<RedirectArgs*>(p);
  Header h(kvrq::OperationSlot::kRedirectAddress);
  Fragment f = h.fragment();
  uint8_t type[4];
  ReplyItem items[2] = {{4, type, 0, 0}, {kItemCount16, nullptr, 0, 0}};
  int32_t rc = Call(r, &f, 1, items, 2);
  if (rc != requester::kTxOk) {
    if (items[1].buffer) GetServices().release(items[1].buffer);
    return rc;
  }
  *a->transport_type = U32(type);
  *a->address = items[1].buffer;
  *a->address_length = items[1].count;
  return requester::kTxOk;
}

// Slots of TSA operations this system does not call.
int32_t Unsupported(ConnectionRecord*, void*) { return requester::kTxNotSupported; }

OperationEntry g_table[kOperationRoom + 1];
bool g_filled = false;

void Fill() {
  for (int i = 0; i <= kOperationRoom; ++i) g_table[i] = OperationEntry();
  for (int i = 0; i < kOperationSlots; ++i) g_table[i] = OperationEntry{Unsupported, i};
  struct {
    kvrq::OperationSlot slot;
    RemoteOperation op;
  } const known[] = {
      {kvrq::OperationSlot::kLogIn, LogIn},
      {kvrq::OperationSlot::kLogOut, LogOut},
      {kvrq::OperationSlot::kScanBegin, ScanBegin},
      {kvrq::OperationSlot::kScanNext, ScanNext},
      {kvrq::OperationSlot::kOpenForBackup, OpenForBackup},
      {kvrq::OperationSlot::kOpenForRestore, OpenForRestore},
      {kvrq::OperationSlot::kRead, Read},
      {kvrq::OperationSlot::kWrite, Write},
      {kvrq::OperationSlot::kCodeText, CodeText},
      {kvrq::OperationSlot::kParseName, ParseName},
      {kvrq::OperationSlot::kNameSpaceInfo, NameSpaceInfo},
      {kvrq::OperationSlot::kClose, Close},
      {kvrq::OperationSlot::kRedirectAddress, RedirectAddress},
  };
  for (const auto& k : known) g_table[kvrq::Number(k.slot)].operation = k.op;
  g_filled = true;
}

}  // namespace

int32_t Attach(ConnectionRecord* record, const char* service) {
  size_t len = std::strlen(service) + 1;
  if (len > 0xFFFF) return requester::kTxInvalidParameter;
  Header h(kvrq::SpecialRequest::kAttach);
  Fragment f[2] = {h.fragment(), {static_cast<uint32_t>(len), service}};
  uint8_t size[4];
  ReplyItem item{4, size, 0, 0};
  int32_t rc = Call(record, f, 2, &item, 1);
  if (rc != requester::kTxOk) return rc;
  record->max_transfer = U32(size);
  return requester::kTxOk;
}

const OperationEntry* OperationsTable() {
  if (!g_filled) Fill();
  return g_table;
}

OperationEntry* MutableOperationForTesting(int slot) {
  if (!g_filled) Fill();
  return slot >= 0 && slot <= kOperationRoom ? &g_table[slot] : nullptr;
}

void RefillOperationsForTesting() { Fill(); }

namespace {

int32_t SendRead(ConnectionRecord* r, uint32_t data_set, uint32_t n, bool more) {
  Header h(kvrq::OperationSlot::kRead);
  h.w.WriteU32LE(data_set);
  h.w.WriteU32LE(n);
  Fragment f = h.fragment();
  return GetServices().send(r, &f, 1, more);
}

int32_t SendRelease(ConnectionRecord* r, bool more) {
  Header h(kvrq::SpecialRequest::kReleaseReadData);
  Fragment f = h.fragment();
  return GetServices().send(r, &f, 1, more);
}

// The reply of a read step: its code, and on success the count it announces.
int32_t ReadStepReply(ConnectionRecord* r, uint32_t* count) {
  uint8_t bytes[4];
  ReplyItem item{4, bytes, 0, 0};
  const int32_t rc = ReadReply(r, &item, 1);
  if (rc == requester::kTxOk) *count = U32(bytes);
  return rc;
}

// Whether `slot` is selectable on the connection and served by `op`, the
// operation the batch stands in for.
bool Served(uint32_t connection, kvrq::OperationSlot slot, RemoteOperation op) {
  ConnectionRecord* r = nullptr;
  return SelectOperation(connection, slot, &r) == requester::kTxOk && r->current->operation == op;
}

// The same round made of the single calls.
BackupRound RoundOfSingleCalls(uint32_t connection, uint32_t* data_set, uint32_t chunk,
                               uint8_t* buffer, ChunkTaker take, void* context,
                               uint32_t* sequence, uint8_t** scan_information,
                               uint8_t** data_set_names) {
  BackupRound out;
  for (;;) {
    uint32_t got = 0;
    const int32_t rc = TXSMTSReadDataSet(connection, *data_set, chunk, &got, buffer);
    if (rc != requester::kTxOk) {
      if (rc != requester::kTsaNoMoreData) out.read = rc;
      break;
    }
    if (!take(context, buffer, got)) {
      out.taken = false;
      break;
    }
    if (got != chunk) break;
  }
  out.close = TXSMTSCloseDataSet(connection, data_set);
  out.scan = TXSMTSScanNextDataSet(connection, sequence, scan_information, data_set_names);
  return out;
}

}  // namespace

BackupRound ReadCloseAndScanNext(uint32_t connection, uint32_t* data_set, uint32_t chunk,
                                 uint8_t* buffer, ChunkTaker take, void* context,
                                 uint32_t* sequence, uint8_t** scan_information,
                                 uint8_t** data_set_names) {
  Initialise();
  if (!data_set || !sequence || !data_set_names || !take || !buffer || chunk == 0) {
    BackupRound out;
    out.read = out.close = out.scan = requester::kTxInvalidParameter;
    return out;
  }
  ConnectionRecord* r = FindRecord(connection);
  // Batched only where the three operations are this library's own; the
  // single calls give the same results otherwise.
  if (!r || !Served(connection, kvrq::OperationSlot::kRead, Read) ||
      !Served(connection, kvrq::OperationSlot::kClose, Close) ||
      !Served(connection, kvrq::OperationSlot::kScanNext, ScanNext))
    return RoundOfSingleCalls(connection, data_set, chunk, buffer, take, context, sequence,
                              scan_information, data_set_names);

  BackupRound out;
  const uint32_t handle = *data_set;
  *data_set = 0;
  const ScanNextArgs scan{sequence, scan_information, data_set_names};
  const uint32_t step_max = r->max_transfer;
  auto step = [&](uint32_t left) { return left < step_max ? left : step_max; };
  // The close and the scan, behind whatever is gathered.
  auto send_close_and_scan = [&] {
    int32_t rc = SendClose(r, handle, true);
    if (rc == requester::kTxOk) rc = SendScanNext(r, scan, false);
    if (rc != requester::kTxOk) r->gathered = 0;
    return rc;
  };

  bool tail_sent = false;  // the close and the scan are out
  // A complete chunk is handed over once the requests after it are out, so
  // that the TSA works on them while the chunk is taken.
  bool chunk_waiting = false;
  uint32_t waiting_bytes = 0;
  auto take_waiting = [&] {
    if (!chunk_waiting) return true;
    chunk_waiting = false;
    if (take(context, buffer, waiting_bytes)) return true;
    out.taken = false;
    return false;
  };
  uint32_t in_chunk = 0;
  uint32_t n = step(chunk);
  uint32_t a = 0;
  int32_t rc = SendRead(r, handle, n, false);
  if (rc != requester::kTxOk) {
    out.read = rc;
  } else {
    rc = ReadStepReply(r, &a);
    for (;;) {
      if (rc != requester::kTxOk) {
        if (rc != requester::kTsaNoMoreData) out.read = rc;
        break;
      }
      // More than asked for would not fit the caller's buffer.
      if (a > n) {
        out.read = requester::kTxTransportFailure;
        break;
      }
      const bool chunk_done = a < n || in_chunk + a == chunk;
      // A full step is followed by the next: of this chunk, or the next
      // chunk's first when this one is complete.
      const bool more = a == n;
      const uint32_t next = chunk_done ? step(chunk) : step(chunk - in_chunk - a);
      rc = SendRelease(r, true);
      if (rc == requester::kTxOk) {
        if (more) {
          rc = SendRead(r, handle, next, false);
        } else {
          rc = send_close_and_scan();
          tail_sent = rc == requester::kTxOk;
        }
      }
      if (rc != requester::kTxOk) {
        r->gathered = 0;
        out.read = rc;
        break;
      }
      // This step's release and data, then the reply of the read behind it.
      const bool taken = take_waiting();
      rc = ReadReply(r, nullptr, 0);
      if (rc == requester::kTxOk && a != 0 &&
          GetServices().receive(r, buffer + in_chunk, a) != requester::kTxOk)
        rc = requester::kTxTransportFailure;
      uint32_t next_a = 0;
      const int32_t next_rc = more ? ReadStepReply(r, &next_a) : requester::kTxOk;
      if (!taken) break;
      if (rc != requester::kTxOk) {
        out.read = rc;
        break;
      }
      in_chunk += a;
      if (chunk_done) {
        chunk_waiting = true;
        waiting_bytes = in_chunk;
        in_chunk = 0;
      }
      if (!more) break;
      a = next_a;
      rc = next_rc;
      n = next;
    }
  }
  take_waiting();
  if (!tail_sent) {
    rc = send_close_and_scan();
    if (rc != requester::kTxOk) {
      out.close = out.scan = rc;
      return out;
    }
  }
  out.close = ReadReply(r, nullptr, 0);
  out.scan = ReadScanNextReply(r, scan);
  return out;
}


// --- protocol version 2: the backup of several data sets --------------------------

// One data set of a reply to kBackupDataSets, as it came.
struct BackupEntry {
  int32_t open = requester::kTxOk;
  uint32_t handle = 0;
  uint64_t size = 0;
  bool whole = false;  // read and closed by the KVRQ; else left open for reading
  int32_t read = requester::kTxOk;
  std::string data;
  int32_t close = requester::kTxOk;
  bool scanned = false;  // the scan step's result is there
  int32_t scan = requester::kTxOk;
  uint32_t sequence = 0;
  ReplyItem information{kItemBlock, nullptr, 0, 0};  // library blocks, owned
  ReplyItem names{kItemBlock, nullptr, 0, 0};
};

struct BackupAhead {
  // What the request was made for; a call for another scan or with other
  // settings does not take these.
  uint32_t sequence = 0;
  uint32_t open_mode = 0;
  uint32_t chunk = 0;
  bool want_information = false;
  std::deque<BackupEntry> entries;

  ~BackupAhead() {
    for (BackupEntry& e : entries) {
      if (e.information.buffer) GetServices().release(e.information.buffer);
      if (e.names.buffer) GetServices().release(e.names.buffer);
    }
  }
};

void DropBackupAhead(ConnectionRecord* record) {
  delete record->ahead;
  record->ahead = nullptr;
}

namespace {

// Data sets the capture asks for at once, the largest one that comes whole
// (16 chunks of a capture), and the steps of one read of several.
constexpr uint16_t kBackupEntriesWanted = 512;
constexpr uint32_t kWholeChunks = 16;
constexpr uint32_t kStepsPerRead = 8;
// Reads of several steps out at a time on a data set left open.
constexpr int kReadsInFlight = 2;

int32_t ReceiveU32(ConnectionRecord* r, uint32_t* v) {
  uint8_t b[4];
  if (GetServices().receive(r, b, 4) != requester::kTxOk) return requester::kTxTransportFailure;
  *v = U32(b);
  return requester::kTxOk;
}

int32_t ReceiveCode(ConnectionRecord* r, int32_t* code) {
  uint32_t v = 0;
  const int32_t rc = ReceiveU32(r, &v);
  *code = static_cast<int32_t>(v);
  return rc;
}

// Reads and drops n bytes.
int32_t Skip(ConnectionRecord* r, uint32_t n) {
  uint8_t scratch[4096];
  while (n > 0) {
    const uint32_t step = n < sizeof scratch ? n : sizeof scratch;
    if (GetServices().receive(r, scratch, step) != requester::kTxOk)
      return requester::kTxTransportFailure;
    n -= step;
  }
  return requester::kTxOk;
}

// Asks the KVRQ for version 2 once; the version it took.
uint32_t ProtocolVersionOf(ConnectionRecord* r) {
  if (r->protocol_version != 0) return r->protocol_version;
  Header h(kvrq::SpecialRequest::kProtocolVersion);
  h.w.WriteU32LE(kvrq::kProtocolVersion2);
  Fragment f = h.fragment();
  uint8_t taken[4];
  ReplyItem item{4, taken, 0, 0};
  const int32_t rc = Call(r, &f, 1, &item, 1);
  r->protocol_version = rc == requester::kTxOk && U32(taken) >= kvrq::kProtocolVersion2
                            ? kvrq::kProtocolVersion2
                            : kvrq::kProtocolVersion1;
  return r->protocol_version;
}

// Reads one data set of a kBackupDataSets reply into *e; false on a
// transport failure.
bool ReceiveBackupEntry(ConnectionRecord* r, bool want_information, uint32_t whole,
                        BackupEntry* e) {
  if (ReceiveCode(r, &e->open) != requester::kTxOk) return false;
  if (e->open == requester::kTxOk) {
    if (ReceiveU32(r, &e->handle) != requester::kTxOk) return false;
    if (e->handle != 0) {
      uint8_t b[9];
      if (GetServices().receive(r, b, 9) != requester::kTxOk) return false;
      e->size = U32(b) | static_cast<uint64_t>(U32(b + 4)) << 32;
      e->whole = b[8] != 0;
      if (!e->whole) return true;  // left open: the reply ends with it
      uint32_t n = 0;
      // No more than the whole data set, and no more than was asked for.
      if (ReceiveCode(r, &e->read) != requester::kTxOk || ReceiveU32(r, &n) != requester::kTxOk ||
          n > e->size || n > whole)
        return false;
      e->data.resize(n);
      if (n && GetServices().receive(r, reinterpret_cast<uint8_t*>(e->data.data()), n) !=
                   requester::kTxOk)
        return false;
      if (ReceiveCode(r, &e->close) != requester::kTxOk) return false;
    }
  }
  e->scanned = true;
  if (ReceiveCode(r, &e->scan) != requester::kTxOk) return false;
  if (e->scan != requester::kTxOk) return true;
  uint8_t seq[4];
  ReplyItem items[3] = {{4, seq, 0, 0}};
  size_t n = 1;
  if (want_information) items[n++] = ReplyItem{kItemBlock, nullptr, 0, 0};
  items[n++] = ReplyItem{kItemBlock, nullptr, 0, 0};
  const int32_t rc = ReadItems(r, items, n);
  if (want_information) e->information = items[1];
  e->names = items[n - 1];
  if (rc != requester::kTxOk) return false;
  e->sequence = U32(seq);
  return true;
}

// Sends kBackupDataSets for the scan's current data set on and reads the
// reply into a->entries. The reply's code, or -65540.
int32_t RequestBackupEntries(ConnectionRecord* r, BackupAhead* a) {
  Header h(kvrq::SpecialRequest::kBackupDataSets);
  h.w.WriteU32LE(a->sequence);
  h.w.WriteU16LE(a->want_information ? 1 : 0);
  h.w.WriteU32LE(a->open_mode);
  h.w.WriteU32LE(a->chunk);
  h.w.WriteU32LE(a->chunk * kWholeChunks);
  h.w.WriteU16LE(kBackupEntriesWanted);
  Fragment f = h.fragment();
  uint8_t count[2];
  ReplyItem item{2, count, 0, 0};
  const int32_t rc = Call(r, &f, 1, &item, 1);
  if (rc != requester::kTxOk) return rc;
  const uint16_t n = static_cast<uint16_t>(count[0] | count[1] << 8);
  if (n > kBackupEntriesWanted) return requester::kTxTransportFailure;
  for (uint16_t i = 0; i < n; ++i) {
    a->entries.emplace_back();
    BackupEntry& e = a->entries.back();
    if (!ReceiveBackupEntry(r, a->want_information, a->chunk * kWholeChunks, &e))
      return requester::kTxTransportFailure;
    // Only the last data set of a reply may end it early.
    if ((!e.scanned || e.scan != requester::kTxOk) && i + 1 != n)
      return requester::kTxTransportFailure;
  }
  return n == 0 ? requester::kTxTransportFailure : requester::kTxOk;
}

// Gives the caller the block the reply brought, as ReadItem would have
// filled it: the caller's block when it has room, else the new one.
void HandOver(ReplyItem* item, uint8_t** caller) {
  if (!item->buffer) return;  // a count of 0 leaves the caller's block
  const uint32_t n = item->count;
  if (*caller && BlockSize(*caller) >= 2 && BlockSize(*caller) - 2u >= n) {
    std::memcpy(*caller + 2, item->buffer + 2, n);
    GetServices().release(item->buffer);
  } else {
    if (*caller) GetServices().release(*caller);
    *caller = item->buffer;
  }
  item->buffer = nullptr;
}

int32_t SendReadSteps(ConnectionRecord* r, uint32_t handle, uint32_t step, uint32_t steps) {
  Header h(kvrq::SpecialRequest::kReadSteps);
  h.w.WriteU32LE(handle);
  h.w.WriteU32LE(step);
  h.w.WriteU32LE(steps);
  Fragment f = h.fragment();
  return GetServices().send(r, &f, 1, false);
}

// Reads a data set the KVRQ left open, `size` bytes long, in reads of
// several steps of `chunk` bytes with kReadsInFlight of them out, handing
// each chunk to `take`; then closes it and steps the scan on.
void ReadOpenDataSet(ConnectionRecord* r, uint32_t handle, uint64_t size, uint32_t chunk,
                     uint8_t* buffer, ChunkTaker take, void* context, const ScanNextArgs& scan,
                     BackupRound* out) {
  // The steps the single calls take: the full ones and the one that finds
  // the end (short, or answered kTsaNoMoreData).
  const uint64_t steps = size / chunk + 1;
  uint64_t steps_sent = 0;
  std::deque<uint32_t> in_flight;  // steps of each read out, oldest first
  bool ended = false;              // a reply showed the data set's end or a failure
  bool taking = true;
  bool broken = false;  // the transport failed
  auto send_one = [&](uint32_t n) {
    if (SendReadSteps(r, handle, chunk, n) != requester::kTxOk) return false;
    in_flight.push_back(n);
    steps_sent += n;
    return true;
  };
  while (!broken) {
    // The next read goes out before this one's data are taken, so that the
    // KVRQ reads while the chunks are taken.
    while (!ended && static_cast<int>(in_flight.size()) < kReadsInFlight) {
      // Past the steps the size foretells only while no end has shown.
      uint64_t left = steps > steps_sent ? steps - steps_sent : 0;
      if (left == 0) {
        if (!in_flight.empty()) break;
        left = kStepsPerRead;
      }
      if (!send_one(static_cast<uint32_t>(left < kStepsPerRead ? left : kStepsPerRead))) {
        broken = true;
        break;
      }
    }
    if (broken || in_flight.empty()) break;
    const uint32_t asked = in_flight.front();
    in_flight.pop_front();
    int32_t rc = ReadReply(r, nullptr, 0);
    int32_t end_code = requester::kTxOk;
    uint32_t n = 0;
    if (rc == requester::kTxOk &&
        (ReceiveCode(r, &end_code) != requester::kTxOk || ReceiveU32(r, &n) != requester::kTxOk ||
         n > static_cast<uint64_t>(asked) * chunk)) {
      broken = true;
      break;
    }
    if (ended) {  // a read sent ahead of the end: its data stay unused
      if (rc == requester::kTxOk && Skip(r, n) != requester::kTxOk) broken = true;
      continue;
    }
    if (rc != requester::kTxOk) {
      if (rc == requester::kTxTransportFailure) broken = true;
      out->read = rc;
      ended = true;
      continue;
    }
    for (uint32_t at = 0; at < n;) {
      const uint32_t piece = n - at < chunk ? n - at : chunk;
      if (!taking) {
        if (Skip(r, piece) != requester::kTxOk) broken = true;
      } else if (GetServices().receive(r, buffer, piece) != requester::kTxOk) {
        broken = true;
      } else if (!take(context, buffer, piece)) {
        taking = false;
        out->taken = false;
      }
      if (broken) break;
      at += piece;
    }
    if (broken) break;
    if (!taking) {
      ended = true;
    } else if (end_code != requester::kTxOk || n < static_cast<uint64_t>(asked) * chunk) {
      if (end_code != requester::kTsaNoMoreData) out->read = end_code;
      ended = true;
    }
  }
  if (broken) {
    r->gathered = 0;
    if (out->taken && out->read == requester::kTxOk) out->read = requester::kTxTransportFailure;
    out->close = out->scan = requester::kTxTransportFailure;
    return;
  }
  int32_t rc = SendClose(r, handle, true);
  if (rc == requester::kTxOk) rc = SendScanNext(r, scan, false);
  if (rc != requester::kTxOk) {
    r->gathered = 0;
    out->close = out->scan = rc;
    return;
  }
  out->close = ReadReply(r, nullptr, 0);
  out->scan = ReadScanNextReply(r, scan);
}

// Whether the backup's slots are this library's own on the connection.
bool OwnBackupOperations(uint32_t connection) {
  return Served(connection, kvrq::OperationSlot::kOpenForBackup, OpenForBackup) &&
         Served(connection, kvrq::OperationSlot::kRead, Read) &&
         Served(connection, kvrq::OperationSlot::kClose, Close) &&
         Served(connection, kvrq::OperationSlot::kScanNext, ScanNext);
}

}  // namespace

bool BacksUpSeveralAtOnce(uint32_t connection) {
  Initialise();
  ConnectionRecord* r = FindRecord(connection);
  if (!r || !OwnBackupOperations(connection)) return false;
  return ProtocolVersionOf(r) >= kvrq::kProtocolVersion2;
}

BackupRound BackUpDataSetAndScanNext(uint32_t connection, uint32_t* sequence, uint32_t open_mode,
                                     uint32_t chunk, uint8_t* buffer, ChunkTaker take,
                                     void* context, uint8_t** scan_information,
                                     uint8_t** data_set_names) {
  Initialise();
  BackupRound out;
  if (!sequence || !data_set_names || !take || !buffer || chunk == 0) {
    out.open = out.read = out.close = out.scan = requester::kTxInvalidParameter;
    return out;
  }
  ConnectionRecord* r = FindRecord(connection);
  if (!r || chunk > r->max_transfer || r->protocol_version < kvrq::kProtocolVersion2 ||
      !OwnBackupOperations(connection)) {
    // The single calls.
    out.open = TXSMTSOpenDataSetForBackup(connection, *sequence, open_mode, &out.data_set);
    if (out.open == requester::kTxOk && out.data_set != 0) {
      uint32_t data_set = out.data_set;
      const BackupRound round = ReadCloseAndScanNext(connection, &data_set, chunk, buffer, take,
                                                     context, sequence, scan_information,
                                                     data_set_names);
      out.read = round.read;
      out.taken = round.taken;
      out.close = round.close;
      out.scan = round.scan;
    } else {
      out.scan = TXSMTSScanNextDataSet(connection, sequence, scan_information, data_set_names);
    }
    return out;
  }

  BackupAhead* a = r->ahead;
  if (a && (a->sequence != *sequence || a->open_mode != open_mode || a->chunk != chunk ||
            a->want_information != (scan_information != nullptr))) {
    EndBackupOfSeveral(connection);
    a = nullptr;
  }
  if (!a || a->entries.empty()) {
    if (!a) a = r->ahead = new BackupAhead;
    a->sequence = *sequence;
    a->open_mode = open_mode;
    a->chunk = chunk;
    a->want_information = scan_information != nullptr;
    const int32_t rc = RequestBackupEntries(r, a);
    if (rc != requester::kTxOk) {
      // Nothing of the reply can be trusted; the scan is to end here.
      DropBackupAhead(r);
      out.open = out.scan = rc;
      return out;
    }
  }

  BackupEntry e = std::move(a->entries.front());
  a->entries.pop_front();
  out.open = e.open;
  if (e.open == requester::kTxOk) {
    out.data_set = e.handle;
    if (e.handle != 0 && !e.whole) {
      const ScanNextArgs scan{sequence, scan_information, data_set_names};
      ReadOpenDataSet(r, e.handle, e.size, chunk, buffer, take, context, scan, &out);
      if (r->ahead) r->ahead->sequence = *sequence;
      return out;
    }
    if (e.handle != 0) {
      // The chunks the single reads give: full ones, the last one shorter.
      const size_t n = e.data.size();
      for (size_t at = 0; at < n && out.taken; at += chunk) {
        const size_t piece = n - at < chunk ? n - at : chunk;
        std::memcpy(buffer, e.data.data() + at, piece);
        if (!take(context, buffer, static_cast<uint32_t>(piece))) out.taken = false;
      }
      // A refused chunk stops the single reads before the read that failed.
      if (out.taken && e.read != requester::kTsaNoMoreData) out.read = e.read;
      out.close = e.close;
    }
  }
  out.scan = e.scan;
  if (e.scan == requester::kTxOk) {
    *sequence = e.sequence;
    a->sequence = e.sequence;
    if (scan_information) HandOver(&e.information, scan_information);
    HandOver(&e.names, data_set_names);
  }
  if (e.information.buffer) GetServices().release(e.information.buffer);
  if (e.names.buffer) GetServices().release(e.names.buffer);
  return out;
}

void EndBackupOfSeveral(uint32_t connection) {
  Initialise();
  ConnectionRecord* r = FindRecord(connection);
  if (!r || !r->ahead) return;
  for (const BackupEntry& e : r->ahead->entries) {
    if (e.open != requester::kTxOk || e.handle == 0 || e.whole) continue;
    uint32_t handle = e.handle;
    TXSMTSCloseDataSet(connection, &handle);
  }
  DropBackupAhead(r);
}

}  // namespace requester
