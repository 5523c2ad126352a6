#include "dataset/store.h"

#include <cstring>
#include <string>
#include <string_view>

#include "dos/bytes.h"
#include "dos/stream.h"
#include "msgfile/msgfile.h"
#include "runlog/operator.h"

namespace dataset {

char g_store_name[kStoreNameSize] = {};
uint8_t g_data_buffer[kDataBufferSize] = {};
char g_data_set_name[kDataSetNameSize] = {};

namespace {

dos::Stream* g_data = nullptr;
dos::Stream* g_index = nullptr;
IndexRecord g_record;
bool g_pending_boundary = false;
bool g_name_refused = false;  // the current data set is left out

// Where the stored data sets that come with the program lie, below its
// directory.
constexpr char kShippedStoreDirectory[] = "DATASETS\\";

// A name without a drive or a directory: one the current directory would hold.
bool IsBareName(std::string_view name) {
  return name.find_first_of(":\\/") == std::string_view::npos;
}

void ErrorBox(int16_t message, const char* role) { runlog::OperatorErrorBox(message, 2, role); }

void ErrorBoxNumber(int16_t message, unsigned value) {
  runlog::OperatorErrorBox(message, 2, value);
}

bool Write(dos::Stream* s, const void* data, size_t n) {
  return n == 0 || dos::StreamWrite(data, n, s) == n;
}

// Writes the current record (and its name when it carries one). False when a
// write failed (reported).
bool WriteRecord() {
  uint8_t raw[kIndexRecordSize];
  bytes::Writer w(raw, sizeof raw);
  w.WriteU8(g_record.parent);
  w.WriteU8(g_record.relative_names);
  w.WriteU32LE(static_cast<uint32_t>(g_record.chunk_length));
  w.WriteU32LE(g_record.name_space);
  w.WriteU16LE(g_record.name_length);
  bool ok = true;
  if (!Write(g_index, raw, sizeof raw)) {
    ErrorBox(kMessageStoreWrite, "index");
    ok = false;
  }
  if (g_record.name_length != 0) {
    if (!Write(g_index, g_data_set_name, g_record.name_length)) {
      ErrorBox(kMessageStoreWrite, "index");
      ok = false;
    }
    g_record.name_length = 0;  // only the first chunk carries the name
  }
  return ok;
}

int WriteBoundary() {
  g_record.parent = 0;
  g_record.relative_names = 0;
  g_record.chunk_length = kBoundaryLength;
  uint8_t raw[kIndexRecordSize];
  bytes::Writer w(raw, sizeof raw);
  w.WriteU8(0);
  w.WriteU8(0);
  w.WriteU32LE(0xFFFFFFFFu);
  w.WriteU32LE(g_record.name_space);
  w.WriteU16LE(0);
  if (!Write(g_index, raw, sizeof raw)) {
    ErrorBox(kMessageStoreWrite, "index");
    return 1;
  }
  return 0;
}

// Reads exactly n bytes: 0, 1 at end of file, 2 on another failure.
int ReadExactly(dos::Stream* s, void* out, size_t n) {
  if (n == 0) return 0;
  const size_t got = dos::StreamRead(out, n, s);
  if (got == n) return 0;
  return dos::StreamError(s) ? 2 : 1;
}

}  // namespace

const IndexRecord& CurrentIndexRecord() { return g_record; }


int OpenStore(char mode) {
  const char letter = (mode >= 'A' && mode <= 'Z') ? static_cast<char>(mode - 'A' + 'a') : mode;
  if (letter != 'w' && letter != 'r') return 1;
  const std::string file_mode = kxfmt::Format("%cb", letter);
  g_pending_boundary = false;
  g_name_refused = false;

  // Both names are the base name and a suffix of their own; a base name
  // that leaves no room for one is refused before anything is opened.
  const size_t base = strnlen(g_store_name, kStoreNameSize - 1);
  g_store_name[base] = '\0';
  if (base + 4 >= kStoreNameSize) {
    ErrorBox(kMessageStoreOpen, "data");
    return 1;
  }
  std::string name(g_store_name, base);
  g_data = dos::OpenStream((name + ".dat").c_str(), file_mode.c_str());
  const std::string_view program_directory = msgfile::GetLoadDirectory();
  if (g_data == nullptr && letter == 'r' && IsBareName(name) && !program_directory.empty()) {
    // A stored data set the current directory does not hold: the one that
    // came with the program. Both files are taken from the same place.
    const std::string shipped = std::string(program_directory) + kShippedStoreDirectory + name;
    g_data = dos::OpenStream((shipped + ".dat").c_str(), file_mode.c_str());
    if (g_data != nullptr) name = shipped;
  }
  if (g_data == nullptr) {
    ErrorBox(kMessageStoreOpen, "data");
    return 1;
  }
  g_index = dos::OpenStream((name + ".idx").c_str(), file_mode.c_str());
  if (g_index == nullptr) {
    ErrorBox(kMessageStoreOpen, "index");
    CloseStore();
    return 1;
  }
  if (letter == 'w') WriteBoundary();
  return 0;
}

int SetDataSetName(uint32_t name_space, const char* name, uint16_t n) {
  if (n >= kDataSetNameSize) {
    ErrorBoxNumber(kMessageNameTooLong, n);
    g_name_refused = true;
    g_record.name_length = 0;
    return 1;
  }
  g_name_refused = false;
  if (n != 0) std::memcpy(g_data_set_name, name, n);
  g_data_set_name[n] = '\0';
  g_record.name_space = name_space;
  g_record.name_length = n;
  return 0;
}

int AppendChunk(const uint8_t* data, int32_t length, uint8_t parent, uint8_t relative_names) {
  if (g_data == nullptr || g_index == nullptr) return 1;
  if (length < kBoundaryLength || length > static_cast<int32_t>(kDataBufferSize)) return 1;
  if (g_name_refused) {
    if (length == kBoundaryLength) g_name_refused = false;
    return 0;  // the data set is left out of the store
  }
  int result = 0;
  if (length == kBoundaryLength) {
    if (g_record.name_length != 0) {
      // A data set without chunks: a zero-length first chunk carries its name.
      g_record.parent = parent;
      g_record.relative_names = relative_names;
      g_record.chunk_length = 0;
      if (!WriteRecord()) result = 1;
    }
    if (WriteBoundary() != 0) result = 1;
    return result;
  }
  g_record.parent = parent;
  g_record.relative_names = relative_names;
  g_record.chunk_length = length;
  if (!WriteRecord()) result = 1;
  if (length > 0 && (data == nullptr || !Write(g_data, data, static_cast<size_t>(length)))) {
    ErrorBox(kMessageStoreWrite, "data");
    result = 1;
  }
  return result;
}

uint8_t* ReadNextRecord(int32_t* length, uint8_t* parent, uint8_t* relative_names) {
  if (g_data == nullptr || g_index == nullptr) return nullptr;
  if (g_pending_boundary) {
    g_pending_boundary = false;
    g_record.chunk_length = kBoundaryLength;
    *length = kBoundaryLength;
    return g_data_buffer;
  }
  *length = 0;
  uint8_t raw[kIndexRecordSize];
  int rc = ReadExactly(g_index, raw, sizeof raw);
  if (rc != 0) {
    if (rc == 2) ErrorBox(kMessageStoreRead, "index");
    return nullptr;
  }
  IndexRecord rec;
  bytes::Reader r(raw, sizeof raw);
  uint32_t chunk = 0;
  r.ReadU8(&rec.parent);
  r.ReadU8(&rec.relative_names);
  r.ReadU32LE(&chunk);
  r.ReadU32LE(&rec.name_space);
  r.ReadU16LE(&rec.name_length);
  rec.chunk_length = static_cast<int32_t>(chunk);
  if (rec.chunk_length < kBoundaryLength || rec.chunk_length > static_cast<int32_t>(kDataBufferSize)) {
    ErrorBox(kMessageStoreRead, "index");
    return nullptr;
  }
  if (rec.name_length >= kDataSetNameSize) {
    ErrorBox(kMessageStoreRead, "index path");
    return nullptr;
  }
  g_record = rec;
  if (rec.name_length != 0) {
    rc = ReadExactly(g_index, g_data_set_name, rec.name_length);
    if (rc != 0) {
      if (rc == 2) ErrorBox(kMessageStoreRead, "index path");
      return nullptr;
    }
    g_data_set_name[rec.name_length] = '\0';
  }
  if (rec.chunk_length > 0) {
    rc = ReadExactly(g_data, g_data_buffer, static_cast<size_t>(rec.chunk_length));
    if (rc != 0) {
      if (rc == 2) ErrorBox(kMessageStoreRead, "data");
      return nullptr;
    }
  }
  *length = rec.chunk_length;
  *parent = rec.parent;
  *relative_names = rec.relative_names;
  return g_data_buffer;
}

void InjectBoundary() { g_pending_boundary = true; }

void CloseStore() {
  if (g_data != nullptr && dos::CloseStream(g_data) != 0) ErrorBox(kMessageStoreClose, "data");
  if (g_index != nullptr && dos::CloseStream(g_index) != 0) ErrorBox(kMessageStoreClose, "index");
  g_data = nullptr;
  g_index = nullptr;
}

}  // namespace dataset
