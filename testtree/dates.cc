// Dates and times of the test tree.
#include "testtree/dates.h"

#include <cstring>
#include <map>
#include <string>

#include "dos/dos.h"
#include "runlog/differences.h"
#include "testtree/keywords.h"
#include "testtree/report.h"
#include "testtree/values.h"

namespace testtree {

namespace {

using namespace tree_msg;

constexpr char kDatePrefix[] = "DATE=";
constexpr char kTimePrefix[] = "TIME=";

// Until SetDirectoryDateMode is called the mode is compare, in which a directory without a record
// is recorded rather than failed.
DirectoryDates g_mode = DirectoryDates::kCompare;
// The key is the path text as given, so ForgetDirectoryDate removes a record only when it gets the
// same spelling the check used.
std::map<std::string, uint32_t> g_directory_dates;  // path -> date << 16 | time

// The digits of `text` from `at`, `n` of them; -1 when one is not a digit.
int Digits(const char* text, size_t at, size_t n) {
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "YYYY-MM-DD" as a packed DOS date; 0 when it is not one (a day the month
// does not have included).
uint16_t ParseDate(const char* v) {
  // The length is tested first, so that the fixed positions read from here on lie inside the
  // string.
  if (std::strlen(v) != 10 || v[4] != '-' || v[7] != '-') return 0;
  const int year = Digits(v, 0, 4);
  const int month = Digits(v, 5, 2);
  const int day = Digits(v, 8, 2);
  // A part that is not a number comes back as -1 and fails its lower bound here. Month and day are
  // at least 1, so a valid date never packs to 0.
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1) return 0;
  constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // The table gives February 29 days, so the leap test has to refuse the 29th in other years:
  // 2000-02-29 passes, 2100-02-29 does not.
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return 0;
  // Seven bits of year, four of month, five of day: 2024-02-29 packs 44, 2 and 29 into 0x585D.
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// "HH:MM:SS" (seconds even) as a packed DOS time; -1 when it is not one.
int ParseTime(const char* v) {
  // Midnight packs to 0, so a bad time needs -1 as its answer.
  if (std::strlen(v) != 8 || v[2] != ':' || v[5] != ':') return -1;
  const int hour = Digits(v, 0, 2);
  const int minute = Digits(v, 3, 2);
  const int second = Digits(v, 6, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 58 ||
      second % 2 != 0) {
    return -1;
  }
  return (hour << 11) | (minute << 5) | (second / 2);
}

bool HasPrefix(const char* token, const char* prefix) {
  return std::strncmp(token, prefix, std::strlen(prefix)) == 0;
}

// The date and time of a file or directory as a search shows them.
bool FoundDateTime(const char* path, bool directory, uint16_t* date, uint16_t* time) {
  dos::FindData found;
  const uint8_t mask = dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem |
                       dos::kAttrArchive | (directory ? dos::kAttrDirectory : 0);
  // When nothing is found, date and time keep what the caller had in them.
  if (dos::FindFirst(path, mask, &found) != dos::kOk) return false;
  *date = found.date;
  *time = found.time;
  return true;
}

}  // namespace

bool ReadDateToken(const char* token, TreeEntry& entry, uint32_t line) {
  if (HasPrefix(token, kDatePrefix)) {
    const uint16_t date = ParseDate(token + std::strlen(kDatePrefix));
    // True is returned for a bad value too, so that the caller does not report the token again as
    // an unknown keyword. The caller must ask DefinitionFault() to notice it.
    if (date == 0) {
      ReportDefinitionFault(kBadDateToken, line, token);
      return true;
    }
    entry.dos_date = date;
    entry.dated = true;
    return true;
  }
  if (HasPrefix(token, kTimePrefix)) {
    const int time = ParseTime(token + std::strlen(kTimePrefix));
    if (time < 0) {
      ReportDefinitionFault(kBadDateToken, line, token);
      return true;
    }
    entry.dos_time = static_cast<uint16_t>(time);
    entry.timed = true;
    return true;
  }
  return false;
}

void EntryDateTime(const TreeEntry& entry, uint32_t line, uint16_t* date, uint16_t* time) {
  const uint32_t year = (line * 37) % 128;  // years since 1980
  const uint32_t month = 1 + (line * 5) % 12;
  // Staying within 1 to 28 makes the day valid in any month.
  const uint32_t day = 1 + (line * 11) % 28;
  const uint32_t hour = 4 + (line * 7) % 20;
  const uint32_t minute = (line * 13) % 60;
  const uint32_t two_seconds = (line * 17) % 30;
  *date = entry.dated ? entry.dos_date : static_cast<uint16_t>((year << 9) | (month << 5) | day);
  *time = entry.timed ? entry.dos_time
                      : static_cast<uint16_t>((hour << 11) | (minute << 5) | two_seconds);
}

int SetEntryDateTime(const TreeEntry& entry, uint32_t line, int handle) {
  uint16_t date = 0;
  uint16_t time = 0;
  EntryDateTime(entry, line, &date, &time);
  if (handle >= 0) return dos::SetFileDateTime(handle, date, time) == dos::kOk ? 1 : 0;
  if (dos::Open(entry.path, dos::kAccessRead | dos::kShareDenyNone, &handle) != dos::kOk) return 0;
  const bool set = dos::SetFileDateTime(handle, date, time) == dos::kOk;
  // Closed in a statement of its own, so that the handle is released even when setting the date
  // failed.
  const bool closed = dos::Close(handle) == dos::kOk;
  return set && closed ? 1 : 0;
}

void SetDirectoryDateMode(DirectoryDates mode) { g_mode = mode; }

void ForgetDirectoryDates() { g_directory_dates.clear(); }

void ForgetDirectoryDate(const char* path) { g_directory_dates.erase(path); }

int CheckEntryDateTime(const TreeEntry& entry, uint32_t line, bool directory) {
  uint16_t date = entry.found_date;
  uint16_t time = entry.found_time;
  // A directory is searched for anew each time. A file is searched for only when its head did not
  // find it, as when the search was left to the create.
  if ((directory || entry.found_kind != 0) && !FoundDateTime(entry.path, directory, &date, &time))
    return 1;  // reported as missing
  const uint32_t found = uint32_t{date} << 16 | time;
  uint32_t expected = 0;
  if (directory) {
    const auto recorded = g_directory_dates.find(entry.path);
    // Recording replaces an older record. Both cases return before NoteChecked, since nothing has
    // been compared yet.
    if (g_mode == DirectoryDates::kRecord || recorded == g_directory_dates.end()) {
      g_directory_dates[entry.path] = found;
      return 1;
    }
    expected = recorded->second;
  } else {
    uint16_t want_date = 0;
    uint16_t want_time = 0;
    EntryDateTime(entry, line, &want_date, &want_time);
    expected = uint32_t{want_date} << 16 | want_time;
  }
  runlog::NoteChecked(runlog::kCheckedDates);
  if (found == expected) return 1;
  runlog::Difference d;
  d.kind = runlog::DifferenceKind::kDates;
  d.path = entry.path;
  d.field = "modification date and time";
  d.expected = DosDateTimeText(static_cast<uint16_t>(expected >> 16),
                               static_cast<uint16_t>(expected));
  d.found = DosDateTimeText(date, time);
  d.line = line;
  runlog::ReportDifference(std::move(d), 2, msgfile::GetMessage(kModifiedDiffers), line,
                           entry.path);
  return 0;
}

}  // namespace testtree
