// The test run driver: one test run, from the operator's confirmation of the
// category list to the verdict. It asks for the test directory, opens the test
// definition file and the run log, builds and checks the test tree of every
// selected category, hands over to the operator for the backup, checks again,
// empties the tree, hands over for the restore, checks the restored tree,
// removes it (a restored tree that differs is kept when the operator says so:
// question 454, Yes by default) and states the verdict (on screen and in the
// run log).
//
// Also here: the category tables (one per target kind) from which the category
// list is built and through which the driver maps the marked items back to
// category bits.
#ifndef KX_SHELL_RUNDRIVER_H_
#define KX_SHELL_RUNDRIVER_H_

#include <cstdint>
#include <string>

namespace shell {

// Category bits of a selection mask. Within each phase of a run the categories
// are handled in the order 4, 8, 32, 128.
enum CategoryBit : uint16_t {
  kCategoryTestFiles = 4,     // test files (section message 183)
  kCategoryOpenFiles = 8,     // open files (section message 186), server only
  kCategoryDataSets = 32,     // data sets (section message 188), server only
  kCategoryMoreTestFiles = 128,  // test files with their own section (message 69)
};

// One row of a category table: the list item's text (a message number), the
// category bit it stands for and the item's help message. A row whose name
// message is 0 ends a table.
struct CategoryRow {
  int16_t name_message;
  uint16_t bit;
  int16_t help_message;
};

// The tables, each ended by a row {0, 0, 0}:
//   local target:  (27, 4, 21), (339, 128, 340)
//   server target: (27, 4, 21), (339, 128, 340), (28, 8, 22), (31, 32, 32)
extern const CategoryRow kLocalCategoryRows[];
extern const CategoryRow kServerCategoryRows[];

// The category table in use: the table the category list now shown was built
// from. The category list sets it before it runs the list; RunTests reads it.
// nullptr (the start value) counts as an empty table.
void SetCategoryTableInUse(const CategoryRow* rows);
const CategoryRow* CategoryTableInUse();

// The category bit of the category the run in progress (or the last run)
// works on now, 0 before its first step; and the categories of that run.
uint16_t CurrentRunCategory();
uint16_t CurrentRunCategories();
// True from the start of a run's log to its closing line.
bool RunInProgress();

// The action of the category list (RunSelectionList). Only `event` is used:
// 1 means the list was left with Escape (no run). Returns 0 to close the list
// (after a run carried out to its verdict, a run stopped by the operator and a
// run that did not start) and -1 to keep it open (after an aborted run).
int RunTests(int event, void* args);

// Writes the closing line of the run in progress, if any, before the program
// ends through the fatal-exit hook: `reason` 0 the exit key (the test tree
// stays as it is, and the line says where), 1 a fatal error (named by the
// screen's FatalErrorText, or the lost file server connection when that is
// why), 2 the end of the key input. Nothing when no run is in progress or its
// closing line is written.
void EndRunInProgress(int16_t reason);

// Writes the closing line of the run in progress, if any, for a run that the
// program was asked to end (`why`: "interrupted by SIGTERM"), before it ends.
void EndRunInterrupted(const std::string& why);

// The closing line of a batch run whose product command could not be run or
// did not succeed (`what`: "the backup command ended with status 3").
void EndRunProductFailed(const std::string& what);

// Asks for the two-character test directory name, creates "\NAME" in the root
// of the current drive (or, after confirmation, uses the existing directory),
// sets the test root path of the shell settings (root path + NAME, upper-cased)
// and shows it on header line 1. Returns 1 when the test root path is set, 0
// when the operator cancelled with Escape or creating the directory failed.
// A name that is not a valid DOS directory name (fewer than two characters,
// "\", "/", ":", wildcards, other characters DOS refuses in names, "." or "..")
// is refused with message 240 and asked again.
int ChooseTestDirectory();

// True when `name` (exactly two characters) may be used as the test directory
// name: a valid DOS directory name, neither "." nor "..".
bool IsValidTestDirectoryName(const char* name);

// Closes the DOS handles of an open handle list (kOpenHandleListSize entries,
// testtree/openfiles.h) from the first entry up to the first 0, never past the
// list's end; a close that DOS refuses is logged at level 2 (message 343 with
// the DOS error code). Then every entry is 0.
void CloseHeldOpenFiles(uint16_t* handles);

// The category label and the section name of a category bit (message numbers);
// -1 for a bit that is not a category.
int16_t CategoryLabelMessage(uint16_t bit);
int16_t CategorySectionMessage(uint16_t bit);

}  // namespace shell

#endif  // KX_SHELL_RUNDRIVER_H_
