// The verify step: checks the items of one section against the target.
#include "testtree/verify.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "runlog/settings.h"
#include "testtree/content.h"
#include "testtree/entry.h"
#include "testtree/keywords.h"
#include "testtree/report.h"
#include "testtree/server_entry.h"

namespace {

using namespace tree_msg;

// Files are read block by block through one buffer of this size, with the
// test content generator alongside, so memory stays flat whatever the file
// size. A block is as large as the DOS layer's handle buffer, so every full
// block goes straight between the buffer and the drive, and small enough to
// stay in the processor's cache while it is checked.
constexpr size_t kBlockSize = 256 * 1024;
constexpr uint64_t kProgressStep = 100000;

// Bits that never take part in an attribute comparison: archive (a backup
// product may clear it) and 0x40000000.
constexpr uint32_t kIgnoredBits = 0x20 | 0x40000000;

void ProgressDots(uint64_t from, uint64_t to) {
  for (uint64_t k = (from / kProgressStep + 1) * kProgressStep; k <= to; k += kProgressStep) {
    if (k != 0) LogPrint(9, ".");
  }
}

// Reads exactly n bytes (fewer only at the end of the file).
bool ReadAll(int handle, uint8_t* out, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    uint32_t got = 0;
    if (dos::Read(handle, out + done, n - done, &got) != dos::kOk || got == 0) return false;
    done += got;
  }
  return true;
}

// Mismatch report of two attribute words.
void ReportMismatch(int slot, const TreeEntry& expected, const TreeEntry& actual) {
  LogPrint(2, GetMessage(kAttributesDiffer), CurrentLine(slot), actual.path);
  LogPrint(2, GetMessage(kExpectedAttributes));
  ListAttributes(expected.info.attributes);
  LogPrint(2, GetMessage(kActualAttributes));
  ListAttributes(actual.info.attributes);
}

bool SameAttributes(uint32_t a, uint32_t b) { return (a & ~kIgnoredBits) == (b & ~kIgnoredBits); }

struct ListRow {
  uint32_t bit;
  int16_t message;
};

constexpr ListRow kServerListBefore[] = {
    {0x1, 264},       {0x40000, 279}, {0x20000, 284}, {0x20, 268},      {0x2, 271},
    {0x4, 273},       {0x1000, 275},  {0x8, 277},     {0x80000, 281},   {0x800000, 286},
    {0x2000000, 288}, {0x10000, 290}, {0x80, 292},    {0x8000000, 294},
};
constexpr ListRow kServerListAfter[] = {{0x2000, 304}, {0x800, 308}};
constexpr ListRow kLocalList[] = {{0x1, 335}, {0x2, 271}, {0x4, 337}, {0x20, 268}};

}  // namespace

void ListAttributes(uint32_t word) {
  if ((word & ~(0x10u | 0x40000000u)) == 0) {
    LogPrint(2, GetMessage(kNoAttribute));
  } else if (IsLocalTarget()) {
    for (const ListRow& r : kLocalList) {
      if (word & r.bit) LogPrint(2, GetMessage(r.message));
    }
  } else {
    for (const ListRow& r : kServerListBefore) {
      if (word & r.bit) LogPrint(2, GetMessage(r.message));
    }
    const uint32_t level = (word & 0x700) >> 8;
    if (level != 0) LogPrint(2, GetMessage(static_cast<int16_t>(295 + level)));
    for (const ListRow& r : kServerListAfter) {
      if (word & r.bit) LogPrint(2, GetMessage(r.message));
    }
  }
  LogPrint(2, "\n");
}

int CheckFileContent(const char* path, const char* size_token, unsigned options, uint16_t pass) {
  uint64_t n = static_cast<uint32_t>(ParseSize(size_token));
  if (pass == kSecondOpenFilesPass) n *= 2;
  const uint64_t expected_length = n == 0 ? 0 : n + 4;
  dos::FindData found;
  if (dos::FindFirst(path,
                     dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive,
                     &found) != dos::kOk ||
      (found.attributes & dos::kAttrDirectory) != 0 || found.size != expected_length) {
    return 0;
  }
  std::unique_ptr<uint8_t[]> actual(new (std::nothrow) uint8_t[kBlockSize]);
  if (!actual) return 0;
  int handle = -1;
  if (dos::Open(path, dos::kAccessRead | dos::kShareDenyNone, &handle) != dos::kOk) return 0;

  // The file is read from its start in whole blocks (the size header travels
  // with the first one), so every read but the last is a full block.
  bool ok = true;
  const bool content = (options & kSkipContent) == 0;
  TestContent stream;
  uint64_t done = 0;  // content bytes checked
  for (uint64_t at = 0; ok && at < expected_length;) {
    const uint64_t left = content ? expected_length - at : std::min<uint64_t>(4, expected_length);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(kBlockSize, left));
    if (!ReadAll(handle, actual.get(), static_cast<uint32_t>(take))) {
      ok = false;
      break;
    }
    size_t skip = 0;
    if (at == 0) {
      uint32_t header = 0;
      bytes::Reader r(actual.get(), take);
      ok = r.ReadU32LE(&header) && header == n;
      skip = 4;
    }
    if (!content) break;
    if (ok) ok = stream.Matches(actual.get() + skip, take - skip);
    ProgressDots(done, done + (take - skip));
    done += take - skip;
    at += take;
  }
  dos::Close(handle);
  return ok ? 1 : 0;
}

int VerifyEntry(TreeEntry& actual, int slot, uint16_t pass) {
  TreeEntry expected = actual;
  const int k = PathKind(actual.path);
  const char* keyword = actual.type_keyword;
  const bool local = IsLocalTarget();
  const bool sparse = IsKeyword(keyword, kSparseFile);
  if (sparse || IsKeyword(keyword, kFile) || IsKeyword(keyword, kOpenFile)) {
    char size[kSizeTokenSize] = {};
    NextToken(slot, size, sizeof size, 1);
    if (DefinitionFault()) return 0;
    expected.info.attributes = 0x20;
    if (!local) {
      if (pass == 0) ReadServerAttributes(expected, slot);
      if (DefinitionFault()) return 0;
      if (expected.info.attributes & 0x8) return 1;
    } else {
      ReadDosAttributes(expected, slot);
      if (DefinitionFault()) return 0;
    }
    if (k == 2) {
      LogPrint(2, GetMessage(kFileMissing), CurrentLine(slot), actual.path);
      return 0;
    }
    LogPrint(3, "   Verifying test file:  %s ", actual.path);
    // A sparse file is written at its plain size in every pass.
    const uint16_t size_pass = sparse ? 0 : pass;
    if (CheckFileContent(actual.path, size, sparse ? kSkipContent : 0, size_pass) != 1) {
      if (pass == kSecondOpenFilesPass) {
        LogPrint(1, GetMessage(kHeldFileReplaced), actual.path);
      } else {
        LogPrint(2, GetMessage(kFileChanged), CurrentLine(slot), actual.path);
      }
      return 0;
    }
    LogPrint(3, "\n");
    if (local) {
      actual.info.attributes &= 0xFF;
      expected.info.attributes &= 0xFF;
    }
    if (pass == 0 && !SameAttributes(expected.info.attributes, actual.info.attributes)) {
      ReportMismatch(slot, expected, actual);
      return 0;
    }
  }
  if (!IsKeyword(keyword, kDirectory)) return 1;

  expected.info.attributes = 0x10;
  if (local) {
    ReadDosAttributes(expected, slot);
  } else {
    ReadServerAttributes(expected, slot);
  }
  if (DefinitionFault()) return 0;
  if (k == 2) {
    LogPrint(2, GetMessage(kDirectoryMissing), CurrentLine(slot), actual.path);
    return 0;
  }
  LogPrint(3, "   Verifying test directory:  %s \n", actual.path);
  if (local) {
    actual.info.attributes &= 0xFF;
    expected.info.attributes &= 0xFF;
  }
  if (!SameAttributes(expected.info.attributes, actual.info.attributes)) {
    ReportMismatch(slot, expected, actual);
    return 0;
  }
  return 1;
}

int VerifyMetadata(TreeEntry& actual, int slot, uint16_t pass) {
  if (PathKind(actual.path) == 2) return 1;
  TreeEntry expected = actual;
  const char* keyword = actual.type_keyword;
  int16_t difference = 0;
  bool same = true;
  if (IsKeyword(keyword, kSpaceLimit)) {
    LogPrint(3, "   Verifying directory space limitations %s\n", actual.path);
    ReadSpaceLimit(expected, slot);
    same = expected.info.maximum_space == actual.info.maximum_space;
    difference = kSpaceDiffers;
  } else if (IsKeyword(keyword, kRightsMask)) {
    LogPrint(3, "   Verifying inherited rights mask for %s\n", actual.path);
    ReadRightsMask(expected, slot);
    same = expected.info.inherited_rights_mask == actual.info.inherited_rights_mask;
    difference = kRightsDiffer;
  } else if (IsKeyword(keyword, kCreationDate) || IsKeyword(keyword, kOpenFile)) {
    LogPrint(3, "   Verifying creation date for %s\n", actual.path);
    ReadCreationDate(expected, slot);
    same = expected.info.creation_date_time == actual.info.creation_date_time;
    difference = pass == kSecondOpenFilesPass ? kHeldDateChanged : kDateDiffers;
  } else if (IsKeyword(keyword, kCreationTime)) {
    LogPrint(3, "   Verifying creation time for %s\n", actual.path);
    ReadCreationTime(expected, slot);
    same = expected.info.creation_date_time == actual.info.creation_date_time;
    difference = kTimeDiffers;
  } else {
    return 1;
  }
  if (DefinitionFault()) return 0;
  // A local drive keeps none of these values and the create step sets none
  // of them there: the entry's tokens are checked, nothing is compared.
  if (IsLocalTarget() || same) return 1;
  if (difference == kHeldDateChanged) {
    LogPrint(1, GetMessage(difference), actual.path);
  } else {
    LogPrint(2, GetMessage(difference), CurrentLine(slot), actual.path);
  }
  return 0;
}

int VerifyStep(int slot, const char* section, uint16_t pass) {
  LogPrint(3, "Verifying the test files:\n");
  if (FindSection(slot, section) != 1) return 0;
  int result = 1;
  const bool local = IsLocalTarget();
  while (NextEntry(slot) == 1) {
    if (CurrentOperator().AbortPoll() == 1) return kStepAborted;
    TreeEntry entry;
    if (ParseEntryHead(entry, slot) != kHeadUsable) result = 0;
    if (DefinitionFault()) return 0;
    ServerItem item;
    if (local) {
      uint8_t attributes = 0;
      if (entry.path[0] != '\0' && dos::GetAttributes(entry.path, &attributes) == dos::kOk) {
        entry.info.attributes = attributes;
      }
    } else {
      item.Open(entry);
    }
    const bool creation = IsCreationKeyword(entry.type_keyword);
    if (creation && VerifyEntry(entry, slot, pass) != 1) result = 0;
    if (IsKeyword(entry.type_keyword, kOpenFile)) {
      if (pass == kSecondOpenFilesPass && VerifyMetadata(entry, slot, kSecondOpenFilesPass) != 1) result = 0;
    } else if (!creation && VerifyMetadata(entry, slot, 0) != 1) {
      result = 0;
    }
    if (!local) item.Close();
    if (DefinitionFault()) return 0;
  }
  if (result == 1) {
    LogPrint(1, "Test files verified.\n");
  } else {
    LogPrint(1, "Test file verification failed.  File(s) have been changed!!\n");
  }
  return result;
}
