// The verify step: checks the items of one section against the target.
#include "testtree/verify.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "fsclient/fsclient.h"
#include "runlog/settings.h"
#include "testtree/content.h"
#include "testtree/dates.h"
#include "testtree/entry.h"
#include "testtree/filecheck.h"
#include "testtree/keywords.h"
#include "testtree/report.h"
#include "testtree/server_entry.h"
#include "testtree/values.h"
#include "runlog/differences.h"

namespace testtree {

namespace {

using namespace tree_msg;

// Bits that never take part in an attribute comparison: archive (a backup
// product may clear it) and 0x40000000.
constexpr uint32_t kIgnoredBits = 0x20 | 0x40000000;

// Whether a sparse file kept its hole, where the run can tell: not where the
// run found at its start that the target cannot hold holes (said then), nor
// for a hole too small to tell.
int CheckSparseHole(const char* path, const char* size, FileFinding* finding) {
  if ((runlog::CurrentRunRecord().skipped & runlog::kCheckedHoles) != 0) return 1;
  const int kept = CheckHoleKept(path, size, finding);
  if (kept < 0) return 1;
  runlog::NoteChecked(runlog::kCheckedHoles);
  return kept;
}

// Mismatch report of two attribute words.
void ReportMismatch(int slot, const TreeEntry& expected, const TreeEntry& actual) {
  runlog::Difference d;
  d.kind = runlog::DifferenceKind::kAttributes;
  d.path = actual.path;
  d.field = "attributes";
  d.expected = AttributeListText(expected.info.attributes);
  d.found = AttributeListText(actual.info.attributes);
  d.line = CurrentLine(slot);
  runlog::ReportDifference(std::move(d), 2, msgfile::GetMessage(kAttributesDiffer),
                           CurrentLine(slot), actual.path);
}

// An item that is not there (message 118 or 120).
void ReportMissing(int slot, const TreeEntry& entry, int16_t message, const char* what) {
  runlog::Difference d;
  d.kind = runlog::DifferenceKind::kMissing;
  d.path = entry.path;
  d.field = what;
  d.expected = "present";
  d.found = "missing";
  d.line = CurrentLine(slot);
  runlog::ReportDifference(std::move(d), 2, msgfile::GetMessage(message), CurrentLine(slot),
                           entry.path);
}

bool SameAttributes(uint32_t a, uint32_t b) { return (a & ~kIgnoredBits) == (b & ~kIgnoredBits); }

// The bytes of a test or sparse file (a sparse file is written at its plain
// size in every pass), and a sparse file's hole. A difference is reported:
// in the second open-files pass as a replaced held-open file (message 330, level 1), otherwise
// with message 119 and what was expected and found.
int CheckFileBytes(const TreeEntry& entry, const char* size, bool sparse, uint16_t pass, int slot) {
  FileFinding finding;
  // The length the entry's head found, unless that was a link's own.
  const uint32_t* length = entry.found_kind == 0 && !entry.found_link ? &entry.found_size : nullptr;
  int same = sparse ? CheckSparseFile(entry.path, size, &finding, length)
                    : CheckTestFile(entry.path, size, pass, &finding, length, entry.at_once);
  runlog::NoteChecked(pass == runlog::kSecondOpenFilesPass ? runlog::kCheckedHeldOpen
                          : sparse ? runlog::kCheckedSparseContent | runlog::kCheckedSizes
                                   : runlog::kCheckedContents | runlog::kCheckedSizes);
  if (same == 1 && sparse) same = CheckSparseHole(entry.path, size, &finding);
  if (same == 1) return 1;
  runlog::Difference d;
  d.kind = pass == runlog::kSecondOpenFilesPass ? runlog::DifferenceKind::kHeldOpen : finding.kind;
  d.path = entry.path;
  d.field = finding.field;
  d.expected = finding.expected;
  d.found = finding.found;
  d.line = CurrentLine(slot);
  if (pass == runlog::kSecondOpenFilesPass) {
    runlog::ReportDifference(std::move(d), 1, msgfile::GetMessage(kHeldFileReplaced), entry.path);
  } else if (finding.kind == runlog::DifferenceKind::kSparse) {
    runlog::ReportDifference(std::move(d), 2, msgfile::GetMessage(kHoleLost), CurrentLine(slot),
                     entry.path);
  } else {
    runlog::ReportDifference(std::move(d), 2, msgfile::GetMessage(kFileChanged), CurrentLine(slot),
                     entry.path);
  }
  return 0;
}

// A walk deeper than this many characters of path is a loop, not a tree.
constexpr size_t kLongestWalk = 2048;

int ReportLocalUnnamed(const std::string& dir) {
  int found = 0;
  std::vector<std::string> names;
  if (dos::ListUnnamed(dir.c_str(), &names) == dos::kOk) {
    for (const std::string& n : names) ReportUnnamedEntry(dir, n);
    found += static_cast<int>(names.size());
  }
  if (dir.size() > kLongestWalk) return found;
  std::vector<std::string> subdirectories;
  if (dos::ListSubdirectories(dir.c_str(), &subdirectories) == dos::kOk) {
    for (const std::string& sub : subdirectories) found += ReportLocalUnnamed(dir + "\\" + sub);
    return found;
  }
  dos::FindData data;
  const std::string search = dir + "\\*.*";
  for (uint16_t e = dos::FindFirst(
           search.c_str(), dos::kAttrDirectory | dos::kAttrHidden | dos::kAttrSystem, &data);
       e == dos::kOk; e = dos::FindNext(&data)) {
    if ((data.attributes & dos::kAttrDirectory) && dos::IsDosNameComponent(data.long_name)) {
      found += ReportLocalUnnamed(dir + "\\" + data.long_name);
    }
  }
  return found;
}

int ReportServerUnnamed(uint16_t connection, uint16_t handle, const std::string& dir) {
  int found = 0;
  std::vector<std::string> names;
  if (fsclient::ScanUnnamedEntries(connection, handle, "", &names) == fsproto::kFsOk) {
    for (const std::string& n : names) ReportUnnamedEntry(dir, n);
    found += static_cast<int>(names.size());
  }
  if (dir.size() > kLongestWalk) return found;
  uint32_t sequence = 0xFFFFFFFFu;
  fsproto::EntryInfo sub;
  while (fsclient::ScanEntry(connection, handle, fsproto::kSearchAnySubdirectory, &sequence, "*",
                             &sub) == fsproto::kFsOk) {
    const std::string child(sub.name, std::min<size_t>(sub.name_length, fsproto::kEntryNameMax));
    if (!(sub.attributes & fsproto::kEntryDirectory) || !dos::IsDosNameComponent(child)) continue;
    uint16_t below = 0;
    if (fsclient::AllocateDirHandle(connection, handle, child.c_str(), &below) != fsproto::kFsOk)
      continue;
    found += ReportServerUnnamed(connection, below, dir + "\\" + child);
    fsclient::ReleaseDirHandle(connection, below);
  }
  return found;
}

}  // namespace

void ReportUnnamedEntry(const std::string& dir, const std::string& escaped) {
  // One entry is one difference of the run, however many walks meet it (the
  // check after the restore and the cleanup after it).
  for (const runlog::Difference& seen : runlog::CurrentRunRecord().differences) {
    if (seen.kind == runlog::DifferenceKind::kUnnamed && seen.path == dir && seen.found == escaped)
      return;
  }
  runlog::Difference d;
  d.kind = runlog::DifferenceKind::kUnnamed;
  d.path = dir;
  d.field = "name";
  d.found = escaped;
  runlog::ReportDifference(std::move(d), 2, msgfile::GetMessage(kUnnamedEntry), dir, escaped);
}

int ReportUnnamedEntries() {
  char root[kPathTokenSize];
  if (ComposeEntryPath(".", root, sizeof root) != 0 || PathKind(root) != 1) return 0;
  if (runlog::IsLocalTarget()) return ReportLocalUnnamed(root);
  uint16_t connection = 0, base = 0, handle = 0;
  char relative[256] = {};
  if (fsclient::ParsePath(root, &connection, &base, relative) != fsproto::kFsOk ||
      fsclient::AllocateDirHandle(connection, base, relative, &handle) != fsproto::kFsOk) {
    return 0;
  }
  const int found = ReportServerUnnamed(connection, handle, root);
  fsclient::ReleaseDirHandle(connection, handle);
  return found;
}

void ListAttributes(uint32_t word) { runlog::LogPrint(2, "%s\n", AttributeListText(word)); }

int CheckFileContent(const char* path, const char* size_token, unsigned options, uint16_t pass) {
  FileFinding finding;
  if ((options & kSkipContent) != 0) return CheckSparseFile(path, size_token, &finding);
  return CheckTestFile(path, size_token, pass, &finding);
}

int VerifyEntry(TreeEntry& actual, int slot, uint16_t pass) {
  TreeEntry expected = actual;
  const int k = actual.found_kind >= 0 ? actual.found_kind : PathKind(actual.path);
  const char* keyword = actual.type_keyword;
  const bool local = runlog::IsLocalTarget();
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
      ReportMissing(slot, actual, kFileMissing, "file");
      return 0;
    }
    runlog::LogPrint(3, "   Verifying test file:  %s ", actual.path);
    if (CheckFileBytes(actual, size, sparse, pass, slot) != 1) return 0;
    runlog::LogPrint(3, "\n");
    // A held-open file keeps the date the server gives it.
    const int dated = IsKeyword(keyword, kOpenFile)
                          ? 1
                          : CheckEntryDateTime(expected, CurrentLine(slot), /*directory=*/false);
    if (local) {
      actual.info.attributes &= 0xFF;
      expected.info.attributes &= 0xFF;
    }
    if (pass == 0) runlog::NoteChecked(runlog::kCheckedAttributes);
    if (pass == 0 && !SameAttributes(expected.info.attributes, actual.info.attributes)) {
      ReportMismatch(slot, expected, actual);
      return 0;
    }
    if (dated != 1) return 0;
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
    ReportMissing(slot, actual, kDirectoryMissing, "directory");
    return 0;
  }
  runlog::LogPrint(3, "   Verifying test directory:  %s\n", actual.path);
  runlog::NoteChecked(runlog::kCheckedAttributes);
  // No DOS call sets a directory's date, so a product working through a
  // network drive cannot restore it: directory dates count on local drives.
  const int dated = local ? CheckEntryDateTime(actual, CurrentLine(slot), /*directory=*/true) : 1;
  if (local) {
    actual.info.attributes &= 0xFF;
    expected.info.attributes &= 0xFF;
  }
  if (!SameAttributes(expected.info.attributes, actual.info.attributes)) {
    ReportMismatch(slot, expected, actual);
    return 0;
  }
  return dated;
}

int VerifyMetadata(TreeEntry& actual, int slot, uint16_t pass) {
  if (PathKind(actual.path) == 2) return 1;
  TreeEntry expected = actual;
  const char* keyword = actual.type_keyword;
  runlog::Difference d;
  d.path = actual.path;
  int16_t difference = 0;
  bool same = true;
  uint32_t item = 0;
  if (IsKeyword(keyword, kSpaceLimit)) {
    runlog::LogPrint(3, "   Verifying directory space limitations %s\n", actual.path);
    ReadSpaceLimit(expected, slot);
    same = expected.info.maximum_space == actual.info.maximum_space;
    difference = kSpaceDiffers;
    d.kind = runlog::DifferenceKind::kSpaceLimit;
    d.field = "space limit";
    d.expected = SpaceLimitText(expected.info.maximum_space);
    d.found = SpaceLimitText(actual.info.maximum_space);
    item = runlog::kCheckedSpaceLimits;
  } else if (IsKeyword(keyword, kRightsMask)) {
    runlog::LogPrint(3, "   Verifying inherited rights mask for %s\n", actual.path);
    ReadRightsMask(expected, slot);
    same = expected.info.inherited_rights_mask == actual.info.inherited_rights_mask;
    difference = kRightsDiffer;
    d.kind = runlog::DifferenceKind::kRights;
    d.field = "inherited rights mask";
    d.expected = RightsMaskText(expected.info.inherited_rights_mask);
    d.found = RightsMaskText(actual.info.inherited_rights_mask);
    item = runlog::kCheckedRights;
  } else if (IsKeyword(keyword, kCreationDate) || IsKeyword(keyword, kOpenFile)) {
    runlog::LogPrint(3, "   Verifying creation date for %s\n", actual.path);
    ReadCreationDate(expected, slot);
    same = expected.info.creation_date_time == actual.info.creation_date_time;
    difference = pass == runlog::kSecondOpenFilesPass ? kHeldDateChanged : kDateDiffers;
    d.kind = pass == runlog::kSecondOpenFilesPass ? runlog::DifferenceKind::kHeldOpen
                                                  : runlog::DifferenceKind::kDates;
    d.field = "creation date";
    d.expected = DosDateText(static_cast<uint16_t>(expected.info.creation_date_time >> 16));
    d.found = DosDateText(static_cast<uint16_t>(actual.info.creation_date_time >> 16));
    item = pass == runlog::kSecondOpenFilesPass ? runlog::kCheckedHeldOpen
                                                : runlog::kCheckedCreationDates;
  } else if (IsKeyword(keyword, kCreationTime)) {
    runlog::LogPrint(3, "   Verifying creation time for %s\n", actual.path);
    ReadCreationTime(expected, slot);
    same = expected.info.creation_date_time == actual.info.creation_date_time;
    difference = kTimeDiffers;
    d.kind = runlog::DifferenceKind::kDates;
    d.field = "creation time";
    d.expected = DosTimeText(static_cast<uint16_t>(expected.info.creation_date_time));
    d.found = DosTimeText(static_cast<uint16_t>(actual.info.creation_date_time));
    item = runlog::kCheckedCreationDates;
  } else {
    return 1;
  }
  if (DefinitionFault()) return 0;
  // A local drive keeps none of these values and the create step sets none
  // of them there: the entry's tokens are checked, nothing is compared.
  if (runlog::IsLocalTarget()) return 1;
  runlog::NoteChecked(item);
  if (same) return 1;
  d.line = CurrentLine(slot);
  if (difference == kHeldDateChanged) {
    runlog::ReportDifference(std::move(d), 1, msgfile::GetMessage(difference), actual.path);
  } else {
    runlog::ReportDifference(std::move(d), 2, msgfile::GetMessage(difference), CurrentLine(slot),
                     actual.path);
  }
  return 0;
}

int VerifyStep(int slot, const char* section, uint16_t pass) {
  runlog::LogPrint(3, "Verifying the test files:\n");
  if (FindSection(slot, section) != 1) return 0;
  int result = 1;
  const bool local = runlog::IsLocalTarget();
  while (NextEntry(slot) == 1) {
    if (runlog::CurrentOperator().AbortPoll() == 1) return runlog::kStepAborted;
    TreeEntry entry;
    // A test file's head reads the file with its search (one request on a
    // network drive instead of a search, an open, a read and a close).
    dos::FileAtOnce at_once;
    if (local) entry.at_once = &at_once;
    if (ParseEntryHead(entry, slot) != kHeadUsable) result = 0;
    if (DefinitionFault()) return 0;
    ServerItem item;
    if (local) {
      if (entry.found_kind == 0 || entry.found_kind == 1) {
        entry.info.attributes = entry.found_attributes;
      }
    } else {
      item.Open(entry);
    }
    const bool creation = IsCreationKeyword(entry.type_keyword);
    if (creation && VerifyEntry(entry, slot, pass) != 1) result = 0;
    if (IsKeyword(entry.type_keyword, kOpenFile)) {
      if (pass == runlog::kSecondOpenFilesPass &&
          VerifyMetadata(entry, slot, runlog::kSecondOpenFilesPass) != 1)
        result = 0;
    } else if (!creation && VerifyMetadata(entry, slot, 0) != 1) {
      result = 0;
    }
    if (!local) item.Close();
    if (DefinitionFault()) return 0;
    if (runlog::CurrentRunRecord().cut_short) {
      // The target could not be read: this item and the rest were not
      // compared, and are told as such, once.
      uint32_t unchecked = 1;
      while (NextEntry(slot) == 1) ++unchecked;
      runlog::LogPrint(0, msgfile::GetMessage(kItemsNotChecked), unchecked);
      return 0;
    }
    runlog::NoteItem();
  }
  if (ReportUnnamedEntries() != 0) result = 0;
  if (result == 1) {
    runlog::LogPrint(1, "Test files verified.\n");
  } else {
    runlog::LogPrint(1, "Test file verification failed.  File(s) have been changed!!\n");
  }
  return result;
}

}  // namespace testtree
