// File slot table, test definition file look-up, the run log file with its
// header and trailer, and the formatting of log and report lines.
#include "runlog/runlog.h"

#include <cstring>
#include <string>

#include "dos/dos.h"
#include "msgfile/msgfile.h"
#include "runlog/operator.h"
#include "runlog/settings.h"

namespace runlog {

namespace {

// Message numbers of the run log's texts.
constexpr int16_t kMsgDefinitionFileNotFound = 55;
constexpr int16_t kMsgHeaderProduct = 108;
constexpr int16_t kMsgHeaderSystem = 109;
constexpr int16_t kMsgHeaderStart = 110;
constexpr int16_t kMsgTrailerEnd = 111;
constexpr int16_t kMsgRunLogWriteFailed = 710;
constexpr int16_t kMsgReasonReadOnly = 471;
constexpr int16_t kMsgReasonPermission = 472;
constexpr int16_t kMsgReasonDiskFull = 473;
constexpr int16_t kMsgReasonDosError = 474;
constexpr int16_t kMsgReasonInUse = 475;

// Longest DOS path a PATH directory may form together with the file name.
constexpr size_t kMaxDosPath = 143;

// One formatted text: at most 511 characters and the NUL.
constexpr size_t kTextBufferSize = 512;

FileSlot g_slots[kFileSlotCount];
int16_t g_log_slot = -1;
char g_text[kTextBufferSize];

// The run log's file name as opened, and the DOS error of its first failed
// write (0: none since it was opened).
std::string g_log_name;
uint16_t g_log_failure = 0;

// How the operator learns of the run log's failure: box 710 at once, held
// back (shown later, at most once) or folded into the caller's box.
enum class FailureTelling { kAtOnce, kHeld, kShown, kFolded };
FailureTelling g_failure_telling = FailureTelling::kAtOnce;
bool (*g_failure_hold)(uint16_t) = nullptr;

void ShowRunLogFailure() {
  g_failure_telling = FailureTelling::kShown;
  OperatorErrorBox(kMsgRunLogWriteFailed, 2, g_log_name, WriteFailureReason(g_log_failure));
}

int FreeSlot() {
  for (int i = 0; i < kFileSlotCount; ++i) {
    if (g_slots[i].stream == nullptr) return i;
  }
  return -1;
}

void FillSlot(int slot, dos::Stream* stream) {
  g_slots[slot].stream = stream;
  g_slots[slot].line = 1;
  g_slots[slot].name[0] = '\0';
}

dos::Stream* RunLogStream() {
  if (g_log_slot < 0 || g_log_slot >= kFileSlotCount) return nullptr;
  return g_slots[g_log_slot].stream;
}

// The run log's line discipline: blanks before a line end are never
// written, and a text that starts a line of its own (StartsOwnLine) after a
// line that holds text but has not ended gets a line end first.
struct LogLine {
  bool has_text = false;   // a character other than a blank since the line began
  size_t pending_blanks = 0;  // blanks not yet written
};
LogLine g_log_line;

// A write to the run log failed: the log takes no more lines (a log with a
// gap would read as a whole one), and the operator is told at once.
void RunLogFailed(uint16_t error) {
  if (g_log_failure != 0) return;
  g_log_failure = error != dos::kOk ? error : dos::kGeneralFailure;
  if (g_failure_telling == FailureTelling::kFolded) return;
  if (g_failure_hold != nullptr && g_failure_hold(g_log_failure)) {
    g_failure_telling = FailureTelling::kHeld;
    return;
  }
  ShowRunLogFailure();
}

// Writes `n` bytes to the run log and hands them on to the file at once
// (written through: a line is in the file when the call returns). Nothing
// after a failed write.
void WriteThrough(const char* data, size_t n) {
  dos::Stream* s = RunLogStream();
  if (s == nullptr || g_log_failure != 0) return;
  const size_t put = dos::StreamWrite(data, n, s);
  const uint16_t error = dos::StreamFlush(s);
  if (put != n || error != dos::kOk) RunLogFailed(error);
}

void WriteRunLog(std::string_view text) {
  dos::Stream* s = RunLogStream();
  if (s == nullptr || g_log_failure != 0) return;
  std::string out;
  out.reserve(text.size() + 1);
  if (g_log_line.has_text && StartsOwnLine(text)) {
    out += '\n';
    g_log_line = LogLine();
  }
  for (const char c : text) {
    if (c == ' ') {
      ++g_log_line.pending_blanks;
    } else if (c == '\n') {
      out += '\n';
      g_log_line = LogLine();
    } else {
      out.append(g_log_line.pending_blanks, ' ');
      out += c;
      g_log_line.pending_blanks = 0;
      g_log_line.has_text = true;
    }
  }
  WriteThrough(out.data(), out.size());
}

// Writes `format` ("%s  %s" with its line breaks) of a message text and a value.
void WriteHeaderLine(int16_t message, const char* value, std::string_view format) {
  const std::string line = kxfmt::Format(format, msgfile::GetMessage(message), value);
  WriteThrough(line.data(), line.size());
}

// The path of the file the last OpenForReading opened.
std::string g_opened_path;

// Opens `path` for reading in text mode.
dos::Stream* OpenForReading(const char* path) {
  dos::Stream* s = dos::OpenStream(path, "rt");
  if (s != nullptr) g_opened_path = path;
  return s;
}

// A DOS path with its drive and from the root ("C:\DIR\NAME").
std::string QualifiedPath(const std::string& path) {
  int drive = 0;
  std::string full;
  if (dos::NormalizePath(path.c_str(), &drive, &full) != dos::kOk) return path;
  return std::string(1, static_cast<char>('A' + drive)) + ":" + full;
}

std::string g_header_lines;

// Tries each directory of PATH, left to right: directory, a "\" unless it
// ends in one, and the name. Empty directories and paths longer than a DOS
// path are skipped.
dos::Stream* OpenAlongPath(const char* name) {
  const char* path = dos::GetEnv("PATH");
  if (path == nullptr) return nullptr;
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t cut = rest.find(';');
    const std::string_view dir = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (dir.empty()) continue;
    std::string candidate(dir);
    if (candidate.back() != '\\') candidate += '\\';
    candidate += name;
    if (candidate.size() > kMaxDosPath) continue;
    if (dos::Stream* s = OpenForReading(candidate.c_str())) return s;
  }
  return nullptr;
}

// The program's own directory (the load directory of the message files).
dos::Stream* OpenBesideProgram(const char* name) {
  const std::string candidate = std::string(msgfile::GetLoadDirectory()) + name;
  if (candidate.size() == std::strlen(name) || candidate.size() > kMaxDosPath) return nullptr;
  return OpenForReading(candidate.c_str());
}

}  // namespace

FileSlot* GetFileSlot(int slot) {
  if (slot < 0 || slot >= kFileSlotCount) return nullptr;
  return &g_slots[slot];
}

int OpenDefinitionFile(const char* name) {
  const int slot = FreeSlot();
  dos::Stream* s = nullptr;
  if (slot >= 0) {
    s = OpenForReading(name);
    if (s == nullptr) s = OpenAlongPath(name);
    if (s == nullptr) s = OpenBesideProgram(name);
  }
  if (s == nullptr) {
    // Severity 1: the fatal-exit hook runs and the program ends here.
    OperatorErrorBox(kMsgDefinitionFileNotFound, 1, name);
    return -1;  // reached only when the screen services are not running
  }
  FillSlot(slot, s);
  std::strncpy(g_slots[slot].name, name, sizeof g_slots[slot].name - 1);
  g_slots[slot].name[sizeof g_slots[slot].name - 1] = '\0';
  kxfmt::FormatInto(g_slots[slot].path, sizeof g_slots[slot].path, "%s",
                    QualifiedPath(g_opened_path));
  return slot;
}

void CloseFileSlot(int slot) {
  FileSlot* f = GetFileSlot(slot);
  if (f == nullptr || f->stream == nullptr) return;
  dos::CloseStream(f->stream);
  *f = FileSlot();
  if (slot == g_log_slot) g_log_slot = -1;
}

std::string KeptRunLogName(const char* name) {
  std::string kept = name;
  const size_t dot = kept.rfind('.');
  const size_t slash = kept.find_last_of("\\:");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) kept.erase(dot);
  return kept + ".BAK";
}

void SetRunLogHeader(std::string_view lines) { g_header_lines = lines; }

int OpenRunLog(const char* name, uint16_t* error) {
  const int slot = FreeSlot();
  if (slot >= 0) {
    uint8_t attributes = 0;
    if (dos::GetAttributes(name, &attributes) == dos::kOk &&
        (attributes & dos::kAttrDirectory) == 0) {
      const std::string kept = KeptRunLogName(name);
      dos::Delete(kept.c_str());
      dos::Rename(name, kept.c_str());
    }
  }
  uint16_t open_error = 0;
  dos::Stream* s = slot >= 0 ? dos::OpenStream(name, "wt", &open_error) : nullptr;
  if (error != nullptr) *error = s != nullptr ? 0 : slot < 0 ? dos::kTooManyOpenFiles : open_error;
  if (s == nullptr) {
    g_log_slot = -1;
    return -1;
  }
  FillSlot(slot, s);
  g_log_slot = static_cast<int16_t>(slot);
  g_log_line = LogLine();
  g_log_name = name;
  g_log_failure = 0;
  g_failure_telling = FailureTelling::kAtOnce;
  WriteHeaderLine(kMsgHeaderProduct, g_settings.product_name, "%s  %s\n");
  WriteHeaderLine(kMsgHeaderSystem, g_settings.os_description, "%s  %s\n");
  WriteHeaderLine(kMsgHeaderStart, FormatDateTime(), "%s  %s\n");
  const std::string rest = g_header_lines + "\n";
  WriteThrough(rest.data(), rest.size());
  return slot;
}

uint16_t RunLogWriteError() { return g_log_failure; }

void SetRunLogFailureHold(bool (*holds)(uint16_t dos_error)) { g_failure_hold = holds; }

void ShowHeldRunLogFailure() {
  if (g_failure_telling == FailureTelling::kHeld) ShowRunLogFailure();
}

void FoldRunLogFailure() { g_failure_telling = FailureTelling::kFolded; }

void CommitRunLog() {
  dos::Stream* s = RunLogStream();
  if (s == nullptr || g_log_failure != 0) return;
  uint16_t error = dos::StreamFlush(s);
  if (error == dos::kOk) error = dos::Commit(dos::StreamHandle(s));
  if (error != dos::kOk) RunLogFailed(error);
}

void CloseRunLog() {
  dos::Stream* s = RunLogStream();
  if (s == nullptr) return;
  WriteHeaderLine(kMsgTrailerEnd, FormatDateTime(), "\n%s  %s");
  const bool written = g_log_failure == 0;
  const uint16_t error = dos::CloseStream(s);
  *GetFileSlot(g_log_slot) = FileSlot();
  g_log_slot = -1;
  if (written && error != dos::kOk) RunLogFailed(error);
}

std::string WriteFailureReason(uint16_t dos_error) {
  switch (dos_error) {
    case dos::kWriteProtected: return msgfile::GetMessage(kMsgReasonReadOnly);
    case dos::kAccessDenied:
    case dos::kNetworkAccessDenied: return msgfile::GetMessage(kMsgReasonPermission);
    case dos::kHandleDiskFull: return msgfile::GetMessage(kMsgReasonDiskFull);
    case dos::kSharingViolation:
    case dos::kLockViolation: return msgfile::GetMessage(kMsgReasonInUse);
    default: return kxfmt::Format(msgfile::GetMessage(kMsgReasonDosError), dos_error);
  }
}

void CloseAllFileSlots() {
  for (int i = 0; i < kFileSlotCount; ++i) {
    if (g_slots[i].stream == nullptr) continue;
    if (i == g_log_slot) {
      CloseRunLog();
    } else {
      CloseFileSlot(i);
    }
  }
}

void LogPrintArgs(int16_t level, std::string_view format, std::span<const kxfmt::Arg> args) {
  const size_t n = kxfmt::FormatIntoArgs(g_text, sizeof g_text, format, args);
  const std::string_view text(g_text, n);
  if (level <= g_settings.log_detail_level) {
    WriteRunLog(text);
    CurrentOperator().LogSink(text);
  }
  CurrentOperator().Echo(level, text);
}

void ReportPrintArgs(std::string_view format, std::span<const kxfmt::Arg> args) {
  const size_t n = kxfmt::FormatIntoArgs(g_text, sizeof g_text, format, args);
  const std::string_view text(g_text, n);
  WriteRunLog(text);
  CurrentOperator().LogSink(text);
}

bool StartsOwnLine(std::string_view text) {
  if (text.empty() || text[0] == '\n' || text[0] == ' ') return false;
  return text.find_first_not_of(".\n") != std::string_view::npos;
}

void FormatDateTimeInto(char* text, size_t size, int year, int month, int day, int hour,
                        int minute) {
  static const char* const kMonths[12] = {"January  ",  "February ", "March ",     "April ",
                                          "May ",       "June ",     "July ",      "August ",
                                          "September ", "October ",  "Novemeber ", "December "};
  const char* month_text = month >= 1 && month <= 12 ? kMonths[month - 1] : "";
  kxfmt::FormatInto(text, size, "%s%d, %d  %d:%02d", month_text, day, year, hour, minute);
}

const char* FormatDateTime() {
  static char text[48];
  const dos::Date d = dos::GetDate();
  const dos::Time t = dos::GetTime();
  FormatDateTimeInto(text, sizeof text, d.year, d.month, d.day, t.hour, t.minute);
  return text;
}

}  // namespace runlog
