// The connection table, operation selection and the life of a connection:
// open, log in (with the redirect), log out, close.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fsclient/fsclient.h"
#include "wire/cipher.h"
#include "requester/operations.h"
#include "transport/transport.h"

namespace requester {

namespace {

// --- default services -------------------------------------------------------

const char* DeviceOf(uint32_t type) {
  switch (type) {
    case kTransportSpx: return "/dev/nspx";
    case kTransportTcp: return "/dev/tcp";
    case kTransportAdsp: return "/dev/adsp";
    default: return nullptr;
  }
}

// Opens, binds, sets the expected peer identity and connects, in that order, so the identity is in
// place before the peer is contacted. Each failure after t_open closes the descriptor here,
// because the record does not know it yet.
int32_t OpenTransport(ConnectionRecord* r) {
  const char* device = DeviceOf(r->transport_type);
  if (!device || !r->address || r->address_length != kAddressSize)
    return requester::kTxTransportFailure;
  transport::TInfo info;
  int fd = transport::t_open(device, 4, &info);
  if (fd < 0) return requester::kTxTransportFailure;
  // A size of zero or less is no usable limit, and the cast would turn -1 into 4294967295, so the
  // default unit is used instead.
  r->transport_unit = info.tsdu <= 0 ? kDefaultTransportUnit : static_cast<uint32_t>(info.tsdu);
  if (transport::t_bind(fd, nullptr, nullptr) != 0) {
    transport::t_close(fd);
    return requester::kTxTransportFailure;
  }
  // The KVRQ must prove the identity the default file-server connection's
  // server proved, whatever address the bindery gave (and a redirect).
  uint16_t fs = 0;
  std::string identity;
  if (fsclient::GetDefaultConnection(&fs) != fsproto::kFsOk ||
      fsclient::GetServerIdentity(fs, &identity) != fsproto::kFsOk ||
      transport::SetPeerIdentity(fd, identity) != 0) {
    transport::t_close(fd);
    return requester::kTxTransportFailure;
  }
  transport::TCall call;
  call.addr.maxlen = r->address_max_length;
  call.addr.len = r->address_length;
  call.addr.buf = r->address;
  call.sequence = 0;
  if (transport::t_connect(fd, &call, &call) != 0) {
    transport::t_unbind(fd);
    transport::t_close(fd);
    return requester::kTxTransportFailure;
  }
  // Stored last: after a failed open the endpoint is still -1 and CloseTransport has nothing to
  // do.
  r->endpoint = static_cast<int16_t>(fd);
  return requester::kTxOk;
}

// May be called repeatedly or on a record that was not opened, because -1 marks the endpoint as
// closed. The failure path of OpenServiceConnection depends on this.
void CloseTransport(ConnectionRecord* r) {
  if (r->endpoint < 0) return;
  transport::t_snddis(r->endpoint, nullptr);
  transport::t_close(r->endpoint);
  r->endpoint = -1;
}

// Memory comes zeroed, and OpenServiceConnection relies on it for a null address and a cleared
// logged_in. A request for 0 bytes becomes 1, so a null result means that memory ran out.
void* Allocate(size_t n) { return std::calloc(1, n ? n : 1); }
// Unlike Allocate, this leaves the grown part uninitialised. The minimum of 1 avoids realloc with
// size 0, which may free the block.
void* Reallocate(void* p, size_t n) { return std::realloc(p, n ? n : 1); }
void Release(void* p) { std::free(p); }

// The password starts with its length in two bytes, low byte first: 05 00 means that five bytes
// follow at password + 2. Longer lengths are cut to kMaxPasswordLength. The time comes through the
// service table, so a replaced clock is used here too.
size_t EncryptPassword(const uint8_t key[8], const uint8_t* password, uint8_t* out) {
  size_t n = static_cast<size_t>(password[0] | password[1] << 8);
  if (n > requester::kMaxPasswordLength) n = requester::kMaxPasswordLength;
  return cipher::EncryptPassword(key, password + 2, n, GetServices().clock(), out);
}

uint32_t Clock() { return static_cast<uint32_t>(std::time(nullptr)); }

// The initialisers are positional and must keep the order of the members of Services.
constexpr Services kDefaultServices = {OpenTransport, CloseTransport, Exchange,
                                       ReceiveExactly, SendRequest,    Allocate,
                                       Reallocate,     Release,        EncryptPassword,
                                       Clock};

Services g_services = kDefaultServices;
bool g_initialised = false;

// --- the connection table ----------------------------------------------------

ConnectionRecord* g_slots[requester::kMaxConnections + 1];  // [0] unused
// Number of occupied slots; it has to change together with g_slots.
uint32_t g_in_use = 0;
constexpr uint32_t kCapacity = requester::kMaxConnections;

// Lock and unlock around allocation: the table is touched from one thread.
void LockTable() {}
void UnlockTable() {}

// Gives out the lowest free slot, so with 1 and 3 taken the next handle is 2. Handles start at 1,
// which leaves 0 to mean no connection.
int32_t AllocateHandle(ConnectionRecord* record, uint32_t* handle) {
  LockTable();
  if (g_in_use == 0) std::memset(g_slots, 0, sizeof g_slots);
  if (g_in_use == kCapacity) {
    UnlockTable();
    return requester::kTxTableFull;
  }
  for (uint32_t h = 1; h <= requester::kMaxConnections; ++h) {
    if (g_slots[h]) continue;
    g_slots[h] = record;
    ++g_in_use;
    *handle = h;
    UnlockTable();
    return requester::kTxOk;
  }
  // Reached when the count and the slots disagree, since a full count has already returned above.
  UnlockTable();
  return requester::kTxTableFull;
}

// Searches by pointer because own_handle is 0 after a log out. The record itself is not freed.
int32_t ReleaseHandle(ConnectionRecord* record) {
  for (uint32_t h = 1; h <= requester::kMaxConnections; ++h) {
    if (g_slots[h] != record) continue;
    g_slots[h] = nullptr;
    --g_in_use;
    return requester::kTxOk;
  }
  return requester::kTxTransportFailure;
}

// DropBackupAhead needs the record, so it comes before the releases. The transport and the table
// slot are left to the caller.
void FreeRecord(ConnectionRecord* r) {
  DropBackupAhead(r);
  if (r->address) g_services.release(r->address);
  g_services.release(r);
}

// Maps an attach failure: the transport's own, or the service refusing.
int32_t AttachFailure(int32_t rc) {
  return rc == requester::kTxTransportFailure ? requester::kTxTransportFailure
                                              : requester::kTxAttachFailed;
}

// On failure the transport stays open, and closing it is left to the caller.
int32_t AttachChecked(ConnectionRecord* r, const char* service) {
  int32_t rc = Attach(r, service);
  if (rc != requester::kTxOk) return AttachFailure(rc);
  // A transfer size of 0 would make every read and write loop forever.
  if (r->max_transfer == 0) return requester::kTxAttachFailed;
  return requester::kTxOk;
}

// Follows one redirect: asks for the new address, reconnects, re-attaches.
int32_t Redirect(uint32_t handle, ConnectionRecord* r) {
  // The new address is asked for over the old connection, so this has to happen before that
  // transport is closed.
  const OperationEntry* ops = r->operations;
  if (!ops[kvrq::Number(kvrq::OperationSlot::kRedirectAddress)].operation)
    return requester::kTxNotSupported;
  ConnectionRecord* selected = nullptr;
  int32_t rc = SelectOperation(handle, kvrq::OperationSlot::kRedirectAddress, &selected);
  if (rc != requester::kTxOk) return rc;
  uint32_t type = 0, length = 0;
  uint8_t* address = nullptr;
  RedirectArgs args{&type, &address, &length};
  rc = r->current->operation(r, &args);
  if (rc != requester::kTxOk) return rc;
  // After a successful call the address block is owned here: it is released on refusal or handed
  // to the record below. A refusal leaves the old transport and address in place.
  if (type != kTransportSpx || length != kAddressSize) {
    g_services.release(address);
    return requester::kTxProtocolUnavailable;
  }
  g_services.close_transport(r);
  if (r->address) g_services.release(r->address);
  r->address = address;
  r->address_max_length = kAddressSize;
  r->address_length = kAddressSize;
  r->transport_type = type;
  // Without a table SelectOperation refuses the record. If reconnecting or attaching fails below,
  // the handle stays in the connection table in that state, and the caller still has to close it.
  r->operations = nullptr;
  // Another KVRQ: its version is asked again.
  DropBackupAhead(r);
  r->protocol_version = 0;
  rc = g_services.open_transport(r);
  if (rc != requester::kTxOk) return requester::kTxTransportFailure;
  rc = AttachChecked(r, "");
  if (rc != requester::kTxOk) return rc;
  r->operations = OperationsTable();
  return requester::kTxOk;
}

}  // namespace

// Returns the live table, so a replaced function takes effect at the next call through it.
Services& GetServices() { return g_services; }

// The first call overwrites the service table, so a replacement has to be made after it. Later
// calls change nothing until ResetForTesting clears the flag.
void Initialise() {
  if (g_initialised) return;
  g_services = kDefaultServices;
  g_initialised = true;
}

// Returns null for 0, an out-of-range handle or a free slot. Slots are reused, so a handle
// identifies its connection only until that is closed.
ConnectionRecord* FindRecord(uint32_t handle) {
  if (handle == 0 || handle > requester::kMaxConnections) return nullptr;
  return g_slots[handle];
}

int32_t SelectOperation(uint32_t handle, int slot, ConnectionRecord** out) {
  ConnectionRecord* r = FindRecord(handle);
  if (!r) return requester::kTxInvalidConnection;
  if (slot < 0 || slot > kOperationRoom) return requester::kTxNotSupported;
  if (!r->operations) return requester::kTxInvalidConnection;
  // Log in and the redirect address are requested before logged_in is set, so CalledBeforeLogIn
  // has to accept both.
  if (!r->logged_in && !kvrq::CalledBeforeLogIn(slot)) return requester::kTxInvalidConnection;
  const OperationEntry& e = r->operations[slot];
  // An entry must carry its own index as its number; one that does not, or has no operation,
  // counts as unsupported.
  if (e.number != slot || !e.operation) return requester::kTxNotSupported;
  // The caller runs the operation through r->current, which the next selection on this record
  // replaces.
  r->current = &e;
  *out = r;
  return requester::kTxOk;
}

// Closes and frees with the services installed at the moment, then restores the defaults. In the
// other order, memory from a replaced allocator would go to the default release.
void ResetForTesting() {
  for (uint32_t h = 1; h <= requester::kMaxConnections; ++h) {
    if (!g_slots[h]) continue;
    g_services.close_transport(g_slots[h]);
    FreeRecord(g_slots[h]);
    g_slots[h] = nullptr;
  }
  g_in_use = 0;
  g_services = kDefaultServices;
  g_initialised = false;
  RefillOperationsForTesting();
}

}  // namespace requester

using namespace requester;

// Looks up the server's address in the bindery, connects, attaches and then takes a handle, so a
// failed open leaves no slot occupied. The name splits at its first dot: "alpha.TSA" gives server
// "ALPHA" and service "TSA".
int32_t requester::OpenServiceConnection(const char* service_name, uint32_t* connection) {
  if (!connection) return requester::kTxInvalidParameter;
  uint16_t fs = 0;
  if (fsclient::GetDefaultConnection(&fs) != fsproto::kFsOk) return requester::kTxInvalidConnection;
  Initialise();
  const OperationEntry* ops = OperationsTable();

  auto* r = static_cast<ConnectionRecord*>(g_services.allocate(sizeof(ConnectionRecord)));
  if (!r) {
    *connection = 0;
    return requester::kTxOutOfMemory;
  }
  // The zeroed record would otherwise hold endpoint 0, a valid descriptor that the failure path
  // would close.
  r->endpoint = -1;
  // Ends each failure from here on: closes the transport if it was opened, frees the record and
  // sets the caller's handle to 0. The two checks before the allocation return without touching
  // that handle.
  auto fail = [&](int32_t rc) {
    g_services.close_transport(r);
    FreeRecord(r);
    *connection = 0;
    return rc;
  };

  const char* dot = service_name ? std::strchr(service_name, '.') : nullptr;
  if (!dot) return fail(requester::kTxInvalidParameter);
  size_t server_len = static_cast<size_t>(dot - service_name);
  char server[48];
  // Leaves room for the terminating NUL, so a server name has 1 to 47 characters.
  if (server_len == 0 || server_len >= sizeof server) return fail(requester::kTxRequesterUnknown);
  for (size_t i = 0; i < server_len; ++i) {
    char c = service_name[i];
    server[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  server[server_len] = '\0';

  uint32_t object_id = 0;
  fsproto::BinderyObject object;
  fsproto::PropertyValue value;
  if (fsclient::ScanBinderyObject(fs, server, fsproto::kKvrqObjectType, &object_id, &object) !=
          fsproto::kFsOk ||
      fsclient::ReadPropertyValue(fs, server, fsproto::kKvrqObjectType,
                                  fsproto::kNetAddressProperty, 1, &value) != fsproto::kFsOk)
    return fail(requester::kTxRequesterUnknown);

  r->address = static_cast<uint8_t*>(g_services.allocate(kAddressSize));
  if (!r->address) return fail(requester::kTxOutOfMemory);
  // The property supplies the first ten bytes, the IPX network and node. The last two are the
  // fixed socket, high byte first.
  std::memcpy(r->address, value.data, 10);
  r->address[10] = static_cast<uint8_t>(kKvrqSocket >> 8);
  r->address[11] = static_cast<uint8_t>(kKvrqSocket & 0xFF);
  r->transport_type = kTransportSpx;
  r->address_max_length = kAddressSize;
  r->address_length = kAddressSize;

  if (g_services.open_transport(r) != requester::kTxOk) return fail(requester::kTxTransportFailure);
  int32_t rc = AttachChecked(r, dot + 1);
  if (rc != requester::kTxOk) return fail(rc);
  r->operations = ops;
  uint32_t handle = 0;
  // A full table is noticed after the attach, so the failure path also has to close a working
  // transport.
  if (AllocateHandle(r, &handle) != requester::kTxOk) return fail(requester::kTxTableFull);
  r->own_handle = handle;
  *connection = handle;
  return requester::kTxOk;
}

int32_t requester::LogInToTarget(uint32_t* connection, const char* target_name,
                                 const char* user_name, const uint8_t* password) {
  Initialise();
  ConnectionRecord* r = connection ? FindRecord(*connection) : nullptr;
  if (!r) return requester::kTxInvalidConnection;
  r->own_handle = *connection;
  for (int redirects = 0;; ++redirects) {
    ConnectionRecord* selected = nullptr;
    // Selected anew in each round, because Redirect leaves current at the address request and
    // installs the table again.
    if (SelectOperation(*connection, kvrq::OperationSlot::kLogIn, &selected) != requester::kTxOk)
      return requester::kTxInvalidConnection;
    LogInArgs args{target_name, user_name, password};
    int32_t rc = r->current->operation(r, &args);
    if (rc == requester::kTxOk) {
      r->logged_in = 1;
      return requester::kTxOk;
    }
    // Other failures keep the connection open and its login state unchanged, so the caller may try
    // again with the same handle.
    if (rc != requester::kTsaRedirect) return rc;
    // A peer that keeps redirecting is not followed for ever.
    if (redirects == kMaxRedirects) return requester::kTsaRedirect;
    rc = Redirect(*connection, r);
    if (rc != requester::kTxOk) return rc;
  }
}

int32_t requester::LogOutOfTarget(uint32_t* connection) {
  Initialise();
  ConnectionRecord* r = connection ? FindRecord(*connection) : nullptr;
  if (!r || !r->logged_in) return requester::kTxInvalidConnection;
  ConnectionRecord* selected = nullptr;
  int32_t rc = SelectOperation(*connection, kvrq::OperationSlot::kLogOut, &selected);
  if (rc != requester::kTxOk) return rc;
  rc = r->current->operation(r, nullptr);
  // A refused log out leaves the record logged in. After success the transport and the handle
  // remain, so the caller can log in again or close.
  if (rc != requester::kTxOk) return rc;
  r->own_handle = 0;
  r->logged_in = 0;
  return requester::kTxOk;
}

// Sends no log out of its own; it closes the transport, frees the slot and then the record.
// ReleaseHandle and DropBackupAhead both take the record, so its memory has to go last.
int32_t requester::CloseServiceConnection(uint32_t* connection) {
  Initialise();
  ConnectionRecord* r = connection ? FindRecord(*connection) : nullptr;
  if (!r) return requester::kTxInvalidConnection;
  *connection = 0;
  if (r->transport_type != kTransportLocal) {
    if (r->address) g_services.release(r->address);
    r->address = nullptr;
    g_services.close_transport(r);
  }
  ReleaseHandle(r);
  DropBackupAhead(r);
  g_services.release(r);
  return requester::kTxOk;
}
