// Helpers of the fuzz targets: an input as a file on the DOS workstation,
// and an input as the byte stream a peer sent.
#ifndef KX_TESTS_SUPPORT_FUZZ_INPUT_H_
#define KX_TESTS_SUPPORT_FUZZ_INPUT_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dos/dos.h"

namespace fuzzsupport {

// Starts the DOS layer on its default workstation (drive C: is the
// directory the fuzzer runs in) and makes C:\KXFUZZ for the inputs' files.
// False when the layer does not start.
inline bool StartDosDirectory() {
  dos::StartupError error;
  if (!dos::Startup(&error)) return false;
  dos::MakeDirectory("C:\\KXFUZZ");
  return true;
}

// The input as the DOS file `path`, created or emptied first (aborts when
// it cannot be created).
inline void WriteDosFile(const char* path, const uint8_t* data, size_t size) {
  int handle = -1;
  if (dos::Create(path, 0, &handle) != 0) std::abort();
  uint32_t put = 0;
  dos::Write(handle, data, static_cast<uint32_t>(size), &put);
  dos::Close(handle);
}

// A connected stream socket pair whose far end (*writer) has sent the
// input, `room` bytes of it at most, and ended its side: reads at *reader
// give those bytes, then the end of the stream. The caller closes both.
inline bool SentStream(const uint8_t* data, size_t size, int room, int* reader, int* writer) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  for (size_t done = 0; done < size;) {
    const ssize_t n = send(sv[1], data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  *reader = sv[0];
  *writer = sv[1];
  return true;
}

}  // namespace fuzzsupport

#endif  // KX_TESTS_SUPPORT_FUZZ_INPUT_H_
