// The output path of a run: the file slot table of text streams (the test
// definition file and the run log live there), the run log with its header and
// trailer, and the log lines, which the operator (runlog/operator.h) watches.
#ifndef KX_RUNLOG_RUNLOG_H_
#define KX_RUNLOG_RUNLOG_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dos/stream.h"
#include "msgfile/format.h"

namespace runlog {

// ---- File slot table: ten text streams, 0 to 9.
constexpr int kFileSlotCount = 10;
struct FileSlot {
  dos::Stream* stream = nullptr;  // nullptr = free
  char name[15] = {};             // the name asked for (OpenDefinitionFile)
  uint32_t line = 0;              // current line of a stream being read
  char path[160] = {};            // the DOS path it was opened from, drive included
};
FileSlot* GetFileSlot(int slot);  // nullptr outside 0..9

// Opens a text file for reading (text mode) into the lowest free slot: the
// name as given, else each directory of the DOS PATH from the left (a "\"
// added unless the directory ends in one; empty entries and paths over 143
// characters skipped), else the program's directory (the load directory of
// the message files). The slot keeps `name` (cut to 14 characters) and line
// 1. When the file is found nowhere, or no slot is free, shows the operator's
// fatal error box with message 55 and the name (does not return while the
// screen runs).
int OpenDefinitionFile(const char* name);
// Closes a slot's stream and frees the slot; nothing for a free slot or a
// number outside 0..9. Closing the run log's slot this way ends the run log
// without a trailer.
void CloseFileSlot(int slot);

// Creates the run log (text mode) with its three header lines, then the
// lines of SetRunLogHeader; returns the slot, or -1 (no message) when it
// cannot be created, with *error (when given) set to the DOS error. A run
// log of that name kept from the run before is
// renamed first to the same name with the extension .BAK (one generation: an
// older .BAK is deleted).
//
// The run log is written through: every text written to it (the header,
// LogPrint, ReportPrint, the trailer) is handed to its file before the call
// returns, so a program killed at any point leaves every line written so
// far. The first write that fails (a full disk, a lost server) shows the
// operator's error box with message 710 naming the log and the reason
// (WriteFailureReason) at once, and the log takes nothing more;
// RunLogWriteError then tells the run that it could not be recorded.
// A failure that SetRunLogFailureHold's test holds back shows no box there.
int OpenRunLog(const char* name, uint16_t* error = nullptr);
// A test asked at the first failed write of a run log, with its DOS error:
// true holds box 710 back, for a failure whose cause the caller tells the
// operator itself (a file server connection that broke). A held failure is
// shown later by ShowHeldRunLogFailure, or folded into the caller's own box
// by FoldRunLogFailure. nullptr (the default): nothing is held.
void SetRunLogFailureHold(bool (*holds)(uint16_t dos_error));
// Shows box 710 of a failure held back and neither shown nor folded yet
// (once); nothing otherwise.
void ShowHeldRunLogFailure();
// The caller's own box tells of the run log's failure, held or still to
// come: box 710 is not shown for it, until the next OpenRunLog.
void FoldRunLogFailure();
// The DOS error of the first failed write to the run log opened last (0:
// none). Kept after the log is closed, until the next OpenRunLog.
uint16_t RunLogWriteError();
// Writes out and commits everything the run log holds (DOS commit: the
// drive holds it whole, a server included); a failure counts as a failed
// write. The screen does this before every wait for a key.
void CommitRunLog();
// The reason a file could not be written, from its DOS error, as a text for
// the operator (messages 471 to 475).
std::string WriteFailureReason(uint16_t dos_error);
// Header lines the next run logs carry after their start line (each line
// ending in "\n"; empty: none).
void SetRunLogHeader(std::string_view lines);
// The name of the kept run log of `name` ("KELVADEX.LOG" -> "KELVADEX.BAK").
std::string KeptRunLogName(const char* name);
// Writes the trailer line and closes the run log; nothing when none is open.
// A failure to close it counts as a failed write.
void CloseRunLog();
// Closes the run log (with trailer) and every other open slot (fatal-exit hook).
void CloseAllFileSlots();

// Formats (at most 511 characters), echoes to the operator (Operator::Echo)
// and, when level <= the log detail level, appends to the run log and hands
// the text to the operator's log sink. The run log never holds blanks at the
// end of a line. Levels: 0 headline, 1
// result, 2 error or difference, 3 detail, 9 screen only.
void LogPrintArgs(int16_t level, std::string_view format, std::span<const kxfmt::Arg> args);
template <typename... A>
void LogPrint(int16_t level, std::string_view format, const A&... a) {
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  LogPrintArgs(level, format, std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

// True for a text that begins a line of its own: one that starts with
// neither a line end nor a blank and is not made of dots only (progress
// dots and indented continuations carry on the line they follow). Such a
// text after a line that holds text but has not ended starts a new line, in
// the run log and in the log window, so two reports never share a line.
bool StartsOwnLine(std::string_view text);

// Formats and appends to the run log (and the operator's log sink) only.
void ReportPrintArgs(std::string_view format, std::span<const kxfmt::Arg> args);
template <typename... A>
void ReportPrint(std::string_view format, const A&... a) {
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  ReportPrintArgs(format, std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

// "March 5, 1995  9:07" of the DOS date and time now; a static text of 48
// bytes overwritten by each call.
const char* FormatDateTime();
// The same text for a given date and time (month 1..12; another month gives
// no month text), into `text` of `size` bytes.
void FormatDateTimeInto(char* text, size_t size, int year, int month, int day, int hour,
                        int minute);

}  // namespace runlog

#endif  // KX_RUNLOG_RUNLOG_H_
