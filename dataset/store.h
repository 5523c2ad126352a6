// The data set store: a captured data set collection on local disk, kept as a
// pair of files with a common base name. <base>.dat holds the raw bytes of all
// data sets one after the other (one SIDF stream); <base>.idx records how those
// bytes are cut into chunks, where each data set begins and ends, and each data
// set's name. docs/store.md describes both layouts.
//
// Exactly one store is open at a time: the files, the current index record and
// the buffers below are program-wide. Failures are shown in the error box
// (severity 2): message 226 write, 227 open, 228 read, 229 close, each with the
// role word "data", "index" or "index path". Single-threaded.
#ifndef KX_DATASET_STORE_H_
#define KX_DATASET_STORE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "msgfile/format.h"

namespace dataset {

constexpr size_t kStoreNameSize = 256;
constexpr size_t kDataBufferSize = 30000;  // the longest chunk
constexpr size_t kDataSetNameSize = 256;   // 255 bytes of name and the NUL
constexpr size_t kIndexRecordSize = 12;
constexpr int32_t kBoundaryLength = -1;

// Messages of the store.
constexpr int16_t kMessageStoreWrite = 226;       // [s] role
constexpr int16_t kMessageStoreOpen = 227;        // [s] role
constexpr int16_t kMessageStoreRead = 228;        // [s] role
constexpr int16_t kMessageStoreClose = 229;       // [s] role
constexpr int16_t kMessageNameTooLong = 380;      // [i] name length

// Base name of the store without extension, NUL-terminated; filled before a
// capture or restore. OpenStore leaves the index file's name in it.
extern char g_store_name[kStoreNameSize];
// One chunk: what a capture reads from the TSA, what ReadNextRecord reads.
extern uint8_t g_data_buffer[kDataBufferSize];
// Name of the current data set, NUL-terminated.
extern char g_data_set_name[kDataSetNameSize];

// One index record (packed, little-endian, 12 bytes):
//   0 parent flag (u8), 1 relative names flag (u8), 2 chunk length (i32, -1 =
//   boundary), 6 name space type (u32), 10 name length N (u16; N name bytes
//   follow the record when N > 0).
struct IndexRecord {
  uint8_t parent = 0;
  uint8_t relative_names = 0;
  int32_t chunk_length = 0;
  uint32_t name_space = 0;
  uint16_t name_length = 0;
};
// The record last written or read (its name space and name length stay
// available after ReadNextRecord).
const IndexRecord& CurrentIndexRecord();

// The store reports its errors in the operator's error box (severity 2,
// runlog/operator.h).

// Opens the store named by g_store_name, mode 'w' (truncates both files and
// writes the opening boundary record) or 'r'. The files are the base name with
// ".dat" and ".idx" appended (g_store_name itself is left as it is). A bare
// name (no drive, no directory) opened for reading that the current directory
// does not hold is taken from "DATASETS\" in the program's directory (the
// load directory of the message files), both files from there. Returns
// 0, or 1 when a file could not be opened (message 227; both files are closed
// then, and the index is not opened when the data file could not be). A base
// name too long for a suffix counts as a data file that cannot be opened:
// nothing is opened, created or truncated.
int OpenStore(char mode);

// Sets the name (n bytes) and name space of the data set whose chunks follow,
// so that its first chunk record carries them. Returns 0; a name of 256 bytes
// or more is refused with message 380 and returns 1: the data set is then left
// out of the store (its chunks and its closing boundary are not written) until
// the next SetDataSetName.
int SetDataSetName(uint32_t name_space, const char* name, uint16_t n);

// Appends one chunk of `length` bytes (0 to kDataBufferSize) with the data
// set's flags, or with length -1 the boundary that closes a data set (given
// the data set's flags too). A data set that had no chunk is stored with a
// zero-length first chunk carrying its name and those flags, then the
// boundary. Returns 0, or 1 when a file is not open, length is out of
// range, or a write failed (message 226; the store stays open).
int AppendChunk(const uint8_t* data, int32_t length, uint8_t parent, uint8_t relative_names);

// Reads the next record: returns g_data_buffer with *length = the chunk length
// (-1 for a boundary) and the two flags, or nullptr at the end of the index
// file (silently), on a read failure (message 228) or when the store is not
// open. A record that cannot be valid (a chunk longer than the data buffer, a
// name longer than 255 bytes) is reported as a read failure of the index.
uint8_t* ReadNextRecord(int32_t* length, uint8_t* parent, uint8_t* relative_names);

// Makes the next ReadNextRecord return a boundary without consuming a record.
void InjectBoundary();

// Closes the data file, then the index file (message 229 for a failed close).
void CloseStore();

}  // namespace dataset

#endif  // KX_DATASET_STORE_H_
