// The data set category steps: preparation, master data sets, verification.
#include "shell/datasetsteps.h"

#include <algorithm>
#include <cstring>

#include "compare/compare.h"
#include "dataset/capture.h"
#include "dataset/store.h"
#include "dos/dos.h"
#include "msgfile/format.h"
#include "msgfile/msgfile.h"
#include "requester/requester.h"
#include "screen/log_window.h"
#include "screen/screen.h"
#include "runlog/operator.h"
#include "runlog/differences.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "runlog/steps.h"
#include "shell/shell.h"
#include "testtree/entry.h"
#include "testtree/reader.h"

namespace shell {

namespace {

// Carries the data set category through a run: checks space and logs in, restores stored data sets
// through the TSA and captures a master of each, then captures them again and compares.
// PrepareDataSetCategory comes first because it leaves the log-in and the password in
// runlog::g_settings. BuildMasterDataSets must precede VerifyDataSets, which compares against the
// files it left in the current directory. Both walk the same definition section entry by entry,
// and dataset::g_store_name passes the current name to the store, which changes it, so paths and
// derived names are made at fixed points around each capture or restore.
constexpr int16_t kMsgNoRoom = 241;
constexpr int16_t kMsgPasswordPrompt = 215;
constexpr int16_t kMsgPasswordRefused = 790;
constexpr int16_t kMsgPasswordRefusedLast = 791;
// Passwords the operator may type for one run.
constexpr int kPasswordTries = 3;
constexpr int16_t kMsgEntryKeyword = 213;
constexpr int16_t kMsgBadKeyword = 236;
constexpr int16_t kMsgNoName = 238;
constexpr int16_t kMsgService = 237;
constexpr int16_t kMsgSeparator = 245;
constexpr int16_t kMsgVolumeRootName = 256;
constexpr int16_t kMsgVolumeRootSeparator = 255;
constexpr int16_t kMsgRestoreFailed = 252;
constexpr int16_t kMsgCaptureFailed = 253;
constexpr int16_t kMsgDifferent = 254;
constexpr int16_t kMsgStopAfterDifference = 145;

constexpr size_t kPathSize = 256;
constexpr size_t kServiceNameSize = 150;
// The password prompt takes at most this many characters plus the NUL, which
// is what the log-in can carry: nothing is ever cut.
constexpr size_t kPasswordCapacity = dataset::kJobPasswordMax + 1;

// An array rather than a pointer, so sizeof counts the NUL as well (4) and serves as the room the
// suffix needs.
const char kVerificationSuffix[] = "res";


// Works in place on ASCII letters; other bytes, such as accented characters, stay as they are.
void LowerCase(char* s) {
  for (; *s != '\0'; ++s) {
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
  }
}

// "server.TSA.server": the service of the file server and the server itself as
// the target.
void TargetServiceName(char* out) {
  kxfmt::FormatInto(out, kServiceNameSize, "%s.%s.%s", runlog::g_settings.server_name,
                  msgfile::GetMessage(kMsgService), runlog::g_settings.server_name);
}

// The definition file name starts right behind the token field, so reading a keyword into the
// field leaves the name intact for the error texts.
const char* DefinitionName(const char* entry_record) {
  return entry_record + kDataSetEntryTokenSize;
}

// Reads the entry's keyword and data set name (into the store name buffer).
// Reports a faulty entry (logged and shown) and returns false.
bool ReadEntry(int slot, char* entry_record) {
  // Holds the message number of the fault and doubles as the flag: 0 means keyword and name were
  // both read.
  int16_t fault = 0;
  if (testtree::NextToken(slot, entry_record, kDataSetEntryTokenSize, 1) != 1 ||
      !dos::EqualIgnoringCase(entry_record, msgfile::GetMessage(kMsgEntryKeyword))) {
    fault = kMsgBadKeyword;
  } else if (testtree::NextToken(slot, dataset::g_store_name, dataset::kStoreNameSize, 0) != 1) {
    fault = kMsgNoName;
  }
  if (fault == 0) return true;
  const uint32_t line = testtree::CurrentLine(slot);
  runlog::LogPrint(2, msgfile::GetMessage(fault), line, DefinitionName(entry_record));
  screen::ShowErrorBox(fault, 2, line, DefinitionName(entry_record));
  return false;
}

// Cuts the store name buffer at its first '.' (the store leaves its index
// file's name there).
void CutAtFirstDot(char* name) {
  // "DS1.idx" becomes "DS1"; a name without a dot is left alone. The user name is cut here too.
  if (char* dot = std::strchr(name, '.')) *dot = '\0';
}

// Where a stored data set is restored (lower-cased). The entry named like
// message 256 repeats the volume part of the test root with its own separator.
void RestorePath(char* out, const char* name) {
  const char* root = runlog::g_settings.test_root_path;
  if (dos::EqualIgnoringCase(name, msgfile::GetMessage(kMsgVolumeRootName))) {
    const char* colon = std::strchr(root, ':');
    // The volume keeps its colon and the rest starts at that same colon, so the colon comes out
    // twice: root "SYS:K1" with "VolRoot" and "/" as separator gives "sys::k1/volroot/". Without a
    // colon in the root both parts are empty.
    const std::string volume =
        colon != nullptr ? std::string(root, static_cast<size_t>(colon - root) + 1) : "";
    const char* rest = colon != nullptr ? colon : "";
    const char* separator = msgfile::GetMessage(kMsgVolumeRootSeparator);
    kxfmt::FormatInto(out, kPathSize, "%s%s%s%s%s", volume, rest, separator, name, separator);
  } else {
    const char* separator = msgfile::GetMessage(kMsgSeparator);
    // Root "SYS:K1" and name "DS1" give "sys:k1\ds1\" once lower-cased.
    kxfmt::FormatInto(out, kPathSize, "%s%s%s%s", root, separator, name, separator);
  }
  LowerCase(out);
}

// Keeps the case of root and name, unlike RestorePath: "SYS:K1\DS1\".
void CapturePath(char* out, const char* name) {
  const char* separator = msgfile::GetMessage(kMsgSeparator);
  kxfmt::FormatInto(out, kPathSize, "%s%s%s%s", runlog::g_settings.test_root_path, separator, name,
                  separator);
}

}  // namespace

int CheckDataSetSpace() {
  char big[kPathSize];
  kxfmt::FormatInto(big, sizeof big, "\\%s\\SUB.BIG", testtree::DriveRelativeTestRoot());
  uint8_t attributes = 0;
  // A failed lookup, or a plain file of that name, falls through to the space check.
  if (dos::GetAttributes(big, &attributes) == dos::kOk && (attributes & dos::kAttrDirectory) != 0) {
    return 1;
  }
  // Versions are held as major times 100 plus minor: 215 takes the small limit, 312 the full one.
  const bool small = runlog::IsLocalTarget() || (runlog::g_settings.server_version >= 200 &&
                                                 runlog::g_settings.server_version < 300);
  const uint32_t needed = small ? kDataSetSpaceNeededSmall : kDataSetSpaceNeeded;
  dos::DiskFree space;
  // A failed query counts as no free space, so the run is refused with the notice instead of going
  // on with unset numbers.
  if (dos::GetDiskFree(0, &space) != dos::kOk) space = dos::DiskFree();
  // The product of the three factors saturates instead of wrapping, so a
  // large drive is never taken for a full one.
  const uint64_t bytes = static_cast<uint64_t>(space.available_clusters) * space.bytes_per_sector *
                         space.sectors_per_cluster;
  // With 0x100000 clusters of 64 sectors of 512 bytes the product is 2^35, whose low 32 bits are
  // 0; the clamp gives 0xFFFFFFFF instead.
  const uint32_t free_bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
  // Exactly enough passes: at 4096 bytes a cluster, 13056 clusters meet the 51 MiB limit and 13055
  // do not.
  if (free_bytes < needed) {
    runlog::OperatorNotice(-1, kMsgNoRoom, needed, free_bytes);
    return 0;
  }
  return 1;
}

int PrepareDataSetCategory() {
  // Comes before the prompt, so nobody types a password for a run that has no room.
  if (CheckDataSetSpace() == 0) return 0;
  dos::UpperCaseString(runlog::g_settings.user_name);
  CutAtFirstDot(runlog::g_settings.user_name);
  // Also catches a name that began with '.', which the cut has just emptied.
  if (runlog::g_settings.user_name[0] == '\0') {
    dataset::ShowDataSetErrorBox(dataset::kMessageJobNoUser);
    return 0;
  }
  // Every run logs in anew, so the password typed for it is the one checked.
  ReleaseStorageConnection();
  char service[kServiceNameSize];
  TargetServiceName(service);
  // The loop has no condition of its own; it ends by a log-in, a cancelled prompt, an error other
  // than a refusal, or the last refused try.
  for (int attempt = 1;; ++attempt) {
    if (screen::PasswordPromptWith(0, 0, runlog::g_settings.password, kMsgPasswordPrompt,
                                   kPasswordCapacity, runlog::g_settings.user_name) != 0) {
      ForgetDataSetPassword();
      return 0;
    }
    bool connected = false;
    const int32_t rc = dataset::ConnectTargetService(service, &connected);
    // The password stays in the settings on success; ForgetDataSetPassword has to be called when
    // the run is over.
    if (rc == requester::kTxOk) return 1;
    // Wiped before any box waits for a key, and before the next prompt reuses the buffer.
    ForgetDataSetPassword();
    // Retyping helps only against a refusal, so other errors end the preparation at once. The
    // first box carries the code only if a connection had been made; the second always does.
    if (rc != requester::kTsaLogInRefused) {
      if (connected) {
        dataset::ShowDataSetErrorBox(dataset::kMessageJobNoConnection, rc);
      } else {
        dataset::ShowDataSetErrorBox(dataset::kMessageJobNoConnection);
      }
      dataset::ShowDataSetErrorBox(dataset::kMessageJobCannotStart, rc);
      return 0;
    }
    // Attempts count from 1, so the third refusal shows the closing message and does not prompt
    // again.
    if (attempt == kPasswordTries) {
      dataset::ShowDataSetErrorBox(kMsgPasswordRefusedLast, runlog::g_settings.user_name,
                                   kPasswordTries);
      return 0;
    }
    dataset::ShowDataSetErrorBox(kMsgPasswordRefused, runlog::g_settings.user_name);
  }
}

void ForgetDataSetPassword() {
  // Clears the whole array, not just up to the NUL, so no tail of a longer earlier password
  // remains.
  dataset::WipeSecret(runlog::g_settings.password, sizeof runlog::g_settings.password);
}

int BuildMasterDataSets(int slot, char* entry_record, const char* section) {
  int result = runlog::kStepDone;
  char path[kPathSize];
  char service[kServiceNameSize];
  // A missing section is a failure, while a section without entries skips the loop and returns
  // kStepDone.
  if (testtree::FindSection(slot, section) != 1) return runlog::kStepFailed;
  while (testtree::NextEntry(slot) == 1) {
    TargetServiceName(service);
    if (!ReadEntry(slot, entry_record)) {
      result = runlog::kStepFailed;
      break;
    }
    // Built before the restore, because the store leaves its index file's name in g_store_name.
    RestorePath(path, dataset::g_store_name);
    runlog::LogPrint(0, "Restoring [%s] data set to %s", dataset::g_store_name, path);
    int done = dataset::CaptureOrRestoreDataSets("r", path, service);
    // Escape is kept apart from failure: it ends the step without an error box.
    if (done == runlog::kStepAborted) {
      result = runlog::kStepAborted;
      break;
    }
    if (done != runlog::kStepDone) {
      CutAtFirstDot(dataset::g_store_name);  // name the data set, not its index file
      screen::ShowErrorBox(kMsgRestoreFailed, 2, dataset::g_store_name, path);
      runlog::LogPrint(2, msgfile::GetMessage(kMsgRestoreFailed), dataset::g_store_name, path);
      result = runlog::kStepFailed;
      break;
    }

    // The order matters: cut "DS1.idx" to "DS1", build the capture path from it, and only then
    // reverse it to "1SD". Reversing first would send the capture to a directory that was never
    // restored.
    CutAtFirstDot(dataset::g_store_name);
    CapturePath(path, dataset::g_store_name);
    std::reverse(dataset::g_store_name, dataset::g_store_name + std::strlen(dataset::g_store_name));
    runlog::LogPrint(0, "Creating master data set [%s] from %s", dataset::g_store_name, path);
    done = dataset::CaptureOrRestoreDataSets("b", path, service);
    if (done == runlog::kStepAborted) {
      result = runlog::kStepAborted;
      break;
    }
    if (done != runlog::kStepDone) {
      // The name is already reversed here, so box and log name the master "1SD" together with the
      // path it was captured from.
      CutAtFirstDot(dataset::g_store_name);
      screen::ShowErrorBox(kMsgCaptureFailed, 2, dataset::g_store_name, path);
      runlog::LogPrint(2, msgfile::GetMessage(kMsgCaptureFailed), dataset::g_store_name, path);
      result = runlog::kStepFailed;
      break;
    }
    // An entry counts once both its restore and its master capture have succeeded.
    runlog::NoteItem();
  }
  return result;
}

int VerifyDataSets(int slot, char* entry_record, const char* section) {
  int result = runlog::kStepDone;
  char path[kPathSize];
  char master[kPathSize];
  char service[kServiceNameSize];
  if (testtree::FindSection(slot, section) != 1) return runlog::kStepFailed;
  while (testtree::NextEntry(slot) == 1) {
    TargetServiceName(service);
    if (!ReadEntry(slot, entry_record)) {
      result = runlog::kStepFailed;
      break;
    }
    CapturePath(path, dataset::g_store_name);
    const size_t n = std::strlen(dataset::g_store_name);
    if (n + sizeof kVerificationSuffix > dataset::kStoreNameSize) {
      // No room for the suffix: the name cannot be a store of this system.
      screen::ShowErrorBox(kMsgCaptureFailed, 2, dataset::g_store_name, path);
      result = runlog::kStepFailed;
      break;
    }
    // Copies instead of reversing in place, since g_store_name must still read "DS1" when the
    // suffix is added. The copy writes no NUL, hence the next line.
    std::reverse_copy(dataset::g_store_name, dataset::g_store_name + n, master);
    master[n] = '\0';
    std::strcat(dataset::g_store_name, kVerificationSuffix);
    runlog::LogPrint(0, "Creating [%s] data set for verification", dataset::g_store_name);

    const int captured = dataset::CaptureOrRestoreDataSets("b", path, service);
    if (captured == runlog::kStepAborted) {
      result = runlog::kStepAborted;
      break;
    }
    if (captured != runlog::kStepDone) {
      CutAtFirstDot(dataset::g_store_name);
      screen::ShowErrorBox(kMsgCaptureFailed, 2, dataset::g_store_name, path);
      result = runlog::kStepFailed;
      break;
    }

    // The store leaves the base name as it is: make it the data file.
    if (char* dot = std::strchr(dataset::g_store_name, '.')) {
      // Keeps the dot and drops what follows; with the other branch, "DS1res.idx" and "DS1res"
      // both end up as "DS1res.dat".
      dot[1] = '\0';
    } else {
      std::strcat(dataset::g_store_name, ".");
    }
    std::strcat(dataset::g_store_name, "dat");
    kxfmt::FormatInto(master + std::strlen(master), kPathSize - std::strlen(master), ".dat");
    runlog::LogPrint(0, "Comparing [%s] data set to master data set [%s]", dataset::g_store_name,
                     master);

    const int compared = compare::CompareDataSetFiles(master, dataset::g_store_name);
    // A data set that differs was still checked and is counted; an aborted comparison is not.
    if (compared != runlog::kStepAborted) {
      runlog::NoteChecked(runlog::kCheckedDataSets);
      runlog::NoteItem();
    }
    if (compared == runlog::kStepAborted) {
      result = runlog::kStepAborted;
      break;
    }
    if (compared != compare::kComparePassed) {
      // Nothing later in the loop sets the result back to kStepDone, so a following entry that
      // compares equal cannot hide this difference.
      result = runlog::kStepFailed;
      // Drops keys typed during the comparison, which could otherwise answer the box or the
      // question unseen.
      screen::FlushKeyboard();
      screen::ShowMessageBox(kMsgDifferent, 0, 10, dataset::g_store_name);
      if (screen::AskYesNo(kMsgStopAfterDifference, 0, 0, 0) == 1) {
        result = runlog::kStepStopped;
        break;
      }
      // The next entry is still checked; the differences already found keep
      // the step from passing.
    }
  }
  // After Escape neither closing line is logged, since the check reached no result.
  if (result == runlog::kStepDone) runlog::LogPrint(1, "Test files verified.\n");
  if (result == runlog::kStepFailed || result == runlog::kStepStopped) {
    runlog::LogPrint(1, "Test file verification failed.  File(s) have been changed!!\n");
  }
  return result;
}

}  // namespace shell
