// Name lists: TXSMPutOneName, TXSMGetOneName and the free operation.
//
// List block (little-endian): capacity (16), list size (16: bytes from offset
// 2 to the end of the last entry), entry count (8), entry offset (8), then
// the entries from offset 6 + entry offset. Entry: name space type (32),
// selection type (32), component count c (8), c name positions (16 each),
// c separator positions (16 each), name length n (16), n characters, 0.
#include <cstring>
#include <string>

#include "dos/bytes.h"
#include "requester/internal.h"

using namespace requester;

namespace {

constexpr size_t kNewListSize = 1024;
constexpr size_t kGrowth = 1024;
constexpr size_t kSlack = 64;
constexpr size_t kMaxListSize = 32767;
constexpr size_t kListHeader = 6;
constexpr size_t kEntryFixed = 12;  // types, count, length, the closing 0

constexpr uint32_t kHandleValid = 0x4E4C4854;     // set while a handle is open
constexpr uint32_t kHandleReleased = 0x44454144;  // after release

// The working record of one list operation.
struct NameHandle {
  uint32_t tag = 0;
  uint8_t* list = nullptr;
  uint8_t* end = nullptr;     // end of the allocated block
  uint8_t* cursor = nullptr;  // where the next entry is read or written
  uint16_t entries = 0;
  uint16_t read = 0;
};

void ReleaseHandle(NameHandle* h) { h->tag = kHandleReleased; }

std::string Reversed(const char* s) {
  std::string r = s ? s : "";
  return std::string(r.rbegin(), r.rend());
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Separator hits of a name: the first separator, then every second separator
// after it. `components` is the component count.
struct Split {
  size_t components = 0;
  size_t hits[256];  // offsets of the separators that end components
  size_t hit_count = 0;
  size_t past[256];  // offset just past each hit
};

// Counts components of `name`. Returns false when it has more than the
// position arrays can hold (the list would be far too large anyway).
bool CountComponents(const std::string& name, const std::string& first,
                     const std::string& second, bool have_first, bool have_second,
                     Split* s) {
  size_t scan = std::string::npos;
  if (have_first) {
    size_t x = name.find(first);
    if (x != std::string::npos) {
      s->hits[0] = x;
      s->past[0] = x + first.size();
      s->hit_count = 1;
      scan = s->past[0];
    }
  }
  if (have_second && scan != std::string::npos && scan != name.size()) {
    for (;;) {
      size_t x = name.find(second, scan);
      if (x == std::string::npos) break;
      if (s->hit_count == 255) return false;
      s->hits[s->hit_count] = x;
      s->past[s->hit_count] = x + second.size();
      scan = s->past[s->hit_count++];
    }
  }
  s->components = s->hit_count;
  if ((have_first || have_second) && scan != std::string::npos && scan != name.size())
    ++s->components;
  return s->components <= 255;
}

}  // namespace

int32_t requester::TXSMPutOneName(uint8_t** list, uint32_t name_space_type, uint32_t selection_type,
                                  uint16_t reverse, const char* first_separator,
                                  const char* second_separator, const char* name) {
  Initialise();
  Services& svc = GetServices();
  if (!list || !name) return requester::kTxNullOrInvalid;
  if (!*list) {
    *list = static_cast<uint8_t*>(svc.allocate(kNewListSize));
    if (!*list) return requester::kTxListOutOfMemory;
    Put16(*list, kNewListSize);
  }
  uint8_t* l = *list;
  size_t capacity = BlockSize(l);
  if (capacity < kListHeader || kListHeader + l[5] > capacity) return requester::kTxNullOrInvalid;

  NameHandle h;
  h.tag = kHandleValid;
  h.list = l;
  h.end = l + capacity;
  h.cursor = l + kListHeader + l[5];
  Put16(l + 2, 0);
  l[4] = 0;

  bool have_first = first_separator && *first_separator;
  bool have_second = second_separator && *second_separator;
  std::string text = reverse ? Reversed(name) : std::string(name);
  std::string first = reverse ? Reversed(first_separator) : std::string(have_first ? first_separator : "");
  std::string second = reverse ? Reversed(second_separator) : std::string(have_second ? second_separator : "");
  size_t n = text.size();

  Split split;
  size_t c = 0;
  bool countable = CountComponents(text, first, second, have_first, have_second, &split);
  if (countable) c = split.components;
  size_t entry = kEntryFixed + 4 * c + n;

  if (!countable || static_cast<size_t>(h.end - h.cursor) < entry + kSlack) {
    size_t grown = entry + capacity + kGrowth;
    if (!countable || grown > kMaxListSize || n > kMaxListSize) {
      svc.release(l);
      *list = nullptr;
      ReleaseHandle(&h);
      return requester::kTxNullOrInvalid;
    }
    size_t offset = static_cast<size_t>(h.cursor - l);
    auto* bigger = static_cast<uint8_t*>(svc.reallocate(l, grown));
    if (!bigger) {
      svc.release(l);
      *list = nullptr;
      ReleaseHandle(&h);
      return requester::kTxListOutOfMemory;
    }
    std::memset(bigger + capacity, 0, grown - capacity);
    Put16(bigger, static_cast<uint16_t>(grown));
    l = bigger;
    *list = l;
    h.list = l;
    h.end = l + grown;
    h.cursor = l + offset;
  }

  bytes::Writer w(h.cursor, static_cast<size_t>(h.end - h.cursor));
  w.WriteU32LE(name_space_type);
  w.WriteU32LE(selection_type);
  w.WriteU8(static_cast<uint8_t>(c));
  if (c > 0) {
    uint16_t names[256], seps[256];
    if (!reverse) {
      for (size_t k = 0; k < c; ++k) {
        names[k] = static_cast<uint16_t>(k == 0 ? 0 : split.past[k - 1]);
        seps[k] = static_cast<uint16_t>(k < split.hit_count ? split.hits[k] : 0);
      }
    } else {
      for (size_t k = 1; k < c; ++k)
        names[k - 1] = static_cast<uint16_t>(n - split.past[k - 1] + 1);
      names[c - 1] = 0;
      for (size_t k = 0; k < c; ++k)
        seps[k] = k < split.hit_count ? static_cast<uint16_t>(n - split.hits[k] - 1) : 0xFFFF;
    }
    for (size_t k = 0; k < c; ++k) w.WriteU16LE(names[k]);
    for (size_t k = 0; k < c; ++k) w.WriteU16LE(seps[k]);
  }
  w.WriteU16LE(static_cast<uint16_t>(n));
  w.WriteBytes(name, n);  // as the caller gave it, never reversed
  w.WriteU8(0);
  h.cursor += w.position();
  ++h.entries;
  l[4] = static_cast<uint8_t>(l[4] + 1);
  Put16(l + 2, static_cast<uint16_t>((h.cursor - l) - 2));
  ReleaseHandle(&h);
  return requester::kTxOk;
}

int32_t requester::TXSMGetOneName(const uint8_t* list, requester::TXSMName* name) {
  if (!list || !name) return requester::kTxNullOrInvalid;
  NameHandle h;
  h.tag = kHandleValid;
  h.list = const_cast<uint8_t*>(list);
  size_t capacity = BlockSize(list);
  // The used-size word lies inside the header: read it only once the block
  // is known to hold a whole header.
  size_t used = capacity < kListHeader ? 0 : static_cast<size_t>(list[2] | list[3] << 8) + 2;
  int32_t rc = requester::kTxOk;
  if (capacity < kListHeader || used > capacity) {
    rc = requester::kTxBadFieldEnd;
  } else if (h.tag != kHandleValid) {
    rc = requester::kTxInvalidNameHandle;
  } else {
    h.end = h.list + used;
    h.cursor = h.list + kListHeader + list[5];
    h.entries = list[4];
    if (h.read >= h.entries) {
      rc = requester::kTxNoMoreEntries;
    } else if (h.cursor > h.end) {
      rc = requester::kTxBadFieldEnd;
    } else {
      bytes::Reader r(h.cursor, static_cast<size_t>(h.end - h.cursor));
      requester::TXSMName out;
      uint8_t c = 0;
      uint16_t n = 0;
      if (!r.ReadU32LE(&out.name_space_type) || !r.ReadU32LE(&out.selection_type) ||
          !r.ReadU8(&c)) {
        rc = requester::kTxBadFieldEnd;
      } else {
        out.count = c;
        if (c > 0) {
          out.name_positions = r.current();
          if (!r.Skip(2u * c)) rc = requester::kTxBadFieldEnd;
          out.separator_positions = r.current();
          if (rc == requester::kTxOk && !r.Skip(2u * c)) rc = requester::kTxBadFieldEnd;
        }
        if (rc == requester::kTxOk) {
          const uint8_t* text = nullptr;
          uint8_t nul = 1;
          if (!r.ReadU16LE(&n) || (text = r.current(), !r.Skip(n)) || !r.ReadU8(&nul) ||
              nul != 0) {
            rc = requester::kTxBadFieldEnd;
          } else {
            out.name_length = n;
            out.name = reinterpret_cast<const char*>(text);
            h.cursor += r.position();
            ++h.read;
            *name = out;
          }
        }
      }
    }
  }
  ReleaseHandle(&h);
  return rc;
}

uint16_t requester::TXSMPosition(const uint8_t* values, size_t i) {
  return static_cast<uint16_t>(values[2 * i] | values[2 * i + 1] << 8);
}

void requester::TXSMFree(uint8_t** buffer) {
  if (!buffer || !*buffer) return;
  GetServices().release(*buffer);
  *buffer = nullptr;
}
