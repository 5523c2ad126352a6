// File checks with their findings.
#include "testtree/filecheck.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "msgfile/format.h"
#include "runlog/runlog.h"
#include "runlog/steps.h"
#include "testtree/content.h"
#include "testtree/reader.h"

namespace testtree {

namespace {

// Files are read block by block through one buffer of this size, with the
// test content generator alongside, so memory stays flat whatever the file
// size (the DOS layer's handle buffer size: full blocks go straight through).
constexpr size_t kBlockSize = 256 * 1024;
constexpr uint64_t kProgressStep = 100000;

// One dot for every kProgressStep bytes checked: a dot once the bytes past a
// multiple of the step are reached, none for the last (possibly exact) one.
void ProgressDots(uint64_t from, uint64_t to) {
  for (uint64_t k = (from / kProgressStep + 1) * kProgressStep; k < to; k += kProgressStep) {
    runlog::LogPrint(9, ".");
  }
}

// Reads up to n bytes; *got is short only at the end of the file.
bool ReadUpTo(int handle, uint8_t* out, uint32_t n, uint32_t* got) {
  *got = 0;
  while (*got < n) {
    uint32_t part = 0;
    if (dos::Read(handle, out + *got, n - *got, &part) != dos::kOk) return false;
    if (part == 0) break;
    *got += part;
  }
  return true;
}

std::string Bytes(uint64_t n) { return kxfmt::Format("%lu bytes", n); }

std::string ByteAt(uint64_t offset, uint8_t value) {
  return kxfmt::Format("%02X at offset %lu", value, offset);
}

// Length and attributes of the file as a search shows them; false when there
// is no file (a directory counts as none).
bool FileLength(const char* path, uint64_t* length) {
  dos::FindData found;
  if (dos::FindFirst(path,
                     dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive,
                     &found) != dos::kOk ||
      (found.attributes & dos::kAttrDirectory) != 0) {
    return false;
  }
  *length = found.size;
  return true;
}

void Fill(FileFinding* f, runlog::DifferenceKind kind, const char* field, std::string expected,
          std::string found) {
  f->kind = kind;
  f->field = field;
  f->expected = std::move(expected);
  f->found = std::move(found);
}

// Shared start of both checks: the length and the size header. Returns the
// open handle (the file position after the header), or -1 with *finding set.
// The file is opened first and `known_length` or else the handle tells its
// length; where it cannot be opened or measured, a search tells what is
// wrong (no file, another length) before "cannot be opened" is said.
int OpenAndCheckHeader(const char* path, uint32_t n, uint64_t expected_length,
                       FileFinding* finding, const uint32_t* known_length) {
  int handle = -1;
  uint32_t end = known_length != nullptr ? *known_length : 0;
  uint32_t start = 0;
  if (dos::Open(path, dos::kAccessRead | dos::kShareDenyNone, &handle) == dos::kOk &&
      known_length == nullptr &&
      (dos::Seek(handle, 0, dos::kSeekEnd, &end) != dos::kOk ||
       dos::Seek(handle, 0, dos::kSeekSet, &start) != dos::kOk)) {
    dos::Close(handle);
    handle = -1;
  }
  uint64_t length = end;
  if (handle < 0 && !FileLength(path, &length)) {
    Fill(finding, runlog::DifferenceKind::kMissing, "file", "a file", "no file");
    return -1;
  }
  if (length != expected_length) {
    Fill(finding, runlog::DifferenceKind::kSize, "length", Bytes(expected_length), Bytes(length));
    if (handle >= 0) dos::Close(handle);
    return -1;
  }
  if (handle < 0) {
    Fill(finding, runlog::DifferenceKind::kContent, "content", "a readable file",
         "it cannot be opened");
    return -1;
  }
  if (expected_length == 0) return handle;
  uint8_t raw[4];
  uint32_t got = 0;
  uint32_t header = 0;
  bytes::Reader r(raw, sizeof raw);
  if (!ReadUpTo(handle, raw, sizeof raw, &got) || got != sizeof raw || !r.ReadU32LE(&header) ||
      header != n) {
    Fill(finding, runlog::DifferenceKind::kSize, "size header", kxfmt::Format("%u", n),
         got == sizeof raw ? kxfmt::Format("%u", header) : std::string("unreadable"));
    dos::Close(handle);
    return -1;
  }
  return handle;
}

// Reads the `n` bytes after the size header of the open file in blocks,
// hands each block with the offset of its first byte after the header to
// `check` (false: the block is wrong, and `check` has set *finding), and
// closes the file. Bytes that cannot be read are a finding under `field`.
// Returns 1 when every block passed, 0 otherwise.
template <typename Check>
int CheckBlocks(int handle, uint64_t n, const char* field, FileFinding* finding, Check check) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockSize]);
  bool ok = block != nullptr;
  if (!ok)
    Fill(finding, runlog::DifferenceKind::kContent, field, "checked", "no memory to check it");
  for (uint64_t done = 0; ok && done < n;) {
    const auto take = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, n - done));
    uint32_t got = 0;
    if (!ReadUpTo(handle, block.get(), take, &got) || got != take) {
      Fill(finding, runlog::DifferenceKind::kContent, field, Bytes(n),
           Bytes(done + got) + " readable");
      ok = false;
      break;
    }
    ok = check(block.get(), take, done);
    ProgressDots(done, done + take);
    done += take;
  }
  dos::Close(handle);
  return ok ? 1 : 0;
}

}  // namespace

int CheckTestFile(const char* path, const char* size_token, uint16_t pass, FileFinding* finding,
                  const uint32_t* length) {
  uint64_t n = static_cast<uint32_t>(ParseSize(size_token));
  if (pass == runlog::kSecondOpenFilesPass) n *= 2;
  const uint64_t expected_length = n == 0 ? 0 : n + 4;
  const int handle =
      OpenAndCheckHeader(path, static_cast<uint32_t>(n), expected_length, finding, length);
  if (handle < 0) return 0;
  TestContent stream;
  return CheckBlocks(handle, n, "content", finding,
                     [&](const uint8_t* block, uint32_t take, uint64_t done) {
                       const TestContent at_block = stream;
                       if (stream.Matches(block, take)) return true;
                       // Where: the block again against the stream from the block's start.
                       std::unique_ptr<uint8_t[]> want(new (std::nothrow) uint8_t[take]);
                       size_t i = 0;
                       if (want) {
                         TestContent again = at_block;
                         again.Fill(want.get(), take);
                         while (i < take && want[i] == block[i]) ++i;
                       }
                       const uint64_t offset = 4 + done + i;
                       Fill(finding, runlog::DifferenceKind::kContent, "content",
                            want ? ByteAt(offset, want[i]) : "", ByteAt(offset, block[i]));
                       return false;
                     });
}

int CheckSparseFile(const char* path, const char* size_token, FileFinding* finding,
                    const uint32_t* length) {
  const auto n = static_cast<uint32_t>(ParseSize(size_token));
  const uint64_t expected_length = uint64_t{n} + 4;
  const int handle = OpenAndCheckHeader(path, n, expected_length, finding, length);
  if (handle < 0) return 0;
  // n - 1 hole bytes (zeros), then the closing blank.
  return CheckBlocks(
      handle, n, "hole", finding, [&](const uint8_t* block, uint32_t take, uint64_t done) {
        for (uint32_t i = 0; i < take; ++i) {
          const uint64_t at = done + i;
          const uint8_t want = at + 1 == n ? ' ' : 0;
          if (block[i] != want) {
            Fill(finding, runlog::DifferenceKind::kContent, at + 1 == n ? "closing byte" : "hole",
                 ByteAt(4 + at, want), ByteAt(4 + at, block[i]));
            return false;
          }
        }
        return true;
      });
}

int CheckHoleKept(const char* path, const char* size_token, FileFinding* finding) {
  const auto n = static_cast<uint32_t>(ParseSize(size_token));
  const uint64_t length = uint64_t{n} + 4;
  dos::FileAllocation a;
  if (dos::GetFileAllocation(path, &a) != dos::kOk || a.block == 0) return -1;
  // Whole allocation units inside the hole (bytes 4 to n + 2).
  const uint64_t first = (4 + a.block - 1) / a.block;
  const uint64_t end = (uint64_t{n} + 3) / a.block;
  if (end < first + 2) return -1;
  const uint64_t whole = (end - first) * a.block;
  // A file whose hole was written out takes at least the hole's whole units.
  if (a.allocated + whole / 2 < length) return 1;
  Fill(finding, runlog::DifferenceKind::kSparse, "hole",
       kxfmt::Format("a hole (%lu bytes on disk at most)", length - whole / 2),
       kxfmt::Format("%lu bytes on disk for %lu bytes: restored fully allocated", a.allocated,
                     length));
  return 0;
}

}  // namespace testtree
