// Inside the requester library: the connection record, the operations table,
// the service table, and the wire exchange. Tests include it for the hooks at
// the end; nothing outside requester/ does.
#ifndef KX_REQUESTER_INTERNAL_H_
#define KX_REQUESTER_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "wire/kvrq_functions.h"
#include "requester/requester.h"

namespace requester {

constexpr size_t kSendBufferSize = 512;
constexpr uint32_t kDefaultTransportUnit = 0x7FFF;
constexpr size_t kAddressSize = 12;
constexpr int kOperationSlots = 35;    // slots 0 to 34 are filled
constexpr int kOperationRoom = kvrq::kLastSlot;  // slot numbers above this are rejected
constexpr uint16_t kKvrqSocket = 0x7C90;
// Redirects one log-in follows before it gives up.
constexpr int kMaxRedirects = 4;

// Transport types of a connection.
enum TransportType : uint32_t {
  kTransportLocal = 0,  // a module in the same process (not used)
  kTransportSpx = 1,    // "/dev/nspx"
  kTransportTcp = 2,    // "/dev/tcp"
  kTransportAdsp = 4,   // "/dev/adsp"
};

// Special requests and operation slots: wire/kvrq_functions.h.

struct ConnectionRecord;
struct BackupAhead;

// A remote operation: gets the record and the operation's own argument block.
using RemoteOperation = int32_t (*)(ConnectionRecord* record, void* args);

struct OperationEntry {
  RemoteOperation operation = nullptr;
  int32_t number = -1;  // equals the slot number
};

// One open connection (allocated zero-filled).
struct ConnectionRecord {
  uint32_t max_transfer;     // data set bytes per read or write request
  uint32_t transport_unit;   // bytes per transport send or receive call
  uint32_t own_handle;
  uint32_t transport_type;
  uint32_t logged_in;
  const OperationEntry* current;     // the operation of the call in progress
  const OperationEntry* operations;  // set once the service is attached
  int16_t endpoint;
  uint16_t address_max_length;
  uint16_t address_length;
  uint8_t* address;                  // kAddressSize bytes, owned
  uint8_t send_buffer[kSendBufferSize];
  uint32_t gathered;                 // bytes in send_buffer
  // The protocol version the KVRQ took: 0 until asked (the first backup
  // that could use version 2 asks), then kvrq::kProtocolVersion1 or 2.
  uint32_t protocol_version;
  // Data sets a backup of several gave that the caller has not taken yet
  // (owned; nullptr for none).
  BackupAhead* ahead;
};

// Forgets the data sets a backup of several gave and the caller has not
// taken (sends nothing); the record's `ahead` becomes nullptr.
void DropBackupAhead(ConnectionRecord* record);

// One part of a request.
struct Fragment {
  uint32_t length;
  const void* data;
};

// Kinds of reply items (a positive kind is a fixed byte count).
enum ItemKind : int32_t {
  kItemBlock = 0,      // 16-bit n, n - 2 bytes -> block(n + 128): size, n, bytes
  kItemCount8 = -1,    // 8-bit n, n bytes
  kItemCount16 = -2,   // 16-bit n, n bytes
  kItemCount32 = -3,   // 32-bit n, n bytes
  kItemText = -4,      // 16-bit n, n bytes -> block(n + 128): size, bytes
  kItemValues = -5,    // 16-bit n, 2n bytes -> block(2n + 128): size, values
};

// One reply item. For a fixed kind, `buffer` is the caller's (kind bytes).
// For kinds -1 to -3, a given buffer of `capacity` bytes takes at most that
// many bytes (the rest is read and dropped); nullptr: a block is allocated.
// For kinds -4, -5 and 0, `buffer` is a library block (reused when big
// enough) or nullptr. After reading, `count` is the item's count (for kinds
// -1 to -3 into a given buffer: the bytes stored) and `buffer` the buffer.
struct ReplyItem {
  int32_t kind = 0;
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
};

// Largest variable item accepted from the peer (a 32-bit count above it is a
// transport failure, not an allocation).
constexpr uint32_t kMaxItemBytes = 1u << 20;

// The service table through which the library reaches the transport and the
// heap, filled at initialisation.
struct Services {
  int32_t (*open_transport)(ConnectionRecord* record);
  void (*close_transport)(ConnectionRecord* record);
  int32_t (*exchange)(ConnectionRecord* record, const Fragment* fragments,
                      size_t fragment_count, ReplyItem* items, size_t item_count);
  int32_t (*receive)(ConnectionRecord* record, uint8_t* buffer, uint32_t n);
  // Sends one request; with `more` its bytes may wait in the gather buffer
  // for a request that follows at once (see SendRequest).
  int32_t (*send)(ConnectionRecord* record, const Fragment* fragments, size_t fragment_count,
                  bool more);
  void* (*allocate)(size_t n);   // zero-filled; nullptr on failure
  void* (*reallocate)(void* p, size_t n);
  void (*release)(void* p);
  // Builds the encrypted password block; returns its length or 0.
  size_t (*encrypt_password)(const uint8_t key[8], const uint8_t* password,
                             uint8_t* out);
  uint32_t (*clock)();  // seconds, for the password's time word
};
Services& GetServices();

// Makes sure the tables are initialised (the first public operation does it).
void Initialise();

// Sends one request (the default send entry): fragments[0] is the header,
// its first 4 bytes are set to the total length; the fragments go through
// the record's gather buffer as docs/requester.md says. With `more` what is
// gathered stays there, so that the next request's bytes go out in the same
// transport send; the last request of a batch is sent without it, which sends
// everything gathered. Requests sent back to back are answered in order.
int32_t SendRequest(ConnectionRecord* record, const Fragment* fragments, size_t fragment_count,
                    bool more);
// The exchange of one request and its reply (the default service entry):
// the send entry without `more`, then ReadReply.
int32_t Exchange(ConnectionRecord* record, const Fragment* fragments,
                 size_t fragment_count, ReplyItem* items, size_t item_count);
// Reads a reply: the 4-byte completion code and, when it is 0, the items.
int32_t ReadReply(ConnectionRecord* record, ReplyItem* items, size_t item_count);
// Reads reply items without a code before them (-65540 on any failure).
int32_t ReadItems(ConnectionRecord* record, ReplyItem* items, size_t item_count);
// Receives exactly n bytes (the default receive entry); -65540 on failure.
int32_t ReceiveExactly(ConnectionRecord* record, uint8_t* buffer, uint32_t n);

// Finds the record of a handle (nullptr for 0, above 64 or unused).
ConnectionRecord* FindRecord(uint32_t handle);
// Operation selection: validates and returns the entry (sets record->current).
int32_t SelectOperation(uint32_t handle, int slot, ConnectionRecord** record);
inline int32_t SelectOperation(uint32_t handle, kvrq::OperationSlot slot,
                               ConnectionRecord** record) {
  return SelectOperation(handle, kvrq::Number(slot), record);
}

// Operation argument blocks and the remote operations, by slot.
const OperationEntry* OperationsTable();

// Writes a 16-bit block size (saturating) at the start of a block.
void SetBlockSize(uint8_t* block, size_t size);
uint16_t BlockSize(const uint8_t* block);

// Test hooks: forget every connection (without closing transports) and
// restore the default services; change one operation table entry.
void ResetForTesting();
OperationEntry* MutableOperationForTesting(int slot);
void RefillOperationsForTesting();

}  // namespace requester

#endif  // KX_REQUESTER_INTERNAL_H_
