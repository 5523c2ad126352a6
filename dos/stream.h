// C-runtime style streams over DOS handles. Text mode ("t", the default)
// stores "\n" as "\r\n" and reads both "\r\n" and "\n" as "\n" (a Ctrl-Z
// byte ends the text, as on DOS); binary mode
// ("b") passes bytes unchanged. Streams are buffered; the handle underneath is a
// DOS handle of the job file table (so streams count against its 20 entries).
#ifndef KX_DOS_STREAM_H_
#define KX_DOS_STREAM_H_

#include <cstddef>
#include <cstdint>

namespace dos {

class Stream;

// Opens a stream (in compatibility sharing mode, as the C runtime does).
// mode: "r", "w", "a", "r+", "w+", "a+", each optionally with
// "t" or "b". Returns nullptr on failure with *error (if given) set to the DOS
// error code.
Stream* OpenStream(const char* path, const char* mode, uint16_t* error = nullptr);
// Flushes and closes; returns 0, or the DOS error of the failed flush/close.
uint16_t CloseStream(Stream* s);

// Reads one character; -1 at end of file or on error.
int StreamGetc(Stream* s);
// Pushes one character back (one level); returns c or -1.
int StreamUngetc(int c, Stream* s);
// Reads a line into buf like fgets: at most n - 1 characters, keeps "\n",
// NUL-terminates. Returns buf, or nullptr at end of file with nothing read.
char* StreamGets(char* buf, int n, Stream* s);
// Reads up to n bytes (after text translation); returns the count.
size_t StreamRead(void* buf, size_t n, Stream* s);
// Writes n bytes (translating "\n" in text mode). Returns the count written
// before the first failure.
size_t StreamWrite(const void* buf, size_t n, Stream* s);
// Writes a NUL-terminated text; 0 on success, -1 on failure.
int StreamPuts(const char* text, Stream* s);
uint16_t StreamFlush(Stream* s);
// Repositions the stream at the start of its file (rewind): flushes pending
// output, drops buffered and pushed-back characters and clears the end-of-file
// and error states. 0, or the DOS error of the flush or seek.
uint16_t StreamRewind(Stream* s);
bool StreamEof(const Stream* s);
bool StreamError(const Stream* s);
// The DOS handle under the stream.
int StreamHandle(const Stream* s);
// Moves to a byte offset of the file (positions count stored bytes, so in
// text mode a "\r\n" counts two). Clears end of file and the pushed-back
// character. Returns 0 or the DOS error.
uint16_t StreamSeek(Stream* s, int64_t offset, uint8_t origin);
// The stream's byte offset in the file; 0 or the DOS error.
uint16_t StreamTell(Stream* s, uint32_t* pos);

}  // namespace dos

#endif  // KX_DOS_STREAM_H_
