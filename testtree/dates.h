// Modification dates and times of the test tree: the date and time each file
// is given when it is made, the date token of file entries, and the check of
// file and directory dates. The test run driver sets the directory date mode.
//
// A file entry may name its date and time among its attribute keywords:
//   DATE=YYYY-MM-DD   (1980 to 2107, the range of a DOS date)
//   TIME=HH:MM:SS     (seconds even: DOS keeps them in steps of two)
// A file entry without them gets a date and time of its own made from its
// line number: spread over the whole DOS range of years, never between
// 01:00 and 03:59 (where a clock change could make a local time that does
// not exist), seconds even. A directory cannot be given a date through DOS:
// its date is recorded as the tree shows it once built, and checked against
// that record afterwards.
#ifndef KX_TESTTREE_DATES_H_
#define KX_TESTTREE_DATES_H_

#include <cstdint>

#include "testtree/entry.h"

namespace testtree {

// True when `token` is a DATE= or TIME= token; its value goes into `entry`.
// A token of that form with a bad value is fatal (message 446, with `line`)
// and still counts as read.
bool ReadDateToken(const char* token, TreeEntry& entry, uint32_t line);

// The packed DOS date and time that the file of `entry` (at definition file
// line `line`) is given.
void EntryDateTime(const TreeEntry& entry, uint32_t line, uint16_t* date, uint16_t* time);

// Gives the file of `entry` its date and time through a DOS handle: one
// opened for it, or `handle` when it is an open handle of the file (left
// open). 1 done, 0 failed.
int SetEntryDateTime(const TreeEntry& entry, uint32_t line, int handle = -1);

// How the check treats a directory's date: record it (the tree was just
// built), or compare it with the record (a directory not yet recorded is
// recorded).
enum class DirectoryDates { kRecord, kCompare };
void SetDirectoryDateMode(DirectoryDates mode);
// Forgets every recorded directory date (the start of a run), or that of
// one directory (the create step makes it anew).
void ForgetDirectoryDates();
void ForgetDirectoryDate(const char* path);

// Checks the date and time of the file or directory of `entry` (line `line`),
// reporting a difference (kind dates, level 2, message 447). 1 same, 0 not.
// A file the entry's head found (found_kind 0) is checked by the date and
// time that search showed; anything else is searched for now.
int CheckEntryDateTime(const TreeEntry& entry, uint32_t line, bool directory);

}  // namespace testtree

#endif  // KX_TESTTREE_DATES_H_
