// Fuzz target: any sequence of requests, decoded and answered by a logged-in
// KVRQ session over a volume with a file and a directory, neither crashes nor
// reads outside a request. The input is requests back to back, each a 2-byte
// length followed by that many bytes (function number and fields).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/kvrq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static server::KvrqContext* context = [] {
    auto* c = new server::KvrqContext;
    char tmpl[] = "/tmp/kx-kvrq-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    std::string root = tmpl;
    mkdir((root + "/DIR").c_str(), 0755);
    int fd = open((root + "/DIR/F.TXT").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || write(fd, "data", 4) != 4) abort();
    close(fd);
    if (!c->volumes.Add("SYS", root)) abort();
    return c;
  }();
  server::KvrqSession session(context);
  session.LogInForTesting();
  std::string reply;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = static_cast<size_t>(data[at] | data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    std::string request(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    if (!session.Handle(request, &reply)) break;
    // Every reply starts with its completion code.
    if (reply.size() < 4) abort();
  }
  return 0;
}
