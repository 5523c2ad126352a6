// The create step: builds the items of one section on the target.
#include "testtree/create.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "runlog/differences.h"
#include "runlog/settings.h"
#include "testtree/content.h"
#include "testtree/dates.h"
#include "testtree/entry.h"
#include "testtree/keywords.h"
#include "testtree/report.h"
#include "testtree/server_entry.h"

namespace testtree {

namespace {

using namespace tree_msg;

// Files are written block by block through one buffer of this size, with the
// test content generator alongside, so memory stays flat whatever the file
// size. A block is as large as the DOS layer's handle buffer, so every full
// block goes straight between the buffer and the drive, and small enough to
// stay in the processor's cache while it is filled or checked.
constexpr size_t kBlockSize = 256 * 1024;
// A progress dot (level 9) for every this many content bytes.
constexpr uint64_t kProgressStep = 100000;

// Logs one dot for each multiple of kProgressStep in (from, to): a dot
// once the byte at offset k is reached, so none for the end of a file whose
// length is an exact multiple.
void ProgressDots(uint64_t from, uint64_t to) {
  for (uint64_t k = (from / kProgressStep + 1) * kProgressStep; k < to; k += kProgressStep) {
    runlog::LogPrint(9, ".");
  }
}

// Writes exactly n bytes; false on an error or a short write.
bool WriteAll(int handle, const uint8_t* data, uint32_t n) {
  uint32_t put = 0;
  return dos::Write(handle, data, n, &put) == dos::kOk && put == n;
}

// The drive's file system refuses DOS attributes: said once per process.
void CheckAttributesSupported(const char* path) {
  static bool said = false;
  if (said || !runlog::IsLocalTarget()) return;
  std::string why;
  if (!dos::AttributesSupported(path, &why)) {
    said = true;
    runlog::LogPrint(2, msgfile::GetMessage(kNoAttributes), path, why);
  }
}

// The server update of one item for a metadata entry: fetch, read the value,
// store. Failures of the server operations are ignored; on a local target the
// value is read and logged but nothing is changed.
void UpdateMetadata(TreeEntry& entry, int slot) {
  if (runlog::IsLocalTarget()) {
    ApplyMetadata(entry, slot);
    return;
  }
  ServerItem item;
  item.Open(entry);
  ApplyMetadata(entry, slot);
  if (!DefinitionFault()) item.Store(entry);
  item.Close();
}

// Reports the code that ended the step (always fatal).
void ReportEntry(int code, int slot, const TreeEntry& entry) {
  const uint32_t line = CurrentLine(slot);
  switch (code) {
    case 1:
      ReportStepFault(kNoItem, line, entry.path);
      break;
    case 2:
      ReportStepFault(kNoPath, line);
      break;
    case 3:
      ReportStepFault(kNoKind, line);
      break;
    default:
      ReportStepFault(kEntryFailed, line, entry.path);
      break;
  }
}

}  // namespace

int CreateStep(int slot, const char* section, uint16_t pass) {
  if (FindSection(slot, section) != 1) return 0;
  char root[kPathTokenSize];
  if (ComposeEntryPath(".", root, sizeof root) == 0) CheckAttributesSupported(root);
  while (NextEntry(slot) == 1) {
    if (runlog::CurrentOperator().AbortPoll() == 1) return runlog::kStepAborted;
    TreeEntry entry;
    // A test file's search, free space and create are one DOS call (one
    // request on a network drive instead of three).
    entry.search_at_create = runlog::IsLocalTarget();
    int code = ParseEntryHead(entry, slot);
    if (DefinitionFault()) return 0;
    if (code != kHeadUsable) {
      ReportEntry(code, slot, entry);
      return 0;
    }
    if (IsCreationKeyword(entry.type_keyword)) {
      if (CreateEntry(entry, slot, pass) != 1) {
        if (DefinitionFault()) return 0;
        ReportEntry(5, slot, entry);
        return 0;
      }
    } else {
      UpdateMetadata(entry, slot);
    }
    if (DefinitionFault()) return 0;
    if (IsKeyword(entry.type_keyword, kOpenFile) && pass == runlog::kSecondOpenFilesPass) {
      UpdateMetadata(entry, slot);
      if (DefinitionFault()) return 0;
    }
    runlog::NoteItem();
  }
  runlog::LogPrint(1, "Test files created.\n");
  return 1;
}

int CreateEntry(TreeEntry& entry, int slot, uint16_t pass) {
  const char* keyword = entry.type_keyword;
  const bool sparse = IsKeyword(keyword, kSparseFile);
  // A test file on a local target stays open until its date is set through
  // the handle that wrote it (the file is not opened a second time).
  int kept = -1;
  const bool keep_open = runlog::IsLocalTarget() && IsKeyword(keyword, kFile);
  // A test file whose head left its search here: the size token is read
  // first (a token too long is reported where the step reads it, after the
  // search), then the search, the free space for the file and its create
  // are made at once, and the step takes their answers in its order.
  char size[kSizeTokenSize] = {};
  bool size_read = false;
  dos::CreatedAtOnce made;
  bool at_once = false;
  int k = entry.found_kind;
  if (k < 0 && keep_open) {
    bool too_long = false;
    NextTokenUnreported(slot, size, sizeof size, 1, &too_long);
    size_read = true;
    uint64_t n = static_cast<uint32_t>(ParseSize(size));
    if (pass == runlog::kSecondOpenFilesPass) n *= 2;
    if (too_long || n > 0xFFFFFFFBu) {
      k = PathKind(entry.path);
      if (k == 2 && too_long) {
        ReportTooLongToken(slot, size, sizeof size);
        return 0;
      }
    } else {
      at_once = true;
      dos::CreateAtOnce(entry.path, 0, static_cast<uint32_t>(n), &made);
      k = made.found != dos::kOk ? 2 : (made.entry.attributes & dos::kAttrDirectory) ? 1 : 0;
    }
  }
  if (k < 0) k = PathKind(entry.path);
  auto close_kept = [&] {
    if (kept < 0) return true;
    const bool closed = dos::Close(kept) == dos::kOk;
    kept = -1;
    if (!closed) {
      runlog::LogPrint(2, msgfile::GetMessage(kCannotWrite), CurrentLine(slot), entry.path);
    }
    return closed;
  };
  if (sparse || IsKeyword(keyword, kFile) || IsKeyword(keyword, kOpenFile)) {
    if (k != 2) {
      runlog::LogPrint(2, msgfile::GetMessage(kFileExists), CurrentLine(slot), entry.path);
      return 0;
    }
    entry.kind = 1;
    if (!size_read) NextToken(slot, size, sizeof size, 1);
    if (DefinitionFault()) return 0;
    if (sparse) {
      runlog::LogPrint(3, "   Creating sparse file:  %s ", entry.path);
    } else {
      runlog::LogPrint(3, "   Creating test file:  %s ", entry.path);
    }
    const int written =
        sparse ? WriteSparseFile(entry.path, size)
               : WriteTestFile(entry.path, size, pass, keep_open ? &kept : nullptr,
                               at_once ? &made : nullptr);
    if (written != 1) {
      runlog::LogPrint(2, msgfile::GetMessage(kCannotWrite), CurrentLine(slot), entry.path);
      return 0;
    }
    runlog::LogPrint(3, "\n");
    entry.search_attributes = 0x8006;
    entry.info.attributes = 0x20;
  } else if (IsKeyword(keyword, kDirectory)) {
    if (k != 2) {
      runlog::LogPrint(2, msgfile::GetMessage(kDirectoryExists), CurrentLine(slot), entry.path);
      return 0;
    }
    entry.kind = 2;
    runlog::LogPrint(3, "   Creating test directory:  %s \n", entry.path);
    ForgetDirectoryDate(entry.path);
    if (dos::MakeDirectory(entry.path) != dos::kOk) {
      runlog::LogPrint(2, msgfile::GetMessage(kCannotWrite), CurrentLine(slot), entry.path);
      return 0;
    }
    entry.search_attributes = 0x0016;
    entry.info.attributes = runlog::IsLocalTarget() ? 0 : 0x10;
  } else {
    return 0;
  }

  // Test and sparse files get their modification date and time; a held-open
  // file keeps the one the target gives it.
  const bool dated = entry.kind == 1 && !IsKeyword(keyword, kOpenFile);
  if (runlog::IsLocalTarget()) {
    ReadDosAttributes(entry, slot);
    if (DefinitionFault()) {
      close_kept();
      return 0;
    }
    if (dated && kept >= 0) {
      // The date through the kept handle, its close and the attributes in
      // one DOS call (one request behind the file's writes on a network
      // drive). The date set writes out the bytes the handle still holds
      // first: its failure is the file's write's.
      uint16_t date = 0, time = 0;
      EntryDateTime(entry, CurrentLine(slot), &date, &time);
      dos::FinishedAtOnce finished;
      dos::FinishAtOnce(kept, date, time, entry.path,
                        static_cast<uint8_t>(entry.info.attributes & 0xFF), &finished);
      kept = -1;
      if (finished.date_error != dos::kOk || finished.close_error != dos::kOk) {
        runlog::LogPrint(2, msgfile::GetMessage(kCannotWrite), CurrentLine(slot), entry.path);
        return 0;
      }
      return finished.attributes_error == dos::kOk ? 1 : 0;
    }
    if (dated && SetEntryDateTime(entry, CurrentLine(slot)) != 1) return 0;
    if (!close_kept()) return 0;
    return dos::SetAttributes(entry.path, static_cast<uint8_t>(entry.info.attributes & 0xFF)) ==
                   dos::kOk
               ? 1
               : 0;
  }
  ServerItem item;
  if (!item.Open(entry)) {
    item.Close();
    return 0;
  }
  entry.change_mask = 0x2;
  // A directory's keywords count in every pass (the verify step compares them
  // in every pass); a file's only in the plain pass.
  if (pass == 0 || entry.kind == 2) ReadServerAttributes(entry, slot);
  if (DefinitionFault()) {
    item.Close();
    return 0;
  }
  if (!item.Store(entry)) {
    item.Close();
    return 0;
  }
  if (!item.Close()) return 0;
  return dated ? SetEntryDateTime(entry, CurrentLine(slot)) : 1;
}

int WriteTestFile(const char* path, const char* size_token, uint16_t pass, int* kept,
                  const dos::CreatedAtOnce* made) {
  uint64_t n = static_cast<uint32_t>(ParseSize(size_token));
  if (pass == runlog::kSecondOpenFilesPass) n *= 2;
  if (n > 0xFFFFFFFBu) return 0;  // the file length n + 4 must fit 32 bits
  const uint32_t free_space = made == nullptr ? CurrentDriveFreeSpace()
                              : made->free_error != dos::kOk ? 0
                                                             : dos::FreeBytes(made->free);
  if (n > free_space) return 0;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockSize]);
  int handle = -1;
  if (made != nullptr) {
    if (!made->created || made->create_error != dos::kOk) return 0;
    handle = made->handle;
    if (!block) {
      dos::Close(handle);
      return 0;
    }
  } else if (!block || dos::Create(path, 0, &handle) != dos::kOk) {
    return 0;
  }

  bool ok = true;
  size_t used = 0;
  if (n != 0) {
    bytes::Writer header(block.get(), 4);
    header.WriteU32LE(static_cast<uint32_t>(n));
    used = 4;
  }
  TestContent content;
  uint64_t done = 0;
  while (ok && done < n) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(kBlockSize - used, n - done));
    content.Fill(block.get() + used, take);
    ok = WriteAll(handle, block.get(), static_cast<uint32_t>(used + take));
    ProgressDots(done, done + take);
    done += take;
    used = 0;
  }
  if (ok && kept != nullptr) {
    *kept = handle;
    return 1;
  }
  const bool closed = dos::Close(handle) == dos::kOk;
  return ok && closed ? 1 : 0;
}

int WriteSparseFile(const char* path, const char* size_token) {
  const uint32_t n = static_cast<uint32_t>(ParseSize(size_token));
  if (n == 0) {
    runlog::OperatorErrorBox(kSparseZero, 2, path);
    return 0;
  }
  const uint32_t free_space = CurrentDriveFreeSpace();
  if (n > free_space) {
    runlog::OperatorErrorBox(kSparseNoSpace, 2, path, n, free_space);
    return 0;
  }
  int handle = -1;
  if (dos::Create(path, 0, &handle) != dos::kOk) {
    runlog::OperatorErrorBox(kSparseCannotCreate, 2, path);
    return 0;
  }
  uint8_t header[4];
  bytes::Writer w(header, sizeof header);
  w.WriteU32LE(n);
  uint32_t pos = 0;
  const uint8_t space = ' ';
  bool ok = WriteAll(handle, header, sizeof header) &&
            dos::Seek(handle, int64_t{n} + 3, dos::kSeekSet, &pos) == dos::kOk &&
            pos == uint64_t{n} + 3 && WriteAll(handle, &space, 1);
  ok = dos::Close(handle) == dos::kOk && ok;
  if (!ok) {
    runlog::OperatorErrorBox(kSparseCannotWrite, 2, path);
    return 0;
  }
  return 1;
}

int ApplyMetadata(TreeEntry& entry, int slot) {
  const char* keyword = entry.type_keyword;
  if (IsKeyword(keyword, kSpaceLimit)) {
    runlog::LogPrint(3, "   Setting directory space limitations of %s\n", entry.path);
    return ReadSpaceLimit(entry, slot);
  }
  if (IsKeyword(keyword, kRightsMask)) {
    runlog::LogPrint(3, "   Setting inherited rights mask for %s\n", entry.path);
    return ReadRightsMask(entry, slot);
  }
  if (IsKeyword(keyword, kCreationDate) || IsKeyword(keyword, kOpenFile)) {
    runlog::LogPrint(3, "   Changing creation date for %s\n", entry.path);
    return ReadCreationDate(entry, slot);
  }
  if (IsKeyword(keyword, kCreationTime)) {
    runlog::LogPrint(3, "   Changing creation time for %s\n", entry.path);
    return ReadCreationTime(entry, slot);
  }
  ReportDefinitionFault(kBadMetadataKeyword, CurrentLine(slot), entry.type_keyword);
  return 1;
}

}  // namespace testtree
