// Fuzz target: any bytes as the value of an entry's user.tessara.entry
// attribute. A value that is not a record leaves the record and the
// assignments as they were; a record that decodes has at most kMaxTrustees
// assignments and encodes back to exactly the bytes it was read from.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/entry_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  server::EntryRecord record;
  record.owner_id = 0xA5A5A5A5;
  server::Trustees trustees{{7, 7}};
  if (!server::DecodeEntryRecord(bytes, &record, &trustees)) {
    if (record.owner_id != 0xA5A5A5A5 || trustees.size() != 1 || trustees[0].object_id != 7)
      abort();
    return 0;
  }
  if (trustees.size() > server::kMaxTrustees) abort();
  if (server::EncodeEntryRecord(record, trustees) != bytes) abort();
  server::EntryRecord alone;
  if (!server::DecodeEntryRecord(bytes, &alone)) abort();
  return 0;
}
