/*
 * Layers buffered streams with optional newline translation over DOS file handles. A read passes
 * BeginRead, which flushes pending writes, and then takes bytes from rbuf, refilled by RawGet. A
 * write passes BeginWrite, which seeks back over unread bytes, and then fills wbuf, emptied by
 * FlushWrites. Unread bytes in rbuf and pending bytes in wbuf therefore do not coexist, and
 * StreamTell works out the stream's position from the handle's by those counts. A stream lives
 * from OpenStream to CloseStream, which frees it.
 */
#include "dos/stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

class Stream {
 public:
  static constexpr uint32_t kSize = 4096;
  int handle = -1;
  bool text = true;
  bool can_read = false, can_write = false, append = false;
  bool eof = false, error = false;
  int unget = -1;
  uint8_t rbuf[kSize];
  uint32_t rpos = 0, rlen = 0;  // unread bytes are rbuf[rpos, rlen)
  uint8_t wbuf[kSize];
  uint32_t wlen = 0;
};

namespace {

// Writes out wbuf and empties it even on failure, so the same bytes are not tried twice. The
// failure stays visible in error until StreamRewind.
uint16_t FlushWrites(Stream* s) {
  if (s->wlen == 0) return kOk;
  uint16_t err = kOk;
  // The end is sought at each flush, since reads and seeks of an "a+" stream move the handle in
  // between.
  if (s->append) {
    uint32_t pos;
    err = Seek(s->handle, 0, kSeekEnd, &pos);
  }
  uint32_t put = 0;
  if (!err) err = Write(s->handle, s->wbuf, s->wlen, &put);
  // A write that succeeds but stores fewer bytes than asked is reported as a full disk.
  if (!err && put < s->wlen) err = kHandleDiskFull;
  s->wlen = 0;
  if (err) s->error = true;
  return err;
}

// Gives back read-ahead bytes so that the handle stands at the stream's
// position.
uint16_t DropReadAhead(Stream* s) {
  uint32_t unread = s->rlen - s->rpos;
  s->rpos = s->rlen = 0;
  if (unread == 0) return kOk;
  uint32_t pos;
  // With 6 bytes read ahead from offset 0 and 2 consumed, the handle moves back by 4, from 6 to 2.
  return Seek(s->handle, -static_cast<int64_t>(unread), kSeekCurrent, &pos);
}

// Next stored byte, or -1 at end of file or on error.
int RawGet(Stream* s) {
  if (s->rpos == s->rlen) {
    // Once the end is seen, no further Read is made until StreamUngetc or StreamSeek clears eof.
    if (s->eof) return -1;
    uint32_t got = 0;
    uint16_t err = Read(s->handle, s->rbuf, Stream::kSize, &got);
    if (err) s->error = true;
    if (err || got == 0) {
      // A failed read sets error but not eof, so callers can tell the two -1 results apart.
      s->eof = !err;
      return -1;
    }
    s->rpos = 0;
    s->rlen = got;
  }
  return s->rbuf[s->rpos++];
}

int RawPeek(Stream* s) {
  int c = RawGet(s);
  // RawGet has just advanced rpos, so the step back stays inside rbuf even after a refill.
  if (c >= 0) --s->rpos;
  return c;
}

bool BeginRead(Stream* s) {
  if (!s->can_read) {
    s->error = true;
    return false;
  }
  if (s->wlen && FlushWrites(s) != kOk) return false;
  return true;
}

bool BeginWrite(Stream* s) {
  if (!s->can_write) {
    s->error = true;
    return false;
  }
  if (s->rlen || s->unget >= 0) {
    uint32_t pos;
    s->unget = -1;
    if (DropReadAhead(s) != kOk) {
      s->error = true;
      return false;
    }
    (void)pos;
  }
  return true;
}

bool PutRaw(Stream* s, uint8_t c) {
  if (s->wlen == Stream::kSize && FlushWrites(s) != kOk) return false;
  s->wbuf[s->wlen++] = c;
  return true;
}

}  // namespace

Stream* OpenStream(const char* path, const char* mode, uint16_t* error) {
  auto s = std::make_unique<Stream>();
  char kind = mode[0];
  bool plus = false;
  // An unknown letter sets kind to 0, which the switch turns into kInvalidAccessCode. Of several
  // 'b' and 't' the last one counts.
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == '+')
      plus = true;
    else if (*m == 'b')
      s->text = false;
    else if (*m == 't')
      s->text = true;
    else
      kind = 0;
  }
  uint16_t err = kOk;
  int h = -1;
  uint8_t access = plus ? kAccessReadWrite : kind == 'r' ? kAccessRead : kAccessWrite;
  switch (kind) {
    case 'r':
      err = Open(path, access | kShareCompat, &h);
      break;
    case 'w':
      err = Create(path, 0, &h);
      break;
    case 'a':
      err = Open(path, access | kShareCompat, &h);
      // Other errors are returned as they are, so append mode does not go on to Create over a file
      // it could not open.
      if (err == kFileNotFound) err = Create(path, 0, &h);
      s->append = true;
      break;
    default:
      err = kInvalidAccessCode;
  }
  if (err) {
    if (error) *error = err;
    return nullptr;
  }
  s->handle = h;
  s->can_read = kind == 'r' || plus;
  s->can_write = kind != 'r' || plus;
  if (error) *error = kOk;
  return s.release();
}

uint16_t CloseStream(Stream* s) {
  if (s == nullptr) return kInvalidHandle;
  // The handle is closed and the stream freed even if the flush fails; the flush error wins over
  // that of Close.
  uint16_t err = FlushWrites(s);
  uint16_t e = Close(s->handle);
  delete s;
  return err ? err : e;
}

int StreamGetc(Stream* s) {
  if (!BeginRead(s)) return -1;
  // A pushed-back character is returned untranslated, even a Ctrl-Z or '\r'.
  if (s->unget >= 0) {
    int c = s->unget;
    s->unget = -1;
    return c;
  }
  int c = RawGet(s);
  if (!s->text || c < 0) return c;
  if (c == 0x1A) {
    --s->rpos;  // stays at the Ctrl-Z
    s->eof = true;
    return -1;
  }
  // RawPeek refills an empty rbuf, so a pair split between two reads is still joined. A '\r'
  // before another byte is data.
  if (c == '\r' && RawPeek(s) == '\n') return RawGet(s);
  return c;
}

int StreamUngetc(int c, Stream* s) {
  if (c < 0 || s->unget >= 0) return -1;
  s->unget = c & 0xFF;
  s->eof = false;
  return s->unget;
}

char* StreamGets(char* buf, int n, Stream* s) {
  if (n <= 0) return nullptr;
  int i = 0;
  while (i < n - 1) {
    int c = StreamGetc(s);
    if (c < 0) break;
    buf[i++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (i == 0) return nullptr;
  buf[i] = '\0';
  return buf;
}

size_t StreamRead(void* buf, size_t n, Stream* s) {
  uint8_t* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  if (!s->text && BeginRead(s)) {
    if (s->unget >= 0 && done < n) {
      out[done++] = static_cast<uint8_t>(s->unget);
      s->unget = -1;
    }
    while (done < n) {
      // RawPeek in the other branch is called for its refill; it leaves rpos at 0, so the next
      // pass copies from the new block.
      if (s->rpos < s->rlen) {
        size_t c = std::min<size_t>(n - done, s->rlen - s->rpos);
        std::memcpy(out + done, s->rbuf + s->rpos, c);
        s->rpos += static_cast<uint32_t>(c);
        done += c;
      } else if (RawPeek(s) < 0) {
        break;
      }
    }
    return done;
  }
  while (done < n) {
    int c = StreamGetc(s);
    if (c < 0) break;
    out[done++] = static_cast<uint8_t>(c);
  }
  return done;
}

size_t StreamWrite(const void* buf, size_t n, Stream* s) {
  if (!BeginWrite(s)) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    // The run of bytes stored as they are: up to the next newline in text
    // mode, the rest otherwise.
    size_t run = n - done;
    if (s->text) {
      if (const void* nl = std::memchr(in + done, '\n', run)) {
        // For "a\nb" the runs are 1 and 1 with a stored "\r\n" between them: done ends at 3 while
        // 4 bytes are stored.
        run = static_cast<size_t>(static_cast<const uint8_t*>(nl) - (in + done));
      }
    }
    while (run > 0) {
      // A full buffer is flushed when another byte is due, so c is at least 1 and the loop
      // advances.
      if (s->wlen == Stream::kSize && FlushWrites(s) != kOk) return done;
      const size_t c = std::min<size_t>(run, Stream::kSize - s->wlen);
      std::memcpy(s->wbuf + s->wlen, in + done, c);
      s->wlen += static_cast<uint32_t>(c);
      done += c;
      run -= c;
    }
    if (done < n) {  // a newline of text mode
      if (!PutRaw(s, '\r') || !PutRaw(s, '\n')) return done;
      ++done;
    }
  }
  return n;
}

int StreamPuts(const char* text, Stream* s) {
  size_t n = std::strlen(text);
  return StreamWrite(text, n, s) == n ? 0 : -1;
}

uint16_t StreamFlush(Stream* s) {
  uint16_t err = FlushWrites(s);
  return err ? err : internal::FlushHandle(s->handle);
}

bool StreamEof(const Stream* s) { return s->eof; }
bool StreamError(const Stream* s) { return s->error; }
int StreamHandle(const Stream* s) { return s->handle; }

uint16_t StreamSeek(Stream* s, int64_t offset, uint8_t origin) {
  uint16_t err = FlushWrites(s);
  if (err) return err;
  // The handle is ahead of the stream by the read-ahead. With 6 bytes buffered and 2 read, +1 must
  // lead to 3, not 7.
  if (origin == kSeekCurrent) {
    uint32_t here;
    if ((err = StreamTell(s, &here)) != kOk) return err;
    offset += here;
    origin = kSeekSet;
  }
  s->rpos = s->rlen = 0;
  s->unget = -1;
  s->eof = false;
  uint32_t pos;
  return Seek(s->handle, offset, static_cast<SeekOrigin>(origin), &pos);
}

uint16_t StreamRewind(Stream* s) {
  s->error = false;
  return StreamSeek(s, 0, kSeekSet);
}

uint16_t StreamTell(Stream* s, uint32_t* pos) {
  uint32_t here;
  uint16_t err = Seek(s->handle, 0, kSeekCurrent, &here);
  if (err) return err;
  // After reading 2 of 6 bytes and writing 2, the handle is back at 2, nothing is unread and wlen
  // is 2, which gives 4.
  here -= s->rlen - s->rpos;
  if (s->unget >= 0 && here > 0) --here;
  *pos = here + s->wlen;
  return kOk;
}

}  // namespace dos
