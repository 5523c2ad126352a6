// The run record and the summary block of the run log.
#include "runlog/differences.h"

#include <chrono>
#include <optional>

#include "msgfile/msgfile.h"
#include "runlog/runlog.h"

namespace runlog {

namespace {

constexpr int16_t kMsgExpected = 305;
constexpr int16_t kMsgFound = 306;
constexpr int16_t kMsgSummary = 400;
constexpr int16_t kMsgKindsHeading = 401;
constexpr int16_t kMsgColumnNewTree = 402;
constexpr int16_t kMsgColumnAfterBackup = 403;
constexpr int16_t kMsgColumnAfterRestore = 404;
constexpr int16_t kMsgAllKinds = 405;
constexpr int16_t kMsgNotChecked = 406;
constexpr int16_t kMsgPhaseTimes = 407;
constexpr int16_t kMsgDashes = 408;
constexpr int16_t kMsgFirstKind = 410;
constexpr int16_t kMsgFirstPhase = 420;
constexpr int16_t kMsgUnnamedKind = 702;  // the label of the one kind after 410-419
constexpr int16_t kMsgFirstChecked = 430;
constexpr int16_t kMsgNothing = 441;

using Clock = std::chrono::steady_clock;

RunRecord g_record;
// Empty when no phase is running; g_phase_start has a meaning only while this holds a value.
std::optional<RunPhase> g_phase;
Clock::time_point g_phase_start;

// The text without the blanks at its end.
std::string_view TrimEnd(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "   Expected: value" (no blank at the end when the value is empty).
void WriteValueLine(int16_t level, int16_t label, const std::string& value) {
  // Trimming comes after joining, so blanks at the end of the label go when the value is empty,
  // and so do blanks at the end of the value itself.
  const std::string line = std::string(msgfile::GetMessage(label)) + value;
  LogPrint(level, "%s\n", TrimEnd(line));
}

// A difference recorded while the backup or restore itself runs is counted in the column of the
// check that follows it.
int PhaseColumn(RunPhase phase) {
  switch (phase) {
    case RunPhase::kAfterBackup:
    case RunPhase::kBackup:
      return 1;
    case RunPhase::kAfterRestore:
    case RunPhase::kRestore:
      return 2;
    default:
      return 0;
  }
}

// The row "    label ... n1 n2 n3" of the kinds table.
void WriteCountRow(const char* label, const std::array<uint32_t, 3>& n) {
  // The widths must match the heading line in WriteRunSummary: 4 + 32 here and 2 + 34 there both
  // put the first number column after 36 characters.
  ReportPrint("    %-32s%9u%14u%15u\n", label, n[0], n[1], n[2]);
}

// A kind no check of this run looked for: dashes, not zeros, so the block
// never reads as "compared, nothing found".
void WriteUncheckedRow(const char* label) {
  ReportPrint("    %-32s%9s%14s%15s\n", label, "-", "-", "-");
}

// The checks that can find a difference of kind k; 0 for the kinds every
// check finds (a missing item, an entry the target cannot name).
uint32_t ChecksFinding(int k) {
  switch (static_cast<DifferenceKind>(k)) {
    case DifferenceKind::kContent:
      return kCheckedContents | kCheckedSparseContent;
    case DifferenceKind::kSize:
      // Any one of these bits is enough: a run that noted only kCheckedContents still shows
      // numbers, not dashes, in the size row.
      return kCheckedSizes | kCheckedContents | kCheckedSparseContent;
    case DifferenceKind::kAttributes:
      return kCheckedAttributes;
    case DifferenceKind::kDates:
      return kCheckedDates | kCheckedCreationDates;
    case DifferenceKind::kSparse:
      return kCheckedHoles;
    case DifferenceKind::kRights:
      return kCheckedRights;
    case DifferenceKind::kSpaceLimit:
      return kCheckedSpaceLimits;
    case DifferenceKind::kDataSetField:
      return kCheckedDataSets;
    case DifferenceKind::kHeldOpen:
      return kCheckedHeldOpen;
    default:
      return 0;
  }
}

// The label message of kind k in the kinds table.
int16_t KindLabel(int k) {
  // Kinds 0 to 9 take messages 410 to 419. Kind 10 would land on 420, the label of the first
  // phase, so it takes 702 instead.
  return k < kMsgFirstPhase - kMsgFirstKind ? static_cast<int16_t>(kMsgFirstKind + k)
                                            : kMsgUnnamedKind;
}

}  // namespace

const char* DifferenceKindId(DifferenceKind kind) {
  // The order must follow the enum, since the kind is the index. A kind added without its text
  // here would leave a null pointer in the array.
  static const char* const kIds[kDifferenceKindCount] = {
      "missing", "content", "size",   "attributes",     "dates",
      "sparse",  "rights",  "space_limit", "data_set_field", "held_open", "unnamed"};
  const auto i = static_cast<size_t>(kind);
  return i < kDifferenceKindCount ? kIds[i] : "";
}

const char* RunPhaseId(RunPhase phase) {
  static const char* const kIds[kRunPhaseCount] = {"build", "backup", "check_after_backup",
                                                   "restore", "check_after_restore"};
  const auto i = static_cast<size_t>(phase);
  return i < kRunPhaseCount ? kIds[i] : "";
}

void BeginRunRecord() {
  g_record = RunRecord{};
  // A phase still running is dropped, not timed; otherwise the next EndRunPhase would add its time
  // to the fresh record.
  g_phase.reset();
}

void EndRunPhase() {
  if (!g_phase) return;
  const auto i = static_cast<size_t>(*g_phase);
  // Time is added, not set, so a phase entered twice in one run shows the sum of both stretches.
  g_record.phase_seconds[i] += std::chrono::duration<double>(Clock::now() - g_phase_start).count();
  g_record.phase_ran[i] = true;
  g_phase.reset();
}

void BeginRunPhase(RunPhase phase) {
  // This has to come first: it reads g_phase and g_phase_start, which the next two lines
  // overwrite.
  EndRunPhase();
  g_phase = phase;
  g_phase_start = Clock::now();
}

RunPhase CurrentRunPhase() { return g_phase.value_or(RunPhase::kBuild); }

void SetRecordedDefinitionFile(std::string_view path) { g_record.definition_file = path; }

void NoteChecked(uint32_t items) { g_record.checked |= items; }

void NoteItem() { ++g_record.items; }

void NoteRunEnding(std::string_view id, std::string_view closing_line) {
  while (!closing_line.empty() && closing_line.back() == '\n') closing_line.remove_suffix(1);
  g_record.ending = id;
  g_record.closing_line = closing_line;
}

void NoteSkipped(uint32_t item, std::string_view why) {
  // One bit already noted is enough to end the call, so a check repeated for many items gives one
  // reason and one log line.
  if ((g_record.skipped & item) != 0) return;
  g_record.skipped |= item;
  g_record.skip_reasons.emplace_back(TrimEnd(why));
  LogPrint(1, "%s", why);
}

const RunRecord& CurrentRunRecord() { return g_record; }

namespace {
// Kept outside the record, so BeginRunRecord leaves the installed test in place from run to run.
bool (*g_unreadable_target)() = nullptr;

// False for a difference the target's state makes void (see
// SetUnreadableTargetTest); the record notes that the check was cut short.
bool DifferenceStands() {
  // Once cut short, the record refuses every later difference without asking the test again, until
  // BeginRunRecord clears the flag.
  if (g_record.cut_short) return false;
  if (g_unreadable_target == nullptr || !g_unreadable_target()) return true;
  g_record.cut_short = true;
  return false;
}

void KeepDifference(Difference d) {
  // Replaces whatever phase the caller filled in. The count and the list change together here, so
  // the counts add up to the length of the list.
  d.phase = CurrentRunPhase();
  ++g_record.counts[static_cast<size_t>(d.kind)];
  g_record.differences.push_back(std::move(d));
}
}  // namespace

void SetUnreadableTargetTest(bool (*unreadable)()) { g_unreadable_target = unreadable; }

void RecordDifference(Difference d) {
  if (DifferenceStands()) KeepDifference(std::move(d));
}

void ReportDifferenceArgs(Difference d, int16_t level, std::string_view format,
                          std::span<const kxfmt::Arg> args) {
  // Asked before anything is written, so a refused difference leaves no headline in the log
  // without an entry in the record.
  if (!DifferenceStands()) return;
  const std::string headline = kxfmt::FormatArgs(format, args);
  // The finished headline goes in as an argument, so a percent sign in a path is not read as a
  // format. No line break is added; the format has to bring its own.
  LogPrint(level, "%s", headline);
  // One value is enough for both lines: a missing file with an expected value still gets its
  // "Found" line, with nothing after the label.
  if (!d.expected.empty() || !d.found.empty()) {
    WriteValueLine(level, kMsgExpected, d.expected);
    WriteValueLine(level, kMsgFound, d.found);
  }
  // Moved last, because the lines above still read the strings of d.
  KeepDifference(std::move(d));
}

std::string CheckedItemsText(uint32_t items, size_t width) {
  std::string text;
  size_t column = 0;
  for (int i = 0; i < kCheckedItemCount; ++i) {
    if ((items & (1u << i)) == 0) continue;
    const std::string word = msgfile::GetMessage(static_cast<int16_t>(kMsgFirstChecked + i));
    if (!text.empty()) {
      text += ',';
      ++column;
      // The comma is already in column, and the 1 is the blank to come. With width 20, "contents,"
      // fills 9 and "sizes" ends at 15; after its comma, 16 + 1 + 10 for "attributes" passes 20,
      // so that word starts a new line at column 0.
      if (column + 1 + word.size() > width) {
        text += '\n';
        column = 0;
      } else {
        text += ' ';
        ++column;
      }
    }
    text += word;
    column += word.size();
  }
  return text.empty() ? std::string(msgfile::GetMessage(kMsgNothing)) : text;
}

void WriteRunSummary() {
  const RunRecord& r = g_record;
  ReportPrint("\n%s\n", msgfile::GetMessage(kMsgSummary));
  // The column headings are copied: each fetched text lasts until the next.
  const std::string kinds = msgfile::GetMessage(kMsgKindsHeading);
  const std::string c1 = msgfile::GetMessage(kMsgColumnNewTree);
  const std::string c2 = msgfile::GetMessage(kMsgColumnAfterBackup);
  const std::string c3 = msgfile::GetMessage(kMsgColumnAfterRestore);
  ReportPrint("  %-34s%9s%14s%15s\n", kinds, c1, c2, c3);
  // Counted again from the list, because the record's own counts are not split by phase.
  std::array<std::array<uint32_t, 3>, kDifferenceKindCount> by_column{};
  std::array<uint32_t, 3> total{};
  for (const Difference& d : r.differences) {
    const int column = PhaseColumn(d.phase);
    ++by_column[static_cast<size_t>(d.kind)][column];
    ++total[column];
  }
  bool any_unchecked = false;
  for (int k = 0; k < kDifferenceKindCount; ++k) {
    const std::string label = msgfile::GetMessage(KindLabel(k));
    const uint32_t finders = ChecksFinding(k);
    // Dashes need a kind that depends on a check, none of its checks noted, and no difference
    // kept, so a recorded difference is never hidden. With checked = 0x1, sizes (mask 0x13) show
    // numbers and dates (mask 0x108) show dashes.
    if (finders != 0 && (r.checked & finders) == 0 && r.counts[k] == 0) {
      WriteUncheckedRow(label.c_str());
      any_unchecked = true;
    } else {
      WriteCountRow(label.c_str(), by_column[k]);
    }
  }
  const std::string all = msgfile::GetMessage(kMsgAllKinds);
  WriteCountRow(all.c_str(), total);
  if (any_unchecked) ReportPrint("  %s\n", msgfile::GetMessage(kMsgDashes));
  if (r.skipped != 0) {
    const std::string not_checked = msgfile::GetMessage(kMsgNotChecked);
    ReportPrint("  %s %s\n", not_checked, CheckedItemsText(r.skipped, 200));
  }
  ReportPrint("  %s\n", msgfile::GetMessage(kMsgPhaseTimes));
  for (int p = 0; p < kRunPhaseCount; ++p) {
    // EndRunPhase sets this flag, so a phase still running is left out unless an earlier stretch
    // of it has ended, and then only that time shows.
    if (!r.phase_ran[p]) continue;
    // Adding 0.5 rounds to the nearest millisecond: 75.2504 s gives 75250, printed as 75.250. The
    // zero padding keeps 5007 ms from reading as 5.7.
    const auto ms = static_cast<uint64_t>(r.phase_seconds[p] * 1000.0 + 0.5);
    const std::string label = msgfile::GetMessage(static_cast<int16_t>(kMsgFirstPhase + p));
    ReportPrint("    %-40s%6lu.%03lu s\n", label, ms / 1000, ms % 1000);
  }
}

}  // namespace runlog
