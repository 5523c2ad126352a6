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

// The test file being checked: open through a DOS handle, or opened and read
// already with its search (dos::ReadAtOnce), whose bytes are read from there.
class CheckedFile {
 public:
  explicit CheckedFile(const dos::FileAtOnce* read) : read_(read) {}
  // The open for reading that denies no one: true when it succeeded.
  bool Open(const char* path) {
    if (read_ != nullptr) return open_ = read_->open_error == dos::kOk;
    return open_ = dos::Open(path, dos::kAccessRead | dos::kShareDenyNone, &handle_) == dos::kOk;
  }
  bool open() const { return open_; }
  // The open file's length, by seeking its handle to the end and back.
  bool MeasureLength(uint32_t* end) {
    uint32_t start = 0;
    return read_ == nullptr && dos::Seek(handle_, 0, dos::kSeekEnd, end) == dos::kOk &&
           dos::Seek(handle_, 0, dos::kSeekSet, &start) == dos::kOk;
  }
  // Reads up to n bytes; *got is short only at the end of the file.
  bool ReadUpTo(uint8_t* out, uint32_t n, uint32_t* got) {
    *got = 0;
    if (read_ != nullptr) {
      const size_t left = read_->bytes.size() - at_;
      *got = static_cast<uint32_t>(std::min<size_t>(n, left));
      std::memcpy(out, read_->bytes.data() + at_, *got);
      at_ += *got;
      return *got == n || read_->read_error == dos::kOk;
    }
    while (*got < n) {
      uint32_t part = 0;
      if (dos::Read(handle_, out + *got, n - *got, &part) != dos::kOk) return false;
      if (part == 0) break;
      *got += part;
    }
    return true;
  }
  void Close() {
    if (open_ && read_ == nullptr) dos::Close(handle_);
    open_ = false;
  }

 private:
  const dos::FileAtOnce* read_;
  int handle_ = -1;
  bool open_ = false;
  size_t at_ = 0;
};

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

// Shared start of both checks: the length and the size header. True with
// the file open (its position after the header), or false with *finding set.
// The file is opened first and `known_length` or else the handle tells its
// length; where it cannot be opened or measured, a search tells what is
// wrong (no file, another length) before "cannot be opened" is said.
bool OpenAndCheckHeader(const char* path, uint32_t n, uint64_t expected_length,
                        FileFinding* finding, const uint32_t* known_length, CheckedFile* file) {
  uint32_t end = known_length != nullptr ? *known_length : 0;
  if (file->Open(path) && known_length == nullptr && !file->MeasureLength(&end)) file->Close();
  uint64_t length = end;
  if (!file->open() && !FileLength(path, &length)) {
    Fill(finding, runlog::DifferenceKind::kMissing, "file", "a file", "no file");
    return false;
  }
  if (length != expected_length) {
    Fill(finding, runlog::DifferenceKind::kSize, "length", Bytes(expected_length), Bytes(length));
    file->Close();
    return false;
  }
  if (!file->open()) {
    Fill(finding, runlog::DifferenceKind::kContent, "content", "a readable file",
         "it cannot be opened");
    return false;
  }
  if (expected_length == 0) return true;
  uint8_t raw[4];
  uint32_t got = 0;
  uint32_t header = 0;
  bytes::Reader r(raw, sizeof raw);
  if (!file->ReadUpTo(raw, sizeof raw, &got) || got != sizeof raw || !r.ReadU32LE(&header) ||
      header != n) {
    Fill(finding, runlog::DifferenceKind::kSize, "size header", kxfmt::Format("%u", n),
         got == sizeof raw ? kxfmt::Format("%u", header) : std::string("unreadable"));
    file->Close();
    return false;
  }
  return true;
}

// Reads the `n` bytes after the size header of the open file in blocks,
// hands each block with the offset of its first byte after the header to
// `check` (false: the block is wrong, and `check` has set *finding), and
// closes the file. Bytes that cannot be read are a finding under `field`.
// Returns 1 when every block passed, 0 otherwise.
template <typename Check>
int CheckBlocks(CheckedFile* file, uint64_t n, const char* field, FileFinding* finding,
                Check check) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockSize]);
  bool ok = block != nullptr;
  if (!ok)
    Fill(finding, runlog::DifferenceKind::kContent, field, "checked", "no memory to check it");
  for (uint64_t done = 0; ok && done < n;) {
    const auto take = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, n - done));
    uint32_t got = 0;
    if (!file->ReadUpTo(block.get(), take, &got) || got != take) {
      Fill(finding, runlog::DifferenceKind::kContent, field, Bytes(n),
           Bytes(done + got) + " readable");
      ok = false;
      break;
    }
    ok = check(block.get(), take, done);
    ProgressDots(done, done + take);
    done += take;
  }
  file->Close();
  return ok ? 1 : 0;
}

}  // namespace

int CheckTestFile(const char* path, const char* size_token, uint16_t pass, FileFinding* finding,
                  const uint32_t* length, const dos::FileAtOnce* read) {
  uint64_t n = static_cast<uint32_t>(ParseSize(size_token));
  if (pass == runlog::kSecondOpenFilesPass) n *= 2;
  const uint64_t expected_length = n == 0 ? 0 : n + 4;
  CheckedFile file(read != nullptr && read->opened && length != nullptr ? read : nullptr);
  if (!OpenAndCheckHeader(path, static_cast<uint32_t>(n), expected_length, finding, length,
                          &file)) {
    return 0;
  }
  TestContent stream;
  return CheckBlocks(&file, n, "content", finding,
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
  CheckedFile file(nullptr);
  if (!OpenAndCheckHeader(path, n, expected_length, finding, length, &file)) return 0;
  // n - 1 hole bytes (zeros), then the closing blank.
  return CheckBlocks(
      &file, n, "hole", finding, [&](const uint8_t* block, uint32_t take, uint64_t done) {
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
