// Argument blocks of the remote operations (one per operation slot) and the
// special requests shared by the connection life cycle and the operations.
#ifndef KX_REQUESTER_OPERATIONS_H_
#define KX_REQUESTER_OPERATIONS_H_

#include <cstdint>

#include "requester/internal.h"

namespace requester {

struct LogInArgs {
  const char* target;
  const char* user;
  const uint8_t* password;  // 16-bit LE length, then the characters
};
struct ScanBeginArgs {
  const uint8_t* resource_names;
  const uint8_t* scan_control;
  const uint8_t* selection_list;
  uint32_t* sequence;
  uint8_t** scan_information;  // nullptr: none wanted
  uint8_t** data_set_names;
};
struct ScanNextArgs {
  uint32_t* sequence;
  uint8_t** scan_information;
  uint8_t** data_set_names;
};
struct OpenBackupArgs {
  uint32_t sequence;
  uint32_t open_mode;
  uint32_t* data_set;
};
struct OpenRestoreArgs {
  uint32_t parent;
  const uint8_t* data_set_names;
  uint32_t open_mode;
  uint32_t* data_set;
};
struct ReadArgs {
  uint32_t data_set;
  uint32_t wanted;
  uint32_t* got;
  uint8_t* buffer;
};
struct WriteArgs {
  uint32_t data_set;
  uint32_t count;
  const uint8_t* buffer;
};
struct CodeTextArgs {
  int32_t code;
  char* text;  // kDescribeTextSize bytes
};
struct ParseNameArgs {
  uint32_t name_space_type;
  const char* name;
  uint16_t* count;
  uint8_t** first_positions;
  uint8_t** second_positions;
};
struct NameSpaceInfoArgs {
  uint32_t name_space_type;
  uint16_t* reverse;
  uint8_t** first_separator;
  uint8_t** second_separator;
};
struct CloseArgs {
  uint32_t data_set;  // the value; the caller's variable is already 0
};
struct RedirectArgs {
  uint32_t* transport_type;
  uint8_t** address;         // allocated by the operation
  uint32_t* address_length;
};

// Attaches the connection to a named service (0xF008); on success sets the
// record's maximum transfer size. Returns the exchange's code.
int32_t Attach(ConnectionRecord* record, const char* service);

}  // namespace requester

#endif  // KX_REQUESTER_OPERATIONS_H_
