// The run record: what one test run checked, every difference it found, and
// how long each phase took. Every check that finds a difference — the test
// tree checks on a local drive and on a file server, the held-open files, the
// data set comparison — reports it through ReportDifference, which writes its
// lines to the run log and keeps it here; the summary block after the verdict
// and the machine-read reports are made from the record, never from the log
// text.
//
// For readers of the record (reports in other formats):
//
//   const RunRecord& r = CurrentRunRecord();
//   for (const Difference& d : r.differences)
//     d.kind   DifferenceKindId(d.kind): "missing", "content", "size",
//              "attributes", "dates", "sparse", "rights", "space_limit",
//              "data_set_field", "held_open", "unnamed"
//     d.phase  RunPhaseId(d.phase): the check that found it, "build",
//              "check_after_backup" or "check_after_restore"
//     d.path   the item's DOS path ("\K1\DIR1\A.DAT"; on a server the path
//              below the volume), or the data set's name
//     d.field  what differs, in words ("modification date and time",
//              "attributes", a data set field name); never empty
//     d.expected, d.found   the value created and the value found, as the
//              log shows them (either may be empty when there is no value,
//              say for a missing file: found is empty)
//     d.line   the line of the test definition file (r.definition_file) that
//              made the item; 0 when no line applies
//   r.counts[k]            differences of kind k (the index of the kind)
//   r.phase_seconds[p]     wall time of phase p; r.phase_ran[p] whether it ran
//   r.checked, r.skipped   CheckedItem bits: what was compared, and what the
//              run could not compare on this target (r.skip_reasons says why)
//   r.items                how many items the steps went through so far (a
//              step's count is the difference before and after it)
//
// The record lives from BeginRunRecord (the start of a run) to the next one,
// so it can be read after the run log is closed.
#ifndef KX_RUNLOG_DIFFERENCES_H_
#define KX_RUNLOG_DIFFERENCES_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgfile/format.h"

namespace runlog {

enum class DifferenceKind : uint8_t {
  kMissing,       // an item is not there
  kContent,       // a file's bytes differ (a sparse file's data or hole bytes)
  kSize,          // a file's length or size header differs
  kAttributes,    // DOS or server attribute word
  kDates,         // a date or time: modification, or a server's creation date
  kSparse,        // a sparse file lost its hole (restored fully allocated)
  kRights,        // inherited rights mask
  kSpaceLimit,    // a directory's space limit
  kDataSetField,  // a field of a data set
  kHeldOpen,      // a file held open during the backup or restore was replaced
  kUnnamed,       // an entry whose host name no DOS name can be (the target cannot name it)
};
constexpr int kDifferenceKindCount = 11;

// Stable identifiers for machine-read reports (see the header comment).
const char* DifferenceKindId(DifferenceKind kind);

// The phases of a run, in order. The checks run in kBuild (the new tree),
// kAfterBackup and kAfterRestore; kBackup and kRestore are the operator's.
enum class RunPhase : uint8_t { kBuild, kBackup, kAfterBackup, kRestore, kAfterRestore };
constexpr int kRunPhaseCount = 5;

// "build", "backup", "check_after_backup", "restore", "check_after_restore".
const char* RunPhaseId(RunPhase phase);

struct Difference {
  DifferenceKind kind = DifferenceKind::kContent;
  RunPhase phase = RunPhase::kBuild;  // set by ReportDifference
  std::string path;
  std::string field;
  std::string expected;
  std::string found;
  uint32_t line = 0;
};

// What a run compares: bits of RunRecord::checked and RunRecord::skipped.
enum CheckedItem : uint32_t {
  kCheckedContents = 0x1,        // bytes of the test files
  kCheckedSizes = 0x2,           // lengths and size headers
  kCheckedAttributes = 0x4,      // attribute words
  kCheckedDates = 0x8,           // modification dates and times
  kCheckedSparseContent = 0x10,  // the bytes of sparse files, holes included
  kCheckedHoles = 0x20,          // that sparse files kept their holes
  kCheckedRights = 0x40,         // inherited rights masks
  kCheckedSpaceLimits = 0x80,    // directory space limits
  kCheckedCreationDates = 0x100, // a server's creation dates and times
  kCheckedDataSets = 0x200,      // data sets against their masters
  kCheckedHeldOpen = 0x400,      // files held open while the product ran
};
constexpr int kCheckedItemCount = 11;

struct RunRecord {
  std::string definition_file;  // full path of the test definition file
  std::vector<Difference> differences;
  std::array<uint32_t, kDifferenceKindCount> counts{};
  std::array<double, kRunPhaseCount> phase_seconds{};
  std::array<bool, kRunPhaseCount> phase_ran{};
  uint32_t checked = 0;
  uint32_t skipped = 0;
  // Items a step went through: entries of the definition file created or
  // checked, data sets restored or compared.
  uint32_t items = 0;
  std::vector<std::string> skip_reasons;  // one text per skipped check, as logged
  // True once a difference was refused because the target could not be read
  // at all (see SetUnreadableTargetTest): the check in progress stops there,
  // and what it had not compared is not counted as differing.
  bool cut_short = false;
  // How the run ended: the id of its closing line ("passed", "failed",
  // "interrupted", ...; docs/report.md lists them) and the line itself,
  // without its line break. Empty while the run goes on or when it never
  // started.
  std::string ending;
  std::string closing_line;
};

// Starts a fresh record (no phase running).
void BeginRunRecord();
// Ends the phase running (its time is added) and starts `phase`.
void BeginRunPhase(RunPhase phase);
// Ends the phase running, if any.
void EndRunPhase();
// The phase running, or kBuild when none is.
RunPhase CurrentRunPhase();

void SetRecordedDefinitionFile(std::string_view path);

// Marks checks as carried out in this run.
void NoteChecked(uint32_t items);
// Counts one item (an entry of the definition file, a data set) that a step
// created or checked.
void NoteItem();
// Marks a check as not carried out; `why` (a whole line, ending in "\n") is
// logged at level 1 the first time the item is skipped in the run.
void NoteSkipped(uint32_t item, std::string_view why);
// Keeps how the run ended (see RunRecord::ending).
void NoteRunEnding(std::string_view id, std::string_view closing_line);

const RunRecord& CurrentRunRecord();

// Reports a difference: the headline (formatted from `format` and `args`) at
// `level`, then, when the difference states them, "   Expected: <expected>"
// and "   Found:    <found>" lines (message 305 and 306), and keeps it in the
// record under the phase running.
void ReportDifferenceArgs(Difference d, int16_t level, std::string_view format,
                          std::span<const kxfmt::Arg> args);
template <typename... A>
void ReportDifference(Difference d, int16_t level, std::string_view format, const A&... a) {
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  ReportDifferenceArgs(std::move(d), level, format,
                       std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

// A test asked before a difference is logged and kept: true when the target
// cannot be read at all any more (its file server connection broke), so what
// was "found" was never compared. Such a difference is neither logged nor
// kept, and the record's cut_short turns true. nullptr (the default): every
// difference stands.
void SetUnreadableTargetTest(bool (*unreadable)());

// Keeps a difference in the record without writing anything (for checks that
// write their own evidence, such as the data set comparison's hex dumps).
void RecordDifference(Difference d);

// The checked items of the record as words ("contents, sizes, attributes,
// ..."), in the order of CheckedItem, joined by ", ", with a line break
// instead of a blank before a word that would pass column `width`; "nothing"
// (message) when none.
std::string CheckedItemsText(uint32_t items, size_t width);

// Writes the summary block to the run log (ReportPrint): the differences by
// kind and by check, the checks skipped, and the time of each phase that ran.
void WriteRunSummary();

}  // namespace runlog

#endif  // KX_RUNLOG_DIFFERENCES_H_
