// The exchange of one request and its reply over a connection's transport.
#include <cstring>

#include "dos/bytes.h"
#include "requester/internal.h"
#include "transport/transport.h"

namespace requester {

namespace {

// Sends all n bytes, going on from wherever a short send stopped. With 306 bytes and a transport
// that takes 7 per call, the loop makes 44 calls.
int32_t SendBytes(ConnectionRecord* record, const uint8_t* p, size_t n) {
  // A unit of 0 means none was set; using it as it is would make every step 0 bytes long.
  uint32_t unit = record->transport_unit ? record->transport_unit : kDefaultTransportUnit;
  while (n > 0) {
    unsigned step = static_cast<unsigned>(n < unit ? n : unit);
    int r = transport::t_snd(record->endpoint, p, step, 0);
    if (r <= 0) return requester::kTxTransportFailure;  // 0 would never end
    p += r;
    n -= static_cast<size_t>(r);
  }
  return requester::kTxOk;
}

int32_t FlushGathered(ConnectionRecord* record) {
  if (record->gathered == 0) return requester::kTxOk;
  int32_t rc = SendBytes(record, record->send_buffer, record->gathered);
  // The count is cleared even after a failed send, so bytes that may be partly on the wire are not
  // sent again in front of a later request.
  record->gathered = 0;
  return rc;
}

// Reads and drops n bytes.
int32_t Drain(ConnectionRecord* record, uint32_t n) {
  // Steps are limited by the scratch buffer: 1300 bytes are dropped as 512, 512 and 276.
  uint8_t scratch[512];
  while (n > 0) {
    uint32_t step = n < sizeof scratch ? n : sizeof scratch;
    int32_t rc = GetServices().receive(record, scratch, step);
    if (rc != requester::kTxOk) return rc;
    n -= step;
  }
  return requester::kTxOk;
}

// width may be at most 4. The array starts zeroed, so bytes that a narrower count does not fill
// add nothing: with width 2, the bytes 2C 01 give 300.
int32_t ReceiveCount(ConnectionRecord* record, size_t width, uint32_t* n) {
  uint8_t b[4] = {};
  if (GetServices().receive(record, b, static_cast<uint32_t>(width)) != requester::kTxOk)
    return requester::kTxTransportFailure;
  *n = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
       static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  return requester::kTxOk;
}

// A block of `size` bytes: the given one when its recorded size leaves
// `room` bytes after the size word, otherwise a new zero-filled block (the
// old one released). nullptr on allocation failure (the old block is then
// already released and item->buffer is nullptr).
uint8_t* BlockFor(ReplyItem* item, size_t room, size_t size) {
  // The first size test keeps the unsigned subtraction from wrapping. For room 300, a recorded
  // size of 302 is reused and 301 is replaced.
  if (item->buffer && BlockSize(item->buffer) >= 2 && BlockSize(item->buffer) - 2u >= room)
    return item->buffer;
  // Releasing comes before allocating, so the old contents are lost and any other pointer to the
  // block dangles.
  if (item->buffer) GetServices().release(item->buffer);
  item->buffer = static_cast<uint8_t*>(GetServices().allocate(size));
  if (item->buffer) SetBlockSize(item->buffer, size);
  return item->buffer;
}

int32_t ReadItem(ConnectionRecord* record, ReplyItem* item) {
  Services& s = GetServices();
  // A positive kind is itself the number of bytes to read; the other kinds say how the peer
  // announces the length.
  if (item->kind > 0) {
    uint32_t n = static_cast<uint32_t>(item->kind);
    // A fixed-size item needs the caller's buffer with room for n bytes; capacity is not consulted
    // here.
    if (!item->buffer || s.receive(record, item->buffer, n) != requester::kTxOk)
      return requester::kTxTransportFailure;
    item->count = n;
    return requester::kTxOk;
  }
  uint32_t n = 0;
  switch (item->kind) {
    case kItemCount8:
    case kItemCount16:
    case kItemCount32: {
      size_t width = item->kind == kItemCount8 ? 1 : item->kind == kItemCount16 ? 2 : 4;
      if (ReceiveCount(record, width, &n) != requester::kTxOk)
        return requester::kTxTransportFailure;
      // An empty item leaves buffer and capacity alone, so a null buffer stays null and an old one
      // keeps its bytes.
      if (n == 0) {
        item->count = 0;
        return requester::kTxOk;
      }
      // The limit is applied before anything is allocated, because the count comes from the peer.
      if (n > kMaxItemBytes) return requester::kTxTransportFailure;
      if (item->buffer) {
        // Capacity 299 and an announced 400 store 299 bytes and drop 101. Dropping the rest keeps
        // the next item or reply aligned in the stream.
        uint32_t keep = n < item->capacity ? n : item->capacity;
        if (keep && s.receive(record, item->buffer, keep) != requester::kTxOk)
          return requester::kTxTransportFailure;
        if (Drain(record, n - keep) != requester::kTxOk) return requester::kTxTransportFailure;
        item->count = keep;
        return requester::kTxOk;
      }
      // One byte more than the count, so the bytes are NUL-terminated.
      uint8_t* p = static_cast<uint8_t*>(s.allocate(n + 1));
      if (!p) return requester::kTxTransportFailure;
      // The new memory is given to the item only after a full receive, so a failure releases it
      // here and leaves the item unchanged.
      if (s.receive(record, p, n) != requester::kTxOk) {
        s.release(p);
        return requester::kTxTransportFailure;
      }
      item->buffer = p;
      // capacity includes the terminating byte, count does not.
      item->capacity = n + 1;
      item->count = n;
      return requester::kTxOk;
    }
    case kItemText: {
      if (ReceiveCount(record, 2, &n) != requester::kTxOk) return requester::kTxTransportFailure;
      if (n == 0) {
        item->count = 0;
        return requester::kTxOk;
      }
      // Room for the bytes and their NUL after the size word.
      uint8_t* block = BlockFor(item, n + 1, n + 128);
      // When the receive fails, the block stays in item->buffer, possibly partly overwritten, and
      // still has to be released by its owner.
      if (!block || s.receive(record, block + 2, n) != requester::kTxOk)
        return requester::kTxTransportFailure;
      // A reused block is not cleared, so the terminator must be written explicitly.
      block[2 + n] = 0;
      item->count = n;
      return requester::kTxOk;
    }
    case kItemValues: {
      if (ReceiveCount(record, 2, &n) != requester::kTxOk) return requester::kTxTransportFailure;
      if (n == 0) {
        item->count = 0;
        return requester::kTxOk;
      }
      // n counts 16-bit values, not bytes: 3 values need 6 bytes of room and a new block has 134.
      // The largest n, 65535, doubles without overflowing 32 bits.
      uint8_t* block = BlockFor(item, 2 * n, 2 * n + 128);
      if (!block || s.receive(record, block + 2, 2 * n) != requester::kTxOk)
        return requester::kTxTransportFailure;
      item->count = n;
      return requester::kTxOk;
    }
    case kItemBlock: {
      if (ReceiveCount(record, 2, &n) != requester::kTxOk) return requester::kTxTransportFailure;
      if (n == 0) {
        item->count = 0;
        return requester::kTxOk;
      }
      if (n < 2) return requester::kTxTransportFailure;  // the value counts itself
      uint8_t* block = BlockFor(item, n, n + 128);
      if (!block) return requester::kTxTransportFailure;
      // ReceiveCount has already taken the count off the stream, so it is put back in front of the
      // data. For n = 300 that leaves 298 bytes to receive at offset 4.
      block[2] = static_cast<uint8_t>(n);
      block[3] = static_cast<uint8_t>(n >> 8);
      if (n > 2 && s.receive(record, block + 4, n - 2) != requester::kTxOk)
        return requester::kTxTransportFailure;
      item->count = n;
      return requester::kTxOk;
    }
    default:
      return requester::kTxTransportFailure;
  }
}

}  // namespace

// The size goes in the block's first two bytes, low byte first: 428 is stored as AC 01. The block
// must be at least two bytes long.
void SetBlockSize(uint8_t* block, size_t size) {
  if (size > 0xFFFF) size = 0xFFFF;  // a smaller record only means less reuse
  block[0] = static_cast<uint8_t>(size);
  block[1] = static_cast<uint8_t>(size >> 8);
}

uint16_t BlockSize(const uint8_t* block) {
  return static_cast<uint16_t>(block[0] | block[1] << 8);
}

// Never asks for more than the n bytes still due, so whatever follows them stays in the transport
// for the next read. A result of 0 or less before that point is a failure, even if some bytes have
// arrived.
int32_t ReceiveExactly(ConnectionRecord* record, uint8_t* buffer, uint32_t n) {
  uint32_t unit = record->transport_unit ? record->transport_unit : kDefaultTransportUnit;
  while (n > 0) {
    unsigned step = n < unit ? n : unit;
    int flags = 0;
    int r = transport::t_rcv(record->endpoint, buffer, step, &flags);
    if (r <= 0) return requester::kTxTransportFailure;
    buffer += r;
    n -= static_cast<uint32_t>(r);
  }
  return requester::kTxOk;
}

// The first fragment must begin with the 6-byte header, whose first four bytes are overwritten
// with the total length. With more set, gathered bytes may stay in the record until a later
// request flushes them, so success does not yet mean they were sent.
int32_t SendRequest(ConnectionRecord* record, const Fragment* fragments, size_t fragment_count,
                    bool more) {
  if (!record || fragment_count == 0 || fragments[0].length < 6)
    return requester::kTxInvalidParameter;
  // Summing in 64 bits lets a total too large for the 32-bit length field be refused instead of
  // wrapping.
  uint64_t total = 0;
  for (size_t i = 0; i < fragment_count; ++i) total += fragments[i].length;
  if (total > 0xFFFFFFFFu) return requester::kTxInvalidParameter;
  // The header is the caller's writable buffer.
  bytes::Writer header(const_cast<void*>(fragments[0].data), 4);
  header.WriteU32LE(static_cast<uint32_t>(total));

  for (size_t i = 0; i < fragment_count; ++i) {
    const Fragment& f = fragments[i];
    // Earlier bytes leave first whenever the next fragment would not fit, which keeps the stream
    // in order. A fragment that fills the buffer exactly is still gathered.
    if (record->gathered + f.length > kSendBufferSize && FlushGathered(record) != requester::kTxOk)
      return requester::kTxTransportFailure;
    if (f.length > kSendBufferSize) {
      // Too large for the buffer, so it goes straight from the caller's memory, after the flush
      // above has sent the header.
      if (SendBytes(record, static_cast<const uint8_t*>(f.data), f.length) != requester::kTxOk)
        return requester::kTxTransportFailure;
    } else if (f.length) {
      std::memcpy(record->send_buffer + record->gathered, f.data, f.length);
      record->gathered += f.length;
    }
  }
  if (!more && FlushGathered(record) != requester::kTxOk) return requester::kTxTransportFailure;
  return requester::kTxOk;
}

// Both directions go through the services table, so replaced functions see this traffic. If
// sending fails, its code is returned and no reply is awaited.
int32_t Exchange(ConnectionRecord* record, const Fragment* fragments,
                 size_t fragment_count, ReplyItem* items, size_t item_count) {
  if (int32_t rc = GetServices().send(record, fragments, fragment_count, false);
      rc != requester::kTxOk)
    return rc;
  return ReadReply(record, items, item_count);
}

int32_t ReadReply(ConnectionRecord* record, ReplyItem* items, size_t item_count) {
  uint32_t code = 0;
  if (ReceiveCount(record, 4, &code) != requester::kTxOk) return requester::kTxTransportFailure;
  // A non-zero code ends the reply: the items stay untouched, and reading on would wait for bytes
  // the peer does not send.
  if (code != 0) return static_cast<int32_t>(code);
  return ReadItems(record, items, item_count);
}

// Items are filled in wire order. After a failure, the earlier ones keep what they received,
// including any new blocks, which the caller must still release.
int32_t ReadItems(ConnectionRecord* record, ReplyItem* items, size_t item_count) {
  for (size_t i = 0; i < item_count; ++i)
    if (ReadItem(record, &items[i]) != requester::kTxOk) return requester::kTxTransportFailure;
  return requester::kTxOk;
}

}  // namespace requester
