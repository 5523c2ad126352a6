// The restore through the TSA: reads a store record by record and writes each
// data set back, named from the target and the stored name.
#include "dataset/restore.h"

#include <cstring>

#include "dataset/capture.h"
#include "dataset/store.h"
#include "requester/requester.h"
#include "runlog/operator.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"

namespace dataset {

namespace {

// Report numbers of the restore's failure reports.
constexpr unsigned kReportNameSpaceInfo = 442;
constexpr unsigned kReportParseTarget = 455;
constexpr unsigned kReportParseStored = 478;
constexpr unsigned kReportPutName = 518;
constexpr unsigned kReportOpenTopParent = 544;
constexpr unsigned kReportOpenChild = 553;
constexpr unsigned kReportOpenOther = 564;
constexpr unsigned kReportWrite = 0;

// The target with the longest stored suffix: a restore path (255 characters)
// and a stored name (255) always fit.
constexpr size_t kTargetSize = kStoreNameSize + kDataSetNameSize;

const char kNoTarget[] = "NoNe";

struct RestoreState {
  uint32_t connection = 0;
  char target[kTargetSize] = {};
  size_t target_length = 0;
  uint32_t child = 0;
  uint32_t parent = 0;
  bool skip = false;
  uint8_t* names = nullptr;
  uint16_t reverse = 0;
  uint8_t* first_separator = nullptr;
  uint8_t* second_separator = nullptr;
  uint16_t target_count = 0;
  uint16_t stored_count = 0;
  uint8_t* positions = nullptr;
  uint8_t* second_positions = nullptr;
  uint16_t strip_depth = 0;
  bool first = true;

  ~RestoreState() {
    if (child != 0) requester::TXSMTSCloseDataSet(connection, &child);
    if (parent != 0) requester::TXSMTSCloseDataSet(connection, &parent);
    requester::TXSMFree(&names);
    requester::TXSMFree(&first_separator);
    requester::TXSMFree(&second_separator);
    requester::TXSMFree(&positions);
    requester::TXSMFree(&second_positions);
  }
};

// Passes over the rest of the current data set: reads up to its boundary (or
// the end of the store) and leaves that boundary for the next read.
void SkipRestOfDataSet() {
  int32_t length = 0;
  uint8_t parent = 0, relative = 0;
  while (ReadNextRecord(&length, &parent, &relative) != nullptr && length != kBoundaryLength) {
  }
  InjectBoundary();
}

// The text of a separator block (its text starts at offset 2).
const char* SeparatorText(const uint8_t* block) {
  return block != nullptr ? reinterpret_cast<const char*>(block + 2) : "";
}

// Gives the data set just read (name in g_data_set_name) its name below the
// target: the target followed by the stored name's components beyond the
// strip depth. Returns false after a failure (reported when it came from the
// requester).
bool NameBelowTarget(RestoreState* s, uint32_t name_space, uint8_t parent_flag) {
  int32_t rc = requester::TXSMTSGetNameSpaceTypeInfo(s->connection, name_space, &s->reverse,
                                                     &s->first_separator, &s->second_separator);
  if (rc != requester::kTxOk) {
    ReportRequesterError(rc, "TXSMTSGetNameSpaceTypeInfo", kReportNameSpaceInfo);
    return false;
  }
  if (s->target_count == 0) {
    rc = requester::TXSMTSParseDataSetName(s->connection, name_space, s->target, &s->target_count,
                                           &s->positions, &s->second_positions);
    if (rc != requester::kTxOk) {
      ReportRequesterError(rc, "TXSMTSParseDataSetName", kReportParseTarget);
      return false;
    }
    if (s->target_count == 0) return false;
  }
  s->target[s->target_length] = '\0';
  rc = requester::TXSMTSParseDataSetName(s->connection, name_space, g_data_set_name,
                                         &s->stored_count, &s->positions, &s->second_positions);
  if (rc != requester::kTxOk) {
    ReportRequesterError(rc, "TXSMTSParseDataSetName", kReportParseStored);
    return false;
  }
  if (s->stored_count == 0) return false;

  // The position array holds stored_count offsets into the stored name.
  int suffix_component = -1;
  if (s->first) {
    s->first = false;
    if (s->stored_count > s->target_count) {
      s->strip_depth = s->target_count;
      if (parent_flag != 0) suffix_component = s->target_count;
    } else {
      s->strip_depth = s->stored_count;
    }
  } else {
    if (s->stored_count <= s->strip_depth) return false;
    suffix_component = s->strip_depth;
  }
  if (suffix_component >= 0) {
    const size_t name_length = std::strlen(g_data_set_name);
    const size_t offset =
        requester::TXSMPosition(s->positions + 2, static_cast<size_t>(suffix_component));
    if (offset > name_length) return false;  // a position outside the name
    const size_t room = sizeof s->target - s->target_length - 1;
    if (name_length - offset > room) return false;
    std::memcpy(s->target + s->target_length, g_data_set_name + offset, name_length - offset);
    s->target[s->target_length + name_length - offset] = '\0';
  }

  rc = requester::TXSMPutOneName(&s->names, name_space, 0, s->reverse,
                                 SeparatorText(s->first_separator),
                                 SeparatorText(s->second_separator), s->target);
  if (rc != requester::kTxOk) {
    ReportRequesterError(rc, "TXSMPutOneName", kReportPutName);
    return false;
  }
  return true;
}

}  // namespace

int RestoreDataSets(const char* target) {
  RestoreState s;
  s.connection = runlog::g_settings.storage_connection;
  if (target != nullptr && std::strcmp(target, kNoTarget) != 0) {
    kxfmt::FormatInto(s.target, kStoreNameSize, "%s", target);
  }
  s.target_length = std::strlen(s.target);

  // A store that cannot be opened (reported by the store) restores nothing:
  // that is a failure, not an empty success.
  if (OpenStore('r') != 0) return runlog::kStepFailed;

  int result = runlog::kStepDone;
  int32_t code = requester::kTxOk;
  int32_t length = 0;
  uint8_t parent_flag = 0, relative_flag = 0;
  while (code == requester::kTxOk) {
    if (runlog::CurrentOperator().AbortPoll() != 0) {
      result = runlog::kStepAborted;
      break;
    }
    runlog::LogPrint(9, ".");
    const uint8_t* data = ReadNextRecord(&length, &parent_flag, &relative_flag);
    if (data == nullptr) break;

    if (length == kBoundaryLength) {
      if (s.child != 0) requester::TXSMTSCloseDataSet(s.connection, &s.child);
      data = ReadNextRecord(&length, &parent_flag, &relative_flag);
      if (data == nullptr) {
        runlog::LogPrint(0, "\n");
        break;
      }
      if (length == kBoundaryLength) {
        // A data set without any record: nothing to write.
        InjectBoundary();
        continue;
      }
      if (s.target[0] != '\0' &&
          !NameBelowTarget(&s, CurrentIndexRecord().name_space, parent_flag)) {
        result = runlog::kStepFailed;
        break;
      }
      if (parent_flag != 0) s.skip = false;
      if (s.skip) continue;

      const uint8_t* names = s.target[0] != '\0' ? s.names : nullptr;
      if (parent_flag != 0 && relative_flag != 0) {
        if (s.parent != 0) requester::TXSMTSCloseDataSet(s.connection, &s.parent);
        code = requester::TXSMTSOpenDataSetForRestore(s.connection, 0, names, kRestoreOpenMode,
                                                      &s.parent);
        if (code != requester::kTxOk)
          ReportRequesterError(code, "TXSMTSOpenDataSetForRestore", kReportOpenTopParent);
      } else if (relative_flag != 0) {
        code = requester::TXSMTSOpenDataSetForRestore(s.connection, s.parent, names,
                                                      kRestoreOpenMode, &s.child);
        if (code != requester::kTxOk)
          ReportRequesterError(code, "TXSMTSOpenDataSetForRestore", kReportOpenChild);
      } else {
        code = requester::TXSMTSOpenDataSetForRestore(s.connection, 0, names, kRestoreOpenMode,
                                                      &s.child);
        if (code != requester::kTxOk)
          ReportRequesterError(code, "TXSMTSOpenDataSetForRestore", kReportOpenOther);
      }
      if (code != requester::kTxOk) {
        result = runlog::kStepFailed;
        if (parent_flag != 0 && relative_flag != 0)
          s.parent = 0;
        else
          s.child = 0;
      }
    }
    if (s.skip) continue;

    const uint32_t handle = parent_flag != 0 && relative_flag != 0 ? s.parent : s.child;
    code = requester::TXSMTSWriteDataSet(s.connection, handle, static_cast<uint32_t>(length), data);
    if (code == requester::kTxOk) continue;
    if (code == requester::kTsaWriteSkip || code == requester::kTsaWriteSkipAlso) {
      code = requester::kTxOk;
    } else if (code == requester::kTsaWriteSkipParent) {
      code = requester::kTxOk;
      if (parent_flag != 0) s.skip = true;
    } else {
      ReportRequesterError(code, "TXSMTSWriteDataSet", kReportWrite);
      result = runlog::kStepFailed;
    }
    SkipRestOfDataSet();
  }

  if (s.child != 0) requester::TXSMTSCloseDataSet(s.connection, &s.child);
  if (s.parent != 0) requester::TXSMTSCloseDataSet(s.connection, &s.parent);
  CloseStore();
  return result;
}

}  // namespace dataset
