// The test run driver (RunTests) and the test directory prompt.
#include "shell/rundriver.h"

#include <cstring>

#include "dos/dos.h"
#include "fsclient/fsclient.h"
#include "msgfile/format.h"
#include "msgfile/msgfile.h"
#include "screen/log_window.h"
#include "screen/screen.h"
#include "shell/datasetsteps.h"
#include "shell/shell.h"
#include "runlog/differences.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "runlog/steps.h"
#include "testtree/cleanup.h"
#include "testtree/create.h"
#include "testtree/dates.h"
#include "testtree/entry.h"
#include "testtree/openfiles.h"
#include "testtree/verify.h"
#include "wire/fsproto.h"

namespace shell {

const CategoryRow kLocalCategoryRows[] = {
    {27, kCategoryTestFiles, 21},
    {339, kCategoryMoreTestFiles, 340},
    {0, 0, 0},
};

const CategoryRow kServerCategoryRows[] = {
    {27, kCategoryTestFiles, 21},
    {339, kCategoryMoreTestFiles, 340},
    {28, kCategoryOpenFiles, 22},
    {31, kCategoryDataSets, 32},
    {0, 0, 0},
};

namespace {

// Message numbers of the run.
constexpr int16_t kMsgLocalDefinitionFile = 332;
constexpr int16_t kMsgServer4DefinitionFile = 112;
constexpr int16_t kMsgServerDefinitionFile = 329;
constexpr int16_t kMsgRunLogName = 114;
constexpr int16_t kMsgLogWindowTitle = 70;
constexpr int16_t kMsgRunStarted = 342;
constexpr int16_t kMsgCreating = 43;
constexpr int16_t kMsgVerifying = 44;
constexpr int16_t kMsgAfterBackup = 262;
constexpr int16_t kMsgAfterRestore = 261;
constexpr int16_t kMsgBackupPrompt = 142;
constexpr int16_t kMsgRestorePrompt = 143;
constexpr int16_t kMsgAbortRun = 144;
constexpr int16_t kMsgStopAfterFailure = 145;
constexpr int16_t kMsgStopAfterDataSetFailure = 146;  // with the data set steps
constexpr int16_t kMsgPassed = 147;
constexpr int16_t kMsgFailed = 176;
constexpr int16_t kMsgNotRecorded = 711;
constexpr int16_t kMsgCreateIncomplete = 190;
constexpr int16_t kMsgCloseFailed = 343;
constexpr int16_t kMsgDirectoryPrompt = 214;
constexpr int16_t kMsgNameEmpty = 192;
constexpr int16_t kMsgNameInvalid = 240;
constexpr int16_t kMsgDirectoryExists = 239;
constexpr int16_t kMsgUseExisting = 244;
constexpr int16_t kMsgCannotCreate = 170;
constexpr int16_t kMsgCannotWriteStartFile = 470;
constexpr int16_t kMsgNoHoles = 445;
constexpr int16_t kMsgKeepRestoredTree = 454;
constexpr int16_t kMsgRestoredTreeKept = 455;
constexpr int16_t kMsgHeaderVersion = 448;
constexpr int16_t kMsgHeaderTarget = 449;
constexpr int16_t kMsgHeaderCategories = 450;
constexpr int16_t kMsgHeaderDefinition = 451;
constexpr int16_t kMsgTargetLocal = 452;
constexpr int16_t kMsgTargetServer = 453;
constexpr int16_t kMsgFirstPhase = 420;  // 420-424: the phases in their order
constexpr int16_t kMsgEndPassed = 730;
constexpr int16_t kMsgEndFailed = 731;
constexpr int16_t kMsgEndStopped = 732;
constexpr int16_t kMsgEndAborted = 733;
constexpr int16_t kMsgEndExitKey = 734;
constexpr int16_t kMsgEndFatal = 735;
constexpr int16_t kMsgEndConnectionLost = 736;
constexpr int16_t kMsgEndStepFailed = 737;
constexpr int16_t kMsgEndKeyInput = 738;
constexpr int16_t kMsgEndNotRecorded = 744;
constexpr int16_t kMsgEndInterrupted = 850;
constexpr int16_t kMsgEndProductFailed = 851;
constexpr int16_t kMsgPartialTree = 739;
constexpr int16_t kMsgEmptyPartialTree = 740;
constexpr int16_t kMsgPartialTreeEmptied = 741;
constexpr int16_t kMsgPartialTreeKept = 742;
constexpr int16_t kMsgConnectionLost = 743;

constexpr int kOpenHandleCount = testtree::kOpenHandleListSize;
constexpr size_t kEntryTokenSize = kDataSetEntryTokenSize;
constexpr size_t kCategoryTextSize = 26;

// Widths at which the verdict's list of checks breaks: in the verdict box,
// and never (the run log).
constexpr size_t kVerdictBoxWidth = 56;
constexpr size_t kUnwrapped = 4096;

// Category order within every phase.
constexpr uint16_t kCategoryOrder[] = {kCategoryTestFiles, kCategoryOpenFiles,
                                       kCategoryDataSets, kCategoryMoreTestFiles};

// State of the one run in progress.
struct RunState {
  int definition_slot = -1;
  bool in_progress = false;  // the run log is open and has no closing line yet
  uint16_t mask = 0;
  uint16_t verdict = 1;
  uint16_t category = 0;  // the category selected last
  uint16_t open_handles[kOpenHandleCount] = {};
  // The entry record of the data set steps: the keyword token field followed
  // by a copy of the definition file name.
  char entry_record[kEntryTokenSize + 16] = {};
  char section_name[kCategoryTextSize] = {};
  char category_label[kCategoryTextSize] = {};
};

RunState g_run;
const CategoryRow* g_table_in_use = nullptr;

// The test directory name as last entered (kept between runs, so the prompt
// offers it again); emptied by Escape.
char g_directory_name[3] = {};

// How a step of the run ends: go on; stop (the operator's Yes at a question:
// finish without a verdict); abort (Escape: finish without a verdict and keep
// the category list open); failed (a step that could not be carried out ends
// the run without a verdict); lost (the file server connection broke: the
// run ends at once).
enum class Flow { kGo, kStop, kAbort, kFailed, kLost };

// True on a server target whose file server connection is gone: a request
// to the server (the drive's connection) answers that the connection broke.
// Asked after a step that did not succeed, never on a local target.
bool ConnectionLost() {
  if (runlog::IsLocalTarget()) return false;
  fsproto::ServerDescription description;
  return fsclient::GetServerDescription(runlog::g_settings.drive_connection, &description) ==
         fsproto::kFsConnectionLost;
}

// What a step that did not succeed leads to: kLost when the file server
// connection is gone (nothing more can be done on the target), else `flow`.
Flow UnlessLost(Flow flow) { return ConnectionLost() ? Flow::kLost : flow; }

// The run log's failed write on a server whose connection is gone is told
// by the lost connection's own box (743), which says the run log may lack
// its last lines: box 710 is held back for it.
bool LogFailureOfLostConnection(uint16_t /*dos_error*/) { return ConnectionLost(); }


int16_t DefinitionFileMessage() {
  if (runlog::IsLocalTarget()) return kMsgLocalDefinitionFile;
  if (runlog::g_settings.server_version >= 400 && runlog::g_settings.server_version < 500) {
    return kMsgServer4DefinitionFile;
  }
  return kMsgServerDefinitionFile;
}

// The selection mask of the marked items of the current item list.
uint16_t SelectionMask() {
  uint16_t mask = 0;
  for (const screen::ListItem* item = screen::FirstListItem(); item != nullptr;
       item = screen::NextListItem(item)) {
    if (!screen::ListItemMarked(item)) continue;
    const char* text = screen::ListItemText(item);
    for (const CategoryRow* row = g_table_in_use; row != nullptr && row->name_message != 0; ++row) {
      if (dos::EqualIgnoringCase(text, msgfile::GetMessage(row->name_message))) mask |= row->bit;
    }
  }
  return mask;
}

// Makes `bit` the current category: its label and section name texts.
void SelectCategory(uint16_t bit) {
  g_run.category = bit;
  dos::CopyText(g_run.section_name, sizeof g_run.section_name,
                msgfile::GetMessage(CategorySectionMessage(bit)));
  dos::CopyText(g_run.category_label, sizeof g_run.category_label,
                msgfile::GetMessage(CategoryLabelMessage(bit)));
}

// A question of the run: No is the default; true only for Yes.
bool AskStop(int16_t question) { return screen::AskYesNo(question, 0, 0, 0) == 1; }

// A verification did not pass: the verdict is lost, and the operator may stop
// (not asked when the file server connection is gone).
Flow FailedVerification() {
  g_run.verdict = 0;
  if (ConnectionLost()) return Flow::kLost;
  return AskStop(kMsgStopAfterFailure) ? Flow::kStop : Flow::kGo;
}

// Creates and verifies the tree of the current category with the given pass
// code (phase 1, and the second open-files pass). `abort_on_verify_escape`
// makes an Escape during the verification abort the run; otherwise it counts
// as a failed verification.
Flow BuildTree(uint16_t pass, bool abort_on_verify_escape) {
  runlog::LogPrint(0, msgfile::GetMessage(kMsgCreating), g_run.category_label);
  const int created = testtree::CreateStep(g_run.definition_slot, g_run.section_name, pass);
  if (created == runlog::kStepAborted) return Flow::kAbort;
  if (created != runlog::kStepDone) {
    // A failed entry normally ends the program inside the create step; should
    // the step come back with a failure, the run reports it and may go on.
    g_run.verdict = 0;
    if (ConnectionLost()) return Flow::kLost;
    screen::ShowMessageBox(kMsgCreateIncomplete, 0, 10);
    if (AskStop(kMsgStopAfterFailure)) return Flow::kStop;
  }
  runlog::LogPrint(0, msgfile::GetMessage(kMsgVerifying), g_run.category_label);
  // The directories' dates are recorded as the new tree shows them.
  testtree::SetDirectoryDateMode(testtree::DirectoryDates::kRecord);
  const int verified = testtree::VerifyStep(g_run.definition_slot, g_run.section_name, pass);
  testtree::SetDirectoryDateMode(testtree::DirectoryDates::kCompare);
  if (verified == runlog::kStepAborted && abort_on_verify_escape) return Flow::kAbort;
  if (verified != runlog::kStepDone) return FailedVerification();
  return Flow::kGo;
}

// Phase 1: builds and checks the tree of every selected category.
Flow BuildPhase() {
  for (uint16_t bit : kCategoryOrder) {
    if ((g_run.mask & bit) == 0) continue;
    SelectCategory(bit);
    if (bit == kCategoryDataSets) {
      // The data set category joins here: the master data sets, checked at
      // once. Without its masters the run cannot go on; after differences
      // (the operator answered No to question 145) or a failed capture it
      // goes on and cannot pass.
      runlog::LogPrint(0, msgfile::GetMessage(kMsgCreating), g_run.category_label);
      const int built =
          BuildMasterDataSets(g_run.definition_slot, g_run.entry_record, g_run.section_name);
      if (built == runlog::kStepAborted) return Flow::kAbort;
      if (built != runlog::kStepDone) {
        g_run.verdict = 0;
        return UnlessLost(Flow::kFailed);
      }
      runlog::LogPrint(0, msgfile::GetMessage(kMsgVerifying), g_run.category_label);
      const int verified =
          VerifyDataSets(g_run.definition_slot, g_run.entry_record, g_run.section_name);
      if (verified == runlog::kStepAborted) return Flow::kAbort;
      if (verified != runlog::kStepDone) g_run.verdict = 0;
      if (verified == runlog::kStepStopped) return Flow::kStop;
      if (verified != runlog::kStepDone && ConnectionLost()) return Flow::kLost;
      continue;
    }
    const uint16_t pass =
        bit == kCategoryOpenFiles ? runlog::kFirstOpenFilesPass : runlog::kPlainPass;
    const Flow flow = BuildTree(pass, /*abort_on_verify_escape=*/false);
    if (flow != Flow::kGo) return flow;
  }
  return Flow::kGo;
}

// Phases 2 and 3: checks every selected category again after the backup
// (headline 262) or the restore (headline 261). An Escape aborts the run.
Flow CheckPhase(int16_t headline, uint16_t open_files_pass) {
  for (uint16_t bit : kCategoryOrder) {
    if ((g_run.mask & bit) == 0) continue;
    SelectCategory(bit);
    if (bit == kCategoryDataSets) {
      // The data set category joins here: on a difference the verdict is
      // lost, the keyboard flushed and question 146 asked.
      runlog::LogPrint(0, msgfile::GetMessage(headline), g_run.category_label);
      const int verified =
          VerifyDataSets(g_run.definition_slot, g_run.entry_record, g_run.section_name);
      if (verified == runlog::kStepAborted) return Flow::kAbort;
      if (verified != runlog::kStepDone) {
        g_run.verdict = 0;
        if (verified == runlog::kStepStopped) return Flow::kStop;  // Yes at question 145
        if (ConnectionLost()) return Flow::kLost;
        screen::FlushKeyboard();
        if (AskStop(kMsgStopAfterDataSetFailure)) return Flow::kStop;
      }
      continue;
    }
    const uint16_t pass = bit == kCategoryOpenFiles ? open_files_pass : runlog::kPlainPass;
    runlog::LogPrint(0, msgfile::GetMessage(headline), g_run.category_label);
    const int verified = testtree::VerifyStep(g_run.definition_slot, g_run.section_name, pass);
    if (verified == runlog::kStepAborted) return Flow::kAbort;
    if (verified != runlog::kStepDone) {
      const Flow flow = FailedVerification();
      if (flow != Flow::kGo) return flow;
    }
  }
  return Flow::kGo;
}

// Holds the open-file entries of category 8 open for the operator's backup or
// restore.
void HoldTestFilesOpen(uint16_t pass) {
  testtree::WidenHandleTable();
  SelectCategory(kCategoryOpenFiles);
  if (testtree::OpenTestFiles(g_run.definition_slot, g_run.section_name, g_run.open_handles,
                              pass) == 0) {
    g_run.verdict = 0;
  }
}

// The held-open files are closed before the handle table they live in is
// restored.
void ReleaseTestFiles() {
  CloseHeldOpenFiles(g_run.open_handles);
  testtree::RestoreHandleTable();
}

// The drive letter and colon of the target ("C:"): the drive that was current
// at start, on which the tree is built. The operator is told this drive, not
// the program's: the program usually lives on another drive of the workstation
// (Z: for a build outside the target directory), and naming that drive would
// send the backup to a directory that does not exist.
std::string TargetDrive() {
  const char* dir = runlog::g_settings.current_directory;
  return (dir[0] != '\0' && dir[1] == ':') ? std::string(dir, 2) : std::string();
}

// Hands the test root directory over to the operator: message box 142 (backup)
// or 143 (restore), which waits for a key. Escape at the box asks whether to
// abort the run: Yes aborts, No shows the box again. Returns kGo or kAbort.
Flow HandOver(int16_t prompt) {
  screen::FlushKeyboard();
  for (;;) {
    const int key =
        runlog::IsLocalTarget()
            ? screen::ShowMessageBox(prompt, 0, 0, TargetDrive(), "\\",
                                     runlog::g_settings.test_root_path)
            : screen::ShowMessageBox(prompt, 0, 0, "", "", runlog::g_settings.test_root_path);
    if (key != 1) return Flow::kGo;
    if (screen::AskYesNo(kMsgAbortRun, 0, 0, 0) == 1) return Flow::kAbort;
  }
}

// The step the run is at, for the closing line: the phase's text, with the
// category label in the phases that check a category.
std::string CurrentStepText() {
  const runlog::RunPhase phase = runlog::CurrentRunPhase();
  std::string text =
      msgfile::GetMessage(static_cast<int16_t>(kMsgFirstPhase + static_cast<int>(phase)));
  const bool checks = phase == runlog::RunPhase::kBuild ||
                      phase == runlog::RunPhase::kAfterBackup ||
                      phase == runlog::RunPhase::kAfterRestore;
  if (checks && g_run.category != 0) text += kxfmt::Format(" (%s)", g_run.category_label);
  return text;
}

// The differences of the run so far.
uint32_t DifferenceCount() {
  return static_cast<uint32_t>(runlog::CurrentRunRecord().differences.size());
}

// Writes the closing line of the run in progress (once), in the run log and
// the log window, whatever the log detail level, and keeps it in the run
// record under `id`, the stable name of that way of ending.
void WriteClosingLine(const char* id, const std::string& line) {
  if (!g_run.in_progress) return;
  g_run.in_progress = false;
  runlog::NoteRunEnding(id, line);
  runlog::LogPrint(0, "%s", line);
}

// Writes the closing line of a run that ended with `flow` (not kGo: the
// verdict writes its own).
void WriteClosingLine(Flow flow) {
  const std::string step = CurrentStepText();
  switch (flow) {
    case Flow::kStop:
      WriteClosingLine("stopped",
                       kxfmt::Format(msgfile::GetMessage(kMsgEndStopped), step, DifferenceCount()));
      break;
    case Flow::kAbort:
      WriteClosingLine("aborted", kxfmt::Format(msgfile::GetMessage(kMsgEndAborted), step));
      break;
    case Flow::kFailed:
      WriteClosingLine("step_failed", kxfmt::Format(msgfile::GetMessage(kMsgEndStepFailed), step,
                                                    DifferenceCount()));
      break;
    case Flow::kLost:
      WriteClosingLine("connection_lost", kxfmt::Format(msgfile::GetMessage(kMsgEndConnectionLost),
                                                        runlog::g_settings.server_name, step));
      break;
    case Flow::kGo: break;
  }
}

// The verdict, in the run log with the summary block and the closing line,
// then on screen, naming what the run compared. The run log is complete
// before the verdict box waits: an exit key there ends a run that has ended.
// A run log that failed as the server connection broke gives no verdict:
// kLost (the run ends through the lost connection); else kGo.
Flow StateVerdict() {
  if (runlog::RunLogWriteError() != 0 && ConnectionLost()) return Flow::kLost;
  runlog::EndRunPhase();
  if (const uint16_t log_error = runlog::RunLogWriteError(); log_error != 0) {
    runlog::ShowHeldRunLogFailure();
    const std::string name = msgfile::GetMessage(kMsgRunLogName);
    const std::string reason = runlog::WriteFailureReason(log_error);
    runlog::ReportPrint(msgfile::GetMessage(kMsgNotRecorded), name, reason,
                        runlog::g_settings.product_name);
    runlog::WriteRunSummary();
    // The log takes nothing more: the closing line shows in the log window.
    WriteClosingLine("not_recorded",
                     kxfmt::Format(msgfile::GetMessage(kMsgEndNotRecorded), name, reason));
    screen::ShowMessageBox(kMsgNotRecorded, 0, 0, name, reason, runlog::g_settings.product_name);
    return Flow::kGo;
  }
  const int16_t verdict = g_run.verdict == 1 ? kMsgPassed : kMsgFailed;
  const uint32_t checked = runlog::CurrentRunRecord().checked;
  // The checked-items text fetches texts of its own, so it is made before the
  // verdict's text is fetched (a fetched text lasts until the next fetch).
  const std::string items = runlog::CheckedItemsText(checked, kUnwrapped);
  runlog::ReportPrint(msgfile::GetMessage(verdict), runlog::g_settings.product_name, items);
  runlog::WriteRunSummary();
  if (g_run.verdict == 1) {
    WriteClosingLine("passed", msgfile::GetMessage(kMsgEndPassed));
  } else {
    uint32_t found[runlog::kRunPhaseCount] = {};
    for (const runlog::Difference& d : runlog::CurrentRunRecord().differences) {
      ++found[static_cast<int>(d.phase)];
    }
    WriteClosingLine("failed", kxfmt::Format(msgfile::GetMessage(kMsgEndFailed), DifferenceCount(),
                                   found[static_cast<int>(runlog::RunPhase::kBuild)],
                                   found[static_cast<int>(runlog::RunPhase::kAfterBackup)],
                                   found[static_cast<int>(runlog::RunPhase::kAfterRestore)]));
  }
  // A write of the verdict's lines that failed is told before the verdict.
  runlog::ShowHeldRunLogFailure();
  screen::ShowMessageBoxIn(g_run.verdict == 1 ? screen::kColourPassed : screen::kColourFailed,
                           verdict, 0, 0, runlog::g_settings.product_name,
                           runlog::CheckedItemsText(checked, kVerdictBoxWidth));
  return Flow::kGo;
}

// After an Escape while the tree was being built: the notice that the test
// directory holds a partial tree, and the question whether to empty it (Yes
// the default: the tree is the program's own; No or Escape keeps it). The
// run log says which.
void OfferToEmptyPartialTree() {
  const std::string drive = runlog::IsLocalTarget() ? TargetDrive() : std::string();
  const char* separator = runlog::IsLocalTarget() ? "\\" : "";
  screen::FlushKeyboard();
  screen::ShowNoticeBox(-1, kMsgPartialTree, drive, separator, runlog::g_settings.test_root_path);
  screen::FlushKeyboard();
  const bool emptied =
      screen::AskYesNo(kMsgEmptyPartialTree, 0, 0, 1) == 1 && testtree::Cleanup(0) == 1;
  runlog::LogPrint(1, msgfile::GetMessage(emptied ? kMsgPartialTreeEmptied : kMsgPartialTreeKept),
                   drive, separator, runlog::g_settings.test_root_path);
}

// Whether the test directory's file system keeps holes, tested once at the
// start of the run; where it does not, the hole check is left out (said in
// the run log), never passed.
void NoteHoleSupport() {
  char root[testtree::kPathTokenSize];
  if (testtree::ComposeEntryPath(".", root, sizeof root) != 0) return;
  std::string why;
  if (!dos::HolesSupported(root, &why)) {
    runlog::NoteSkipped(runlog::kCheckedHoles,
                        kxfmt::Format(msgfile::GetMessage(kMsgNoHoles), root, why));
  }
}

// Phases 1 to 3 of a run whose run log is open, up to the verdict.
Flow CarryOutRun() {
  runlog::BeginRunPhase(runlog::RunPhase::kBuild);
  NoteHoleSupport();
  testtree::Cleanup(0);
  Flow flow = BuildPhase();
  if (flow != Flow::kGo) return flow;

  runlog::BeginRunPhase(runlog::RunPhase::kBackup);
  const bool open_files = (g_run.mask & kCategoryOpenFiles) != 0;
  if (open_files) HoldTestFilesOpen(runlog::kFirstOpenFilesPass);
  flow = HandOver(kMsgBackupPrompt);
  if (open_files) ReleaseTestFiles();
  if (flow != Flow::kGo) return flow;

  runlog::BeginRunPhase(runlog::RunPhase::kAfterBackup);
  flow = CheckPhase(kMsgAfterBackup, runlog::kFirstOpenFilesPass);
  if (flow != Flow::kGo) return flow;

  runlog::BeginRunPhase(runlog::RunPhase::kRestore);
  testtree::Cleanup(0);
  if (open_files) {
    SelectCategory(kCategoryOpenFiles);
    flow = BuildTree(runlog::kSecondOpenFilesPass, /*abort_on_verify_escape=*/true);
    if (flow != Flow::kGo) return flow;
    HoldTestFilesOpen(runlog::kSecondOpenFilesPass);
  }
  flow = HandOver(kMsgRestorePrompt);
  if (open_files) ReleaseTestFiles();
  if (flow != Flow::kGo) return flow;

  runlog::BeginRunPhase(runlog::RunPhase::kAfterRestore);
  const size_t before_restore_check = runlog::CurrentRunRecord().differences.size();
  flow = CheckPhase(kMsgAfterRestore, runlog::kSecondOpenFilesPass);
  if (flow != Flow::kGo) return flow;

  // A restored tree with differences is the evidence: kept unless the
  // operator says otherwise.
  const bool differs = runlog::CurrentRunRecord().differences.size() != before_restore_check;
  const std::string drive = runlog::IsLocalTarget() ? TargetDrive() : std::string();
  const char* separator = runlog::IsLocalTarget() ? "\\" : "";
  screen::FlushKeyboard();
  if (differs && screen::AskYesNo(kMsgKeepRestoredTree, 0, 0, 1) != 0) {
    runlog::LogPrint(1, msgfile::GetMessage(kMsgRestoredTreeKept), drive, separator,
             runlog::g_settings.test_root_path);
  } else {
    testtree::Cleanup(1);
  }
  screen::FlushKeyboard();
  return StateVerdict();
}

// "<label>  <value>" of a header line.
std::string HeaderLine(int16_t label, const std::string& value) {
  return kxfmt::Format("%s  %s\n", msgfile::GetMessage(label), value);
}

// The run log's header lines after its start line: the program's version,
// the target, the categories of the run and the test definition file.
std::string RunLogHeader() {
  std::string target;
  if (runlog::IsLocalTarget()) {
    const std::string dos_path = TargetDrive() + "\\" + runlog::g_settings.test_root_path;
    std::string host;
    if (dos::HostPath(dos_path.c_str(), &host) != dos::kOk) host = "?";
    target = kxfmt::Format(msgfile::GetMessage(kMsgTargetLocal), TargetDrive(), dos_path, host);
  } else {
    target = kxfmt::Format(msgfile::GetMessage(kMsgTargetServer), runlog::g_settings.server_name,
                           runlog::g_settings.os_description, runlog::g_settings.user_name,
                           runlog::g_settings.test_root_path);
  }
  std::string categories;
  for (uint16_t bit : kCategoryOrder) {
    if ((g_run.mask & bit) == 0) continue;
    if (!categories.empty()) categories += ", ";
    categories += msgfile::GetMessage(CategoryLabelMessage(bit));
  }
  const runlog::FileSlot* definition = runlog::GetFileSlot(g_run.definition_slot);
  const std::string definition_path = definition != nullptr ? definition->path : "";
  runlog::SetRecordedDefinitionFile(definition_path);
  return HeaderLine(kMsgHeaderVersion, ProgramVersion()) + HeaderLine(kMsgHeaderTarget, target) +
         HeaderLine(kMsgHeaderCategories, categories) +
         HeaderLine(kMsgHeaderDefinition, definition_path);
}

}  // namespace

void SetCategoryTableInUse(const CategoryRow* rows) { g_table_in_use = rows; }

void EndRunInProgress(int16_t reason) {
  if (!g_run.in_progress) return;
  const std::string step = CurrentStepText();
  if (reason == 0) {
    const std::string drive = runlog::IsLocalTarget() ? TargetDrive() : std::string();
    WriteClosingLine("exit_key", kxfmt::Format(msgfile::GetMessage(kMsgEndExitKey), step, drive,
                                               runlog::IsLocalTarget() ? "\\" : "",
                                               runlog::g_settings.test_root_path));
  } else if (reason == 2) {
    WriteClosingLine("no_more_keys", kxfmt::Format(msgfile::GetMessage(kMsgEndKeyInput), step));
  } else if (ConnectionLost()) {
    runlog::FoldRunLogFailure();
    WriteClosingLine("connection_lost", kxfmt::Format(msgfile::GetMessage(kMsgEndConnectionLost),
                                                      runlog::g_settings.server_name, step));
  } else {
    WriteClosingLine("fatal_error", kxfmt::Format(msgfile::GetMessage(kMsgEndFatal), step,
                                                  screen::FatalErrorText()));
  }
}

void EndRunInterrupted(const std::string& why) {
  // The step's text is fetched first: a fetched text lasts to the next fetch.
  const std::string step = CurrentStepText();
  WriteClosingLine("interrupted",
                   kxfmt::Format(msgfile::GetMessage(kMsgEndInterrupted), why, step));
}

void EndRunProductFailed(const std::string& what) {
  const std::string step = CurrentStepText();
  WriteClosingLine("product_failed",
                   kxfmt::Format(msgfile::GetMessage(kMsgEndProductFailed), what, step));
}

uint16_t CurrentRunCategory() { return g_run.category; }
bool RunInProgress() { return g_run.in_progress; }
uint16_t CurrentRunCategories() { return g_run.mask; }
const CategoryRow* CategoryTableInUse() { return g_table_in_use; }

int16_t CategoryLabelMessage(uint16_t bit) {
  switch (bit) {
    case kCategoryTestFiles: return 27;
    case kCategoryOpenFiles: return 28;
    case kCategoryDataSets: return 31;
    case kCategoryMoreTestFiles: return 339;
    default: return -1;
  }
}

int16_t CategorySectionMessage(uint16_t bit) {
  switch (bit) {
    case kCategoryTestFiles: return 183;
    case kCategoryOpenFiles: return 186;
    case kCategoryDataSets: return 188;
    case kCategoryMoreTestFiles: return 69;
    default: return -1;
  }
}

void CloseHeldOpenFiles(uint16_t* handles) {
  for (int i = 0; i < kOpenHandleCount && handles[i] != 0; ++i) {
    const uint16_t error = dos::Close(handles[i]);
    if (error != dos::kOk) runlog::LogPrint(2, msgfile::GetMessage(kMsgCloseFailed), error);
  }
  std::memset(handles, 0, kOpenHandleCount * sizeof handles[0]);
}

bool IsValidTestDirectoryName(const char* name) {
  if (name == nullptr || std::strlen(name) != 2) return false;
  if (std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<uint8_t>(*p);
    // Control characters, the space and the characters DOS refuses in names
    // (separators, wildcards, the extension dot, device and redirection marks).
    if (c <= 0x20 || c == 0x7F) return false;
    if (std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) return false;
  }
  return true;
}

int ChooseTestDirectory() {
  char path[8];
  for (;;) {
    // The list's key help line does not fit the prompt: show the prompt's keys
    // (those of the product name prompt) while it is up.
    screen::PushKeyHelp(runlog::g_settings.message_slot, 5, 6, 7, 8, 9, 10, 11, 13);
    const int ended =
        screen::EditFieldPrompt(0, 0, 1, 60, kMsgDirectoryPrompt, -1, g_directory_name, 2, 0, 0);
    screen::PopKeyHelp();
    if (ended & screen::kEditEscape) {
      g_directory_name[0] = '\0';
      return 0;
    }
    if (g_directory_name[0] == '\0') {
      screen::ShowNoticeBox(-1, kMsgNameEmpty);
      continue;
    }
    if (!IsValidTestDirectoryName(g_directory_name)) {
      screen::ShowNoticeBox(-1, kMsgNameInvalid);
      continue;
    }
    // Made upper-cased, as the test root path and every box name it: "k1"
    // makes K1 (on a local target the host directory ./K1).
    kxfmt::FormatInto(path, sizeof path, "\\%s", g_directory_name);
    dos::UpperCaseString(path);
    uint8_t attributes = 0;
    if (dos::GetAttributes(path, &attributes) == dos::kOk &&
        (attributes & dos::kAttrDirectory) != 0) {
      screen::ShowNoticeBox(-1, kMsgDirectoryExists, path);
      // Everything in it is deleted: only an explicit Yes uses it.
      if (screen::AskYesNo(kMsgUseExisting, 0, 0, 0) != 1) continue;
    } else if (dos::MakeDirectory(path) != dos::kOk) {
      screen::ShowErrorBox(kMsgCannotCreate, 2, g_directory_name, g_directory_name);
      return 0;
    }
    break;
  }

  // The drive's root part and the name: "SYS:K1", "VOL1:APPS\K1".
  const size_t part = std::strlen(runlog::g_settings.root_path);
  const bool joined = part == 0 || runlog::g_settings.root_path[part - 1] == ':' ||
                      runlog::g_settings.root_path[part - 1] == '\\';
  kxfmt::FormatInto(runlog::g_settings.test_root_path, sizeof runlog::g_settings.test_root_path,
                    "%s%s%s", runlog::g_settings.root_path, joined ? "" : "\\", g_directory_name);
  dos::UpperCaseString(runlog::g_settings.test_root_path);

  const std::string where = kxfmt::Format(
      "%s\\%s",
      runlog::IsLocalTarget() ? TargetDrive() : std::string(runlog::g_settings.server_name),
      runlog::g_settings.test_root_path);
  screen::PushColourSet(0);
  screen::WriteOnScreen(1, 1, where.c_str(), static_cast<int>(where.size()));
  screen::PopColourSet();
  return 1;
}

int RunTests(int event, void* /*args*/) {
  if (event == 1) return 0;  // the list was left with Escape

  g_run = RunState{};
  runlog::BeginRunRecord();
  testtree::ForgetDirectoryDates();
  // Fetched texts last only until the next fetch: the names are copied.
  char* const definition_name = g_run.entry_record + kEntryTokenSize;
  dos::CopyText(definition_name, sizeof g_run.entry_record - kEntryTokenSize,
                msgfile::GetMessage(DefinitionFileMessage()));
  g_run.definition_slot = runlog::OpenDefinitionFile(definition_name);
  g_run.mask = SelectionMask();

  if (ChooseTestDirectory() != 1) {
    runlog::CloseFileSlot(g_run.definition_slot);
    return 0;
  }
  // The data set category joins here: the free space and the password decide
  // whether the run starts.
  if ((g_run.mask & kCategoryDataSets) != 0 && PrepareDataSetCategory() == 0) {
    runlog::CloseFileSlot(g_run.definition_slot);
    return 0;
  }

  char run_log_name[16];
  dos::CopyText(run_log_name, sizeof run_log_name, msgfile::GetMessage(kMsgRunLogName));
  runlog::SetRunLogHeader(RunLogHeader());
  uint16_t log_error = 0;
  runlog::SetRunLogFailureHold(LogFailureOfLostConnection);
  // What a check "finds" on a server whose connection broke was never read.
  runlog::SetUnreadableTargetTest(ConnectionLost);
  if (runlog::OpenRunLog(run_log_name, &log_error) < 0) {
    // A run that cannot be recorded is not started: its verdict would stand
    // on nothing.
    std::string directory;
    dos::GetCurrentDirectory(0, &directory);
    screen::ShowErrorBox(kMsgCannotWriteStartFile, 2, run_log_name,
                 kxfmt::Format("%c:\\%s", 'A' + dos::GetCurrentDrive(), directory),
                 runlog::WriteFailureReason(log_error));
    ForgetDataSetPassword();
    runlog::CloseFileSlot(g_run.definition_slot);
    return 0;
  }
  screen::OpenLogWindow(kMsgLogWindowTitle);
  screen::PushKeyHelp(runlog::g_settings.message_slot, 5, 6, 7, 8, 11, 60, -1);
  runlog::LogPrint(9, msgfile::GetMessage(kMsgRunStarted));

  g_run.in_progress = true;
  const Flow flow = CarryOutRun();
  if (flow == Flow::kAbort && runlog::CurrentRunPhase() == runlog::RunPhase::kBuild)
    OfferToEmptyPartialTree();
  // The lost connection's box tells of the run log's failure too: the
  // operator learns the cause first, and once.
  if (flow == Flow::kLost) runlog::FoldRunLogFailure();
  if (flow != Flow::kGo) WriteClosingLine(flow);
  if (flow == Flow::kLost) {
    screen::ShowErrorBox(kMsgConnectionLost, 2, runlog::g_settings.server_name, CurrentStepText());
  }
  // The password served this run's log-in only.
  ForgetDataSetPassword();

  screen::PopKeyHelp();
  screen::CloseLogWindow();
  runlog::CloseRunLog();
  // A failure held back that no box has told of yet (a run that ended
  // another way while the server went away) is told now, once.
  runlog::ShowHeldRunLogFailure();
  runlog::CloseFileSlot(g_run.definition_slot);
  return flow == Flow::kAbort ? -1 : 0;
}

}  // namespace shell
