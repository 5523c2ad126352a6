// Batch runs: the command line, the batch screen driver and the product
// commands at the hand-over points.
#include "shell/batch.h"

#include <signal.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>

#include "dos/dos.h"
#include "dos/hostcommand.h"
#include "dos/passwordfile.h"
#include "msgfile/format.h"
#include "msgfile/msgfile.h"
#include "screen/driver.h"
#include "runlog/operator.h"
#include "runlog/differences.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "screen/screen.h"
#include "screen/screen_operator.h"
#include "shell/report.h"
#include "shell/rundriver.h"
#include "shell/shell.h"

namespace shell {

namespace {

// Prompts of the program, by message number.
constexpr int kMsgNoProductName = 4;        // question: enter the product name now?
constexpr int kMsgProductPrompt = 14;       // edit field: the product name
constexpr int kMsgMainMenu = 3;             // menu title
constexpr int kMsgLeave = 37;               // question: leave the program?
constexpr int kMsgLocalCategories = 34;     // list title
constexpr int kMsgServerCategories = 174;   // list title
constexpr int kMsgServerDriveCurrent = 106; // message: the current drive is a server drive
constexpr int kMsgNoServerTests = 103;      // message: no server tests on this target
constexpr int kMsgDirectoryPrompt = 214;    // edit field: the test directory name
constexpr int kMsgNameEmpty = 192;          // notice: no name given
constexpr int kMsgNameInvalid = 240;        // notice: the name is not a DOS name
constexpr int kMsgDirectoryExists = 239;    // notice: the directory exists
constexpr int kMsgUseExisting = 244;        // question: use the existing directory?
constexpr int kMsgCannotCreate = 170;       // error: the test directory cannot be made
constexpr int kMsgNoRoom = 241;             // notice: no room for the data sets
constexpr int kMsgBackupPrompt = 142;       // message: back up now
constexpr int kMsgRestorePrompt = 143;      // message: restore now
constexpr int kMsgStopAfterFailure = 145;   // question: stop here?
constexpr int kMsgStopAfterDataSetFailure = 146;
constexpr int kMsgKeepRestoredTree = 454;     // question: keep the restored tree?
constexpr int kMsgPassed = 147;             // message: the verdict
constexpr int kMsgFailed = 176;
constexpr int kMsgNotRecorded = 711;        // the run log could not be written whole
constexpr int kMsgConnectionLost = 743;     // error: the file server connection was lost
constexpr int kExitQuestion = -12;          // question of the exit key

// Main menu values (shell/menus.cc).
constexpr int kMenuLeave = 0;
constexpr int kMenuLocalTests = 1;
constexpr int kMenuServerTests = 5;
constexpr int kMenuProduct = 8;

// Waits on one and the same prompt after which the batch gives up: a prompt
// that keeps coming back is one it cannot answer.
constexpr int kMostWaitsOnOnePrompt = 200;

constexpr size_t kPasswordCapacity = sizeof(runlog::ShellSettings::password);

struct CategoryName {
  const char* name;
  uint16_t bit;
  int help_message;  // the category list item's help message
};
constexpr CategoryName kCategoryNames[] = {
    {"test-files", kCategoryTestFiles, 21},
    {"additional-files", kCategoryMoreTestFiles, 340},
    {"open-files", kCategoryOpenFiles, 22},
    {"data-sets", kCategoryDataSets, 32},
};

// The --categories names of the categories in `bits`, comma-separated.
std::string CategoryNamesOf(uint16_t bits) {
  std::string names;
  for (const CategoryName& c : kCategoryNames) {
    if ((bits & c.bit) == 0) continue;
    if (!names.empty()) names += ", ";
    names += c.name;
  }
  return names;
}

// The signal that asked the batch run to end (SIGINT, SIGTERM or SIGHUP);
// 0 while none has.
volatile std::sig_atomic_t g_interrupt_signal = 0;

extern "C" void OnInterrupt(int signal_number) {
  if (g_interrupt_signal != 0) {  // asked again: end at once
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  g_interrupt_signal = signal_number;
}

// From here on SIGINT, SIGTERM and SIGHUP end the run as one that could not
// be carried out, its reports written, a product command's process group
// stopped. No SA_RESTART, so a wait is woken.
void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

bool Interrupted() { return g_interrupt_signal != 0; }

std::string InterruptReason() {
  const int signal_number = g_interrupt_signal;
  const char* name = signal_number == SIGINT    ? "SIGINT"
                     : signal_number == SIGTERM ? "SIGTERM"
                     : signal_number == SIGHUP  ? "SIGHUP"
                                                : "a signal";
  return kxfmt::Format("interrupted by %s", name);
}

screen::Key Special(uint16_t code) { return screen::Key{true, code}; }
screen::Key Character(char c) { return screen::Key{false, static_cast<uint8_t>(c)}; }

// The state of the one batch run: what it was asked, how far it got, how it
// ended.
class BatchRun {
 public:
  explicit BatchRun(const BatchOptions& options) : options_(options) {}
  ~BatchRun() { WipeSecret(); }

  const BatchOptions& options() const { return options_; }

  bool LoadPassword() {
    if (options_.password_file.empty()) return true;
    size_t length = 0;
    std::string why;
    if (!dos::ReadPasswordFile(options_.password_file, password_, sizeof password_, &length, &why)) {
      CouldNotRun(why);
      return false;
    }
    return true;
  }
  const char* password() const { return password_; }
  void WipeSecret() {
    volatile char* p = password_;
    for (size_t i = 0; i < sizeof password_; ++i) p[i] = 0;
  }

  // The first reason wins: later ones follow from it. Each is said on
  // standard error, with --quiet too.
  void CouldNotRun(const std::string& why) {
    if (could_not_run_.empty()) could_not_run_ = why;
    Progress("could not run: " + why, /*always=*/true);
  }
  bool failed_to_run() const { return !could_not_run_.empty(); }
  const std::string& could_not_run() const { return could_not_run_; }

  void SetVerdict(bool passed) {
    verdict_ = passed ? kBatchPassed : kBatchFailed;
    Progress(passed ? "verdict: passed" : "verdict: failed");
  }
  int Status() const {
    if (!could_not_run_.empty()) return kBatchCouldNotRun;
    return verdict_;
  }

  // One progress line on standard error, with the time since the start.
  void Progress(const std::string& text, bool always = false) {
    if (options_.quiet && !always) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "kelvadex: %7.1fs  %s\n", seconds, text.c_str());
    std::fflush(stderr);
  }

  // The run log's texts: headlines become progress lines.
  void Observe(int16_t level, std::string_view text) {
    if (level != 0) return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    while (!line.empty() && line.front() == '\n') line.erase(0, 1);
    if (line.empty()) return;
    // A check's line comes when it ends, with what it found; other steps
    // (a product command, a data set restored) are told as they start. The
    // run's closing line ends the check that ran last.
    if (NoteCheck(line)) return;
    if (!RunInProgress()) TellLastCheck();
    Progress(line);
  }

  // Marks the end of the check in progress (a hand-over point, the verdict).
  void EndCheck() {
    TellLastCheck();
    checks_.push_back(Check{0, {}, {}, "", Seconds(), runlog::CurrentRunRecord().differences.size(),
                            runlog::CurrentRunRecord().items});
  }

  // The progress line of the check that ran last, once it has ended: its
  // phase, category, the items it went through, the differences it found and
  // its time.
  void TellLastCheck() {
    if (checks_.empty() || checks_.back().category == 0 || checks_.back().told) return;
    Check& c = checks_.back();
    c.told = true;
    const runlog::RunRecord& record = runlog::CurrentRunRecord();
    const size_t found = record.differences.size() - c.first_difference;
    const uint32_t items = record.items - c.first_item;
    char took[32];
    std::snprintf(took, sizeof took, "%.1fs", Seconds() - c.start);
    Progress(kxfmt::Format("%s, %s: %u item%s, %u difference%s in %s", c.step, c.label,
                           static_cast<unsigned>(items), items == 1 ? "" : "s",
                           static_cast<unsigned>(found), found == 1 ? "" : "s", took));
  }

  // Writes the reports, once: after the run, however it ended.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    TellLastCheck();
    if (!failed_to_run() && verdict_ == kBatchCouldNotRun) {
      CouldNotRun("the run ended without a verdict");
    }
    if (options_.report.empty() && options_.junit.empty()) return;
    const BatchReport report = MakeReport();
    if (!options_.report.empty()) WriteReport(options_.report, ReportJson(report));
    if (!options_.junit.empty()) WriteReport(options_.junit, ReportJUnit(report));
  }

  bool run_started = false;      // the category list was confirmed
  std::string test_directory;    // as the hand-over boxes name it, once known
  bool directory_refused = false;  // the existing test directory was not to be used
  bool target_refused = false;   // the main menu refused the target's tests
  int password_asked = 0;

 private:
  // A check of one category in one phase, started by its headline; it lasts
  // to the next headline or hand-over point.
  struct Check {
    uint16_t category;  // 0: no check (a hand-over point, the end)
    std::string label;  // the category's label
    std::string phase;  // the record's phase id
    const char* step;   // what the progress line calls it
    double start;
    size_t first_difference;  // index into the run record's differences
    uint32_t first_item;      // the run record's item count at its start
    bool told = false;        // its progress line was written
  };

  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  // A headline of a check: which category, which phase. False when the line
  // is no check's headline.
  bool NoteCheck(const std::string& line) {
    const uint16_t category = CurrentRunCategory();
    if (category == 0) return false;
    const std::string label = msgfile::GetMessage(CategoryLabelMessage(category));
    struct Headline {
      int16_t message;
      const char* phase;
      const char* step;
    };
    static constexpr Headline kHeadlines[] = {
        {43, "build", "create"},
        {44, "build", "check of the new tree"},
        {262, "check_after_backup", "check after the backup"},
        {261, "check_after_restore", "check after the restore"}};
    for (const Headline& h : kHeadlines) {
      std::string headline = kxfmt::Format(msgfile::GetMessage(h.message), label);
      while (!headline.empty() && headline.back() == '\n') headline.pop_back();
      if (line == headline) {
        TellLastCheck();
        checks_.push_back(Check{category, label, h.phase, h.step, Seconds(),
                                runlog::CurrentRunRecord().differences.size(),
                                runlog::CurrentRunRecord().items});
        return true;
      }
    }
    return false;
  }

  static std::string CategoryId(uint16_t bit) {
    for (const CategoryName& c : kCategoryNames) {
      if (c.bit == bit) return c.name;
    }
    return "";
  }

  BatchReport MakeReport() const {
    BatchReport r;
    const runlog::RunRecord& record = runlog::CurrentRunRecord();
    r.product = options_.product;
    r.kelvadex_version = ProgramVersion();
    r.target_kind = runlog::IsLocalTarget() ? "local" : "server";
    r.target_version = runlog::g_settings.os_description;
    r.test_directory = test_directory;
    r.definition_file = record.definition_file;
    const uint16_t mask = CurrentRunCategories() != 0 ? CurrentRunCategories() : options_.categories;
    for (const CategoryName& c : kCategoryNames) {
      if ((mask & c.bit) != 0) r.categories.push_back(c.name);
    }
    r.verdict = verdict_ == kBatchPassed ? "passed" : verdict_ == kBatchFailed ? "failed" : "";
    if (failed_to_run()) r.verdict = "could not run";
    r.exit_status = Status();
    r.reason = could_not_run_;
    r.ending = record.ending;
    r.closing_line = record.closing_line;
    r.started = started_;
    r.seconds = Seconds();
    for (int k = 0; k < runlog::kDifferenceKindCount; ++k) {
      r.counts.emplace_back(runlog::DifferenceKindId(static_cast<runlog::DifferenceKind>(k)),
                            record.counts[k]);
    }
    for (int p = 0; p < runlog::kRunPhaseCount; ++p) {
      if (record.phase_ran[p]) {
        r.phase_seconds.emplace_back(runlog::RunPhaseId(static_cast<runlog::RunPhase>(p)),
                                     record.phase_seconds[p]);
      }
    }
    // Each difference belongs to the check whose headline came last before it.
    std::vector<uint16_t> category_of(record.differences.size(), 0);
    for (size_t i = 0; i < checks_.size(); ++i) {
      const size_t end = i + 1 < checks_.size() ? checks_[i + 1].first_difference
                                                : record.differences.size();
      for (size_t d = checks_[i].first_difference; d < end && d < category_of.size(); ++d) {
        category_of[d] = checks_[i].category;
      }
    }
    for (size_t d = 0; d < record.differences.size(); ++d) {
      const runlog::Difference& in = record.differences[d];
      ReportedDifference out;
      out.kind = runlog::DifferenceKindId(in.kind);
      out.phase = runlog::RunPhaseId(in.phase);
      out.category = CategoryId(category_of[d]);
      out.path = in.path;
      out.field = in.field;
      out.expected = in.expected;
      out.found = in.found;
      out.line = in.line;
      r.differences.push_back(std::move(out));
    }
    // One test case per category and phase, in the order they first ran.
    const double end_time = Seconds();
    for (size_t i = 0; i < checks_.size(); ++i) {
      const Check& c = checks_[i];
      if (c.category == 0) continue;
      const double until = i + 1 < checks_.size() ? checks_[i + 1].start : end_time;
      ReportedCheck* into = nullptr;
      for (ReportedCheck& existing : r.checks) {
        if (existing.category == CategoryId(c.category) && existing.phase == c.phase) into = &existing;
      }
      if (into == nullptr) {
        r.checks.push_back(ReportedCheck{CategoryId(c.category), c.label, c.phase, 0, {}});
        into = &r.checks.back();
      }
      into->seconds += until - c.start;
    }
    for (size_t d = 0; d < r.differences.size(); ++d) {
      for (ReportedCheck& check : r.checks) {
        if (check.category == r.differences[d].category && check.phase == r.differences[d].phase) {
          check.differences.push_back(d);
        }
      }
    }
    return r;
  }

  void WriteReport(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f != nullptr && std::fclose(f) != 0) f = nullptr;
    if (!written || f == nullptr) {
      std::fprintf(stderr, "kelvadex: the report %s cannot be written\n", path.c_str());
    }
  }

  static std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
  }

  BatchOptions options_;
  std::vector<Check> checks_;
  bool finished_ = false;
  std::string started_ = UtcNow();
  int verdict_ = kBatchCouldNotRun;
  std::string could_not_run_;
  char password_[kPasswordCapacity] = {};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

BatchRun* g_batch = nullptr;

// The screen's operator, with every log line observed by the batch run first.
class BatchOperator : public screen::ScreenOperator {
 public:
  void Echo(int16_t level, std::string_view text) override {
    if (g_batch != nullptr) g_batch->Observe(level, text);
    screen::ScreenOperator::Echo(level, text);
  }
};

// The host directory and DOS path of the test directory, as the hand-over
// box names it.
std::string TestDirectoryDosPath() {
  if (!runlog::IsLocalTarget()) return runlog::g_settings.test_root_path;
  const char* dir = runlog::g_settings.current_directory;
  const std::string drive = (dir[0] != '\0' && dir[1] == ':') ? std::string(dir, 2) : "";
  return drive + "\\" + runlog::g_settings.test_root_path;
}

// The test directory as header line 1 names it: "C:\K1", "FS1\SYS:K1".
std::string TestDirectoryName() {
  if (runlog::IsLocalTarget()) return TestDirectoryDosPath();
  return std::string(runlog::g_settings.server_name) + "\\" + runlog::g_settings.test_root_path;
}

bool TestDirectoryHostPath(const BatchOptions& options, std::string* host, std::string* why) {
  if (runlog::IsLocalTarget()) {
    if (dos::HostPath(TestDirectoryDosPath().c_str(), host) == dos::kOk) return true;
    *why = "the host directory of " + TestDirectoryDosPath() + " cannot be found";
    return false;
  }
  if (options.server_dir.empty()) {
    *why = "the command names {dir}, but on a file server target the host directory of the "
           "test directory is known only with --server-dir";
    return false;
  }
  // "VOL:K1" or "VOL:DIR\K1": the part after the volume, below the drive's root.
  std::string relative = runlog::g_settings.test_root_path;
  const size_t colon = relative.find(':');
  if (colon != std::string::npos) relative.erase(0, colon + 1);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  std::string base = options.server_dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  *host = base + "/" + relative;
  return true;
}

// Runs the product's command of one hand-over point; false (with the reason
// noted) when it could not be run or did not succeed.
bool RunProductCommand(BatchRun* run, const char* what, const std::string& command_template) {
  std::string host;
  std::string why;
  const bool wants_dir = command_template.find("{dir}") != std::string::npos;
  if (wants_dir && !TestDirectoryHostPath(run->options(), &host, &why)) {
    run->CouldNotRun(std::string(what) + " command: " + why);
    return false;
  }
  const std::string command =
      SubstituteProductCommand(command_template, host, TestDirectoryDosPath());
  runlog::LogPrint(0, "\nRunning the %s command: %s\n", what, command);
  const dos::HostCommandResult result = dos::RunHostCommand(
      command, run->options().time_limit_seconds,
      [](std::string_view line) { runlog::ReportPrint("  | %s\n", std::string(line)); },
      Interrupted);
  if (result.Succeeded()) {
    runlog::LogPrint(1, "The %s command ended with status 0.\n", what);
    return true;
  }
  if (result.stopped) {
    runlog::LogPrint(1, "The %s command was stopped: kelvadex was %s.\n", what, InterruptReason());
    EndRunInterrupted(InterruptReason());
    run->CouldNotRun(kxfmt::Format("%s; the %s command was stopped", InterruptReason(), what));
    return false;
  }
  if (!result.started) {
    why = "cannot be started: " + result.error;
  } else if (result.timed_out) {
    why = kxfmt::Format("was stopped at its time limit of %d seconds", run->options().time_limit_seconds);
  } else if (result.signal != 0) {
    why = kxfmt::Format("was ended by signal %d", result.signal);
  } else {
    why = kxfmt::Format("ended with status %d", result.exit_status);
  }
  runlog::LogPrint(1, "The %s command %s: could not run the product.\n", what, why);
  const std::string failed = std::string("the ") + what + " command " + why;
  EndRunProductFailed(failed);
  run->CouldNotRun(failed);
  return false;
}

// Keys that replace an edit field's text with `text` and confirm it.
void TypeReplacing(const std::string& current, const std::string& text,
                   std::deque<screen::Key>* keys) {
  keys->push_back(Special(screen::kKeyEnd));
  for (size_t i = 0; i < current.size(); ++i) keys->push_back(Special(screen::kKeyBackspace));
  for (char c : text) keys->push_back(Character(c));
  keys->push_back(Special(screen::kKeyEnter));
}

// The batch screen driver: shows nothing, and answers for the operator.
class BatchDriver : public screen::ScreenDriver {
 public:
  explicit BatchDriver(BatchRun* run) : run_(run) {}

  void Show(const screen::Display&) override {}
  // Only an interrupt breaks into a step: the key read then ends the run.
  bool KeyWaiting() override { return Interrupted(); }
  void Beep() override {}
  void End(const screen::Display&, int) override { run_->Finish(); }
  int ExitStatus(int /*status*/) override {
    // The screen services end the program only when the run cannot go on.
    if (!run_->failed_to_run()) run_->CouldNotRun("the program ended before the verdict");
    return run_->Status();
  }

  bool WaitKey(const screen::Display& display, screen::Key* key) override {
    if (Interrupted()) {
      runlog::LogPrint(1, "\nThe run was %s.\n", InterruptReason());
      EndRunInterrupted(InterruptReason());
      run_->CouldNotRun(InterruptReason());
      return false;
    }
    if (!pending_.empty()) {
      *key = pending_.front();
      pending_.pop_front();
      return true;
    }
    const screen::PromptInfo& prompt = display.prompt;
    if (SamePrompt(prompt)) {
      if (++waits_on_prompt_ > kMostWaitsOnOnePrompt) {
        run_->CouldNotRun(kxfmt::Format("the batch cannot answer prompt %d", prompt.message));
        return false;
      }
    } else {
      waits_on_prompt_ = 0;
      last_kind_ = prompt.kind;
      last_message_ = prompt.message;
    }
    if (!Answer(prompt)) return false;
    if (pending_.empty()) {
      run_->CouldNotRun(kxfmt::Format("the batch cannot answer prompt %d", prompt.message));
      return false;
    }
    *key = pending_.front();
    pending_.pop_front();
    return true;
  }

 private:
  bool SamePrompt(const screen::PromptInfo& prompt) const {
    return prompt.kind == last_kind_ && prompt.message == last_message_;
  }
  void Press(screen::Key key) { pending_.push_back(key); }

  // A question answered with `yes`: the bar is moved to the item of that value.
  void AnswerQuestion(const screen::PromptInfo& prompt, bool yes) {
    const int want = yes ? 1 : 0;
    Press(prompt.item_value == want ? Special(screen::kKeyEnter) : Special(screen::kKeyDown));
  }
  // A menu choice by item value: Down until the bar is on it, then Enter.
  void Choose(const screen::PromptInfo& prompt, int value) {
    Press(prompt.item_value == value ? Special(screen::kKeyEnter) : Special(screen::kKeyDown));
  }

  bool Answer(const screen::PromptInfo& prompt) {
    switch (prompt.kind) {
      case screen::PromptInfo::kMessageBox: return AnswerMessage(prompt);
      case screen::PromptInfo::kNoticeBox: return AnswerNotice(prompt);
      case screen::PromptInfo::kErrorBox: return AnswerError(prompt);
      case screen::PromptInfo::kQuestion: return AnswerYesNo(prompt);
      case screen::PromptInfo::kMenu: return AnswerMenu(prompt);
      case screen::PromptInfo::kList: return AnswerList(prompt);
      case screen::PromptInfo::kEditField: return AnswerField(prompt);
      case screen::PromptInfo::kPassword: return AnswerPassword();
      case screen::PromptInfo::kHelp: Press(Special(screen::kKeyEscape)); return true;
      case screen::PromptInfo::kNone: Press(Special(screen::kKeyEnter)); return true;
    }
    return true;
  }

  bool AnswerMessage(const screen::PromptInfo& prompt) {
    switch (prompt.message) {
      case kMsgBackupPrompt:
        run_->EndCheck();
        run_->test_directory = TestDirectoryName();
        if (!RunProductCommand(run_, "backup", run_->options().backup)) return false;
        break;
      case kMsgRestorePrompt:
        run_->EndCheck();
        if (!RunProductCommand(run_, "restore", run_->options().restore)) return false;
        break;
      case kMsgPassed:
      case kMsgFailed:
        run_->EndCheck();
        run_->SetVerdict(prompt.message == kMsgPassed);
        break;
      case kMsgNotRecorded:
        run_->EndCheck();
        run_->CouldNotRun(OneLine(prompt.text));
        break;
      case kMsgServerDriveCurrent:
      case kMsgNoServerTests:
        run_->target_refused = true;
        run_->CouldNotRun(OneLine(prompt.text));
        break;
      default: Tell(prompt.text); break;
    }
    Press(Special(screen::kKeyEnter));
    return true;
  }

  bool AnswerNotice(const screen::PromptInfo& prompt) {
    switch (prompt.message) {
      case kMsgDirectoryExists:
        if (!run_->options().reuse) {
          run_->directory_refused = true;
          run_->CouldNotRun(OneLine(prompt.text) + " (--reuse uses it)");
        }
        break;
      case kMsgNoRoom:
      case kMsgNameEmpty:
      case kMsgNameInvalid:
        run_->CouldNotRun(OneLine(prompt.text));
        break;
      default: Tell(prompt.text); break;
    }
    Press(Special(screen::kKeyEnter));
    return true;
  }

  bool AnswerError(const screen::PromptInfo& prompt) {
    if (prompt.severity == 1 || prompt.message == kMsgCannotCreate ||
        prompt.message == kMsgConnectionLost) {
      run_->CouldNotRun(OneLine(prompt.text));
    } else {
      Tell(prompt.text);
    }
    Press(Special(screen::kKeyEnter));
    return true;
  }

  bool AnswerYesNo(const screen::PromptInfo& prompt) {
    switch (prompt.message) {
      case kMsgStopAfterFailure:
      case kMsgStopAfterDataSetFailure:
      case kExitQuestion:
        AnswerQuestion(prompt, false);
        return true;
      case kMsgUseExisting: AnswerQuestion(prompt, run_->options().reuse); return true;
      case kMsgKeepRestoredTree: AnswerQuestion(prompt, true); return true;
      case kMsgNoProductName:
      case kMsgLeave: AnswerQuestion(prompt, true); return true;
      default:
        run_->CouldNotRun(kxfmt::Format("the batch cannot answer the question \"%s\"",
                                      OneLine(QuestionText(prompt))));
        return false;
    }
  }

  bool AnswerMenu(const screen::PromptInfo& prompt) {
    if (prompt.message != kMsgMainMenu) {
      Press(Special(screen::kKeyEscape));
      return true;
    }
    const bool leave = run_->run_started || run_->failed_to_run();
    if (leave) {
      Choose(prompt, kMenuLeave);
    } else if (std::strcmp(runlog::g_settings.product_name, run_->options().product.c_str()) != 0) {
      Choose(prompt, kMenuProduct);
    } else {
      Choose(prompt, runlog::IsLocalTarget() ? kMenuLocalTests : kMenuServerTests);
    }
    return true;
  }

  bool AnswerList(const screen::PromptInfo& prompt) {
    const bool categories =
        prompt.message == kMsgLocalCategories || prompt.message == kMsgServerCategories;
    if (!categories || run_->run_started || run_->failed_to_run()) {
      Press(Special(screen::kKeyEscape));
      return true;
    }
    uint16_t bit = 0;
    for (const CategoryName& c : kCategoryNames) {
      if (c.help_message == prompt.item_help) bit = c.bit;
    }
    const uint16_t wanted = run_->options().categories;
    const bool want = wanted == 0 || (wanted & bit) != 0;
    if (prompt.item_marked != want) {
      Press(Character(' '));
      return true;
    }
    if (prompt.item_index + 1 < prompt.item_count) {
      Press(Special(screen::kKeyDown));
      return true;
    }
    // Every item is as wanted: a category the target does not offer is an error.
    const bool local = prompt.message == kMsgLocalCategories;
    const uint16_t offered = OfferedCategories(local);
    if ((wanted & ~offered) != 0) {
      run_->CouldNotRun(std::string(local ? "a local target" : "a file server target") +
                        " does not offer " + CategoryNamesOf(wanted & ~offered) +
                        " (it offers " + CategoryNamesOf(offered) + ")");
      Press(Special(screen::kKeyEscape));
      return true;
    }
    run_->run_started = true;
    Press(Special(screen::kKeyEnter));
    return true;
  }

  static uint16_t OfferedCategories(bool local) {
    uint16_t bits = 0;
    for (const CategoryRow* row = local ? kLocalCategoryRows : kServerCategoryRows;
         row->name_message != 0; ++row) {
      bits |= row->bit;
    }
    return bits;
  }

  bool AnswerField(const screen::PromptInfo& prompt) {
    switch (prompt.message) {
      case kMsgProductPrompt:
        TypeReplacing(prompt.text, run_->options().product, &pending_);
        return true;
      case kMsgDirectoryPrompt:
        if (run_->directory_refused || run_->failed_to_run()) {
          Press(Special(screen::kKeyEscape));
        } else {
          TypeReplacing(prompt.text, run_->options().test_dir, &pending_);
        }
        return true;
      default:
        Press(Special(screen::kKeyEscape));
        return true;
    }
  }

  bool AnswerPassword() {
    if (run_->options().password_file.empty()) {
      run_->CouldNotRun("the data set category needs the password of the target service's "
                        "user: give it with --password-file");
      Press(Special(screen::kKeyEscape));
      return true;
    }
    if (++run_->password_asked > 1) {
      // Asked again: the target service refused it, and it would again.
      run_->CouldNotRun("the target service refused the password in " +
                        run_->options().password_file);
      Press(Special(screen::kKeyEscape));
      return true;
    }
    for (const char* p = run_->password(); *p != '\0'; ++p) Press(Character(*p));
    Press(Special(screen::kKeyEnter));
    return true;
  }

  // What a box says, on standard error (the run log has the run's own lines).
  void Tell(const std::string& text) {
    if (!text.empty()) run_->Progress(OneLine(text));
  }
  static std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\r') continue;
      if (c == '\n') {
        if (!out.empty() && out.back() != ' ') out += ' ';
        continue;
      }
      out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  static std::string QuestionText(const screen::PromptInfo& prompt) {
    return prompt.message >= 0 ? msgfile::GetMessage(static_cast<int16_t>(prompt.message)) : "";
  }

  BatchRun* run_;
  std::deque<screen::Key> pending_;
  screen::PromptInfo::Kind last_kind_ = screen::PromptInfo::kNone;
  int last_message_ = -2;
  int waits_on_prompt_ = 0;
};

// Takes the value of option `name` from "--name=value" or the next argument.
bool OptionValue(const std::string& arg, const std::string& name, int argc,
                 const char* const* argv, int* i, std::string* value, bool* matched) {
  *matched = false;
  if (arg == name) {
    *matched = true;
    if (*i + 1 >= argc) return false;
    *value = argv[++*i];
    return true;
  }
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
      arg[name.size()] == '=') {
    *matched = true;
    *value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

bool ParseCategoryList(const std::string& list, uint16_t* bits) {
  *bits = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
    bool known = false;
    if (name == "all") {
      for (const CategoryName& c : kCategoryNames) *bits |= c.bit;
      known = true;
    }
    for (const CategoryName& c : kCategoryNames) {
      if (name == c.name) {
        *bits |= c.bit;
        known = true;
      }
    }
    if (!known) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::string SubstituteProductCommand(const std::string& command, const std::string& host_dir,
                                     const std::string& dos_path) {
  std::string out;
  for (size_t i = 0; i < command.size();) {
    if (command.compare(i, 5, "{dir}") == 0) {
      out += dos::ShellQuote(host_dir);
      i += 5;
    } else if (command.compare(i, 5, "{dos}") == 0) {
      out += dos::ShellQuote(dos_path);
      i += 5;
    } else if (command.compare(i, 2, "{{") == 0 || command.compare(i, 2, "}}") == 0) {
      out += command[i];
      i += 2;
    } else {
      out += command[i++];
    }
  }
  return out;
}

std::string CommandLineUsage() {
  return "Usage: kelvadex [--batch OPTIONS]\n"
         "\n"
         "Without options, kelvadex starts its screens on the terminal.\n"
         "\n"
         "Batch run (one whole test run, no screen, no keys):\n"
         "  --batch                  run one test run unattended\n"
         "  --product NAME           name of the product under test (required)\n"
         "  --backup CMD             backup command, run with sh -c at the backup point\n"
         "  --restore CMD            restore command, run with sh -c at the restore point\n"
         "                           ({dir}: host path, {dos}: DOS path of the test\n"
         "                           directory, both shell-quoted)\n"
         "  --categories LIST        comma-separated: test-files, additional-files,\n"
         "                           open-files, data-sets, all (default: all the\n"
         "                           target offers)\n"
         "  --test-dir NAME          two-character test directory name (default K1)\n"
         "  --reuse                  use an existing test directory (its contents are deleted)\n"
         "  --workstation FILE       workstation file (a file server target); default: the\n"
         "                           current directory is the local target\n"
         "  --server-dir DIR         host directory of the target drive's root on a file\n"
         "                           server target (for {dir})\n"
         "  --password-file FILE     data set password (mode 600)\n"
         "  --time-limit SECONDS     limit of each product command (default 3600, 0: none)\n"
         "  --report FILE            write a JSON report\n"
         "  --junit FILE             write a JUnit XML report\n"
         "  --quiet                  no progress lines on standard error\n"
         "\n"
         "  --help                   show this text\n"
         "  --version                show the version\n"
         "\n"
         "Exit status of a batch run: 0 passed, 1 failed, 2 could not run.\n";
}

CommandLineAction ParseCommandLine(int argc, const char* const* argv, BatchOptions* options,
                                   std::string* error) {
  bool batch = false;
  bool batch_option = false;  // an option that only a batch run takes
  struct Text {
    const char* name;
    std::string* value;
  };
  const Text texts[] = {
      {"--product", &options->product},
      {"--backup", &options->backup},
      {"--restore", &options->restore},
      {"--report", &options->report},
      {"--junit", &options->junit},
      {"--workstation", &options->workstation},
      {"--password-file", &options->password_file},
      {"--server-dir", &options->server_dir},
      {"--test-dir", &options->test_dir},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return CommandLineAction::kHelp;
    if (arg == "--version") return CommandLineAction::kVersion;
    if (arg == "--batch") {
      batch = true;
      continue;
    }
    if (arg == "--reuse" || arg == "--quiet") {
      (arg == "--reuse" ? options->reuse : options->quiet) = true;
      batch_option = true;
      continue;
    }
    bool matched = false;
    bool took = false;
    for (const Text& t : texts) {
      took = OptionValue(arg, t.name, argc, argv, &i, t.value, &matched);
      if (matched) break;
    }
    std::string value;
    if (!matched) {
      took = OptionValue(arg, "--categories", argc, argv, &i, &value, &matched);
      if (matched && took && !ParseCategoryList(value, &options->categories)) {
        *error = "unknown category in --categories " + value +
                 " (test-files, additional-files, open-files, data-sets, all)";
        return CommandLineAction::kError;
      }
    }
    if (!matched) {
      took = OptionValue(arg, "--time-limit", argc, argv, &i, &value, &matched);
      if (matched && took) {
        char* end = nullptr;
        const long seconds = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || seconds < 0 || seconds > 86400 * 7) {
          *error = "--time-limit takes a number of seconds, not " + value;
          return CommandLineAction::kError;
        }
        options->time_limit_seconds = static_cast<int>(seconds);
      }
    }
    if (!matched) {
      *error = "unknown option " + arg + " (--help shows the usage)";
      return CommandLineAction::kError;
    }
    if (!took) {
      *error = "option " + arg + " needs a value";
      return CommandLineAction::kError;
    }
    batch_option = true;
  }
  if (!batch) {
    if (batch_option) {
      *error = "the run options are for batch runs: add --batch";
      return CommandLineAction::kError;
    }
    return CommandLineAction::kInteractive;
  }
  if (options->product.empty()) {
    *error = "a batch run needs --product NAME";
    return CommandLineAction::kError;
  }
  if (options->product.size() > 50) {
    *error = "--product takes a name of at most 50 characters";
    return CommandLineAction::kError;
  }
  if (options->backup.empty() || options->restore.empty()) {
    *error = "a batch run needs --backup CMD and --restore CMD";
    return CommandLineAction::kError;
  }
  // The name as DOS holds it: the code page 437 characters of the UTF-8 given
  // ("é" is one character, not two bytes).
  std::string dos_name;
  if (!dos::DosNameOfHost(options->test_dir, &dos_name) ||
      !IsValidTestDirectoryName(dos_name.c_str())) {
    *error = "--test-dir takes a two-character DOS directory name, not " + options->test_dir;
    return CommandLineAction::kError;
  }
  options->test_dir = dos_name;
  return CommandLineAction::kBatch;
}

int RunBatch(const BatchOptions& options, const char* program_path) {
  static BatchRun* run = nullptr;  // lives to the end of the process: the exit path reads it
  run = new BatchRun(options);
  if (!run->LoadPassword()) {
    run->Finish();
    return run->Status();
  }
  g_batch = run;
  CatchInterrupts();
  static BatchOperator* batch_operator = new BatchOperator;  // as long as `run`
  runlog::Operator* previous = &runlog::CurrentOperator();
  runlog::InstallOperator(batch_operator);
  screen::UseScreenDriver(std::make_unique<BatchDriver>(run));
  RunProgram(program_path);
  runlog::InstallOperator(previous);
  run->WipeSecret();
  run->Finish();  // when the screen never started
  return run->Status();
}

}  // namespace shell
