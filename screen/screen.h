// The screen services: the program's whole text-mode user interface.
//
// The toolkit draws into an 80 x 25 grid of code page 437 cells; a driver
// (chosen by the display driver file, see docs/screen.md) shows the grid and
// reads keys. Layout of the screen, top to bottom:
//   top area     title line (and the program's two header lines, rows 1-2)
//   work area    windows, boxes, menus, lists and prompts
//   status area  the help message of the item under the bar
//   key help     the newest key help line (bottom row)
//
// Message numbers are program-wide (msgfile/msgfile.h): 0.. program texts,
// -1 the empty text, -2..-42 registered texts, LibraryMessage(n) the toolkit's.
// Texts are NUL-terminated bytes of code page 437; every text a service takes
// is copied before the service returns or fetches another message.
//
// Position rule for the row and column arguments of boxes, menus, lists and
// prompts: 0 centres the box in the work area; n = 1..127 centres it on line
// (or column) n; 0x80 + n puts its top line (or left column) at n. A box that
// would not fit is moved inside the work area; one bigger than the work area
// is refused (library message 1) and the service returns its failure value.
//
// Single-threaded. Every call that waits for a key may end the program: the
// exit key (see ReadKey) and, under the script driver, the end of key input.
#ifndef KX_SCREEN_SCREEN_H_
#define KX_SCREEN_SCREEN_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "msgfile/format.h"

namespace screen {

// ---------------------------------------------------------------------------
// Geometry and colour sets.

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// Colour set indices of the toolkit's table (PushColourSet).
enum ColourSet : int {
  kColourHeader = 0,   // top area and the program's header lines
  kColourWindow = 1,   // plain windows (the log window)
  kColourNotice = 2,   // notice boxes
  kColourError = 3,    // the error window
  kColourMessage = 4,  // message boxes
  kColourMenu = 5,     // menus and Yes/No questions
  kColourList = 6,     // selection lists
  kColourPrompt = 7,   // edit field and password prompts
  kColourHelp = 8,     // help window
  kColourKeyHelp = 9,  // key help line and status area
  kColourPassed = 10,  // the verdict box of a run that passed
  kColourFailed = 11,  // the verdict box of a run that failed
  kColourSetCount = 12,
};
constexpr int kColourStackDepth = 20;

// ---------------------------------------------------------------------------
// Start and end.

// The screen options record. Only effective before StartScreen.
//   top_area_style: 0 none, 1 framed, 2 plain; any other value keeps 2.
//   no_effect_2, no_effect_5: kept in the record, no effect.
//   key_help_lines: 0 no key help line, 1 or more one line.
//   status_lines:   lines of the status area (0 none; 1 counts as 2).
//   monochrome:     1 = monochrome colour table; any other value: colours.
struct ScreenOptions {
  int16_t top_area_style = 2;
  int16_t no_effect_2 = 0;
  int16_t key_help_lines = 1;
  int16_t status_lines = 2;
  int16_t no_effect_5 = 1;
  int16_t monochrome = 0;
};
void SetScreenOptions(const ScreenOptions& options);

// Starts the toolkit: message buffer size 256, program tag from `tag_message`,
// the toolkit's message file VORTELIX.MSG into slot 0 (version checked), the
// display driver (file "<machine type>_RUN.OVL"), the error index VORTELIX.IDX,
// the error window, the top area with `title_message` at column 1 and
// `second_title_message` three columns after it (together at most 36
// characters; a longer pair is cut and reported with library message 354),
// the key help line and status area, and the help files VORTELIX.HEP and
// `help_file`. `top_area_type` 4 adds the two header lines (rows 1 and 2) under
// the title line. Binds library message 452 to registered number -12.
// Returns 0 when the screen belongs to the toolkit. On any failure it prints
// the reason and "Program initialization failure - Execution terminated." on
// the console, runs the fatal-exit hook with 1 and ends the program with
// status 1: it does not return.
int StartScreen(int16_t title_message, int16_t second_title_message, int16_t tag_message,
                int top_area_type, const char* help_file);

// Closes every window, the error index and help files and every message file,
// and gives the screen back (the script driver writes its last frame with
// status 0). Nothing when the toolkit is not started.
void EndScreen();

// True between a successful StartScreen and EndScreen.
bool ScreenStarted();

// Called with 1 before the toolkit ends the program after a fatal error, with
// 0 before it ends the program through the exit key, and with 2 when the
// driver has no more keys (the end of a script driver's key input). nullptr:
// none.
using FatalExitHook = void (*)(int16_t reason);
void SetFatalExitHook(FatalExitHook hook);

// The fatal error that ends the program: the heading and the text of the
// severity-1 error box shown last, on one line ("KELVADEX-1.00-54: ...");
// empty when none was shown.
const std::string& FatalErrorText();

// The program tag (first eight characters of the tag message, upper-cased).
const char* ProgramTag();

// ---------------------------------------------------------------------------
// Boxes and questions. Texts are formatted with kxfmt::Format rules from the
// message text and the arguments given.

// Shows the formatted text in a box placed by the position rule (colour set
// 4) with the press-a-key line (library message 496); waits for a key; closes
// the box. Returns 0, 1 when the key was Escape (a caller may treat it as a
// request to abort), or -1 when the box could not be placed or opened.
int ShowMessageBoxArgs(int16_t message, int row, int column, std::span<const kxfmt::Arg> args);
template <typename... A>
int ShowMessageBox(int16_t message, int row, int column, const A&... a) {
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  return ShowMessageBoxArgs(message, row, column, std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

// The same in colour set `colour_set` (the verdict boxes: kColourPassed,
// kColourFailed, which differ at a glance on colour and monochrome screens).
int ShowMessageBoxInArgs(int colour_set, int16_t message, int row, int column,
                         std::span<const kxfmt::Arg> args);
template <typename... A>
int ShowMessageBoxIn(int colour_set, int16_t message, int row, int column, const A&... a) {
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  return ShowMessageBoxInArgs(colour_set, message, row, column,
                              std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

// The same, centred, in colour set 2, with `title_message` on the frame
// (-1: no title).
int ShowNoticeBoxArgs(int16_t title_message, int16_t message, std::span<const kxfmt::Arg> args);
template <typename... A>
int ShowNoticeBox(int16_t title_message, int16_t message, const A&... a) {
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  return ShowNoticeBoxArgs(title_message, message, std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

// Action of a menu: gets the chosen item's value (-1 after Escape) and the
// action arguments; returns -1 to keep the menu up, anything else to leave it
// with that result.
using MenuAction = int (*)(int value, void* args);

// A Yes/No question: a two-item menu titled with the question text, items
// library message 14 (value 1) and library message 9 (value 0); the bar starts
// on Yes when default_answer is 1, else on No. `action` (optional) is called
// like a menu action with the answer; a result other than -1 is returned
// instead of the answer. Returns 1 Yes, 0 No, -1 Escape, -2 when the menu
// could not be built.
int AskYesNo(int16_t question, int row, int column, int default_answer,
             MenuAction action = nullptr, void* action_args = nullptr);

// Shows, in the error window, a heading with the program tag and the message
// number (library message 523; 527 for a library message), the formatted text
// (at most 1024 bytes), the severity line (library message 5 for severity 1,
// 8 for 2, 7 for others) and the press-a-key line; waits for a key.
// Severity 1 then runs the fatal-exit hook with 1, ends the screen and exits
// with status 1 (does not return); other severities restore the screen and
// return. Does nothing before StartScreen and after EndScreen.
void ShowErrorBoxArgs(int16_t message, int severity, std::span<const kxfmt::Arg> args);
template <typename... A>
void ShowErrorBox(int16_t message, int severity, const A&... a) {
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  ShowErrorBoxArgs(message, severity, std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

// ---------------------------------------------------------------------------
// Prompts.

// Result bits of EditFieldPrompt.
enum EditResult : int {
  kEditChanged = 1,    // the text differs from the text at the start
  kEditEscape = 2,     // Escape: the buffer is unchanged
  kEditEnter = 4,      // Enter
  kEditEmpty = 8,      // the text is empty at the end
  kEditUp = 16,        // Up arrow ended the edit
  kEditDown = 32,      // Down arrow ended the edit
  kEditTab = 64,       // Tab ended the edit
  kEditFunction = 128, // a function key F2..F10 ended the edit
};

// A box with the prompt text (or none for -1), an optional label (-1: none)
// before a one-line edit field `field_width` columns wide that starts with the
// buffer's text. REQUIRES: buffer holds at least max_length + 1 bytes and a
// NUL-terminated text. A printable character typed as the first key replaces
// a pre-filled text whole; any other first key keeps it for editing. Keys:
// characters insert (or overwrite after Ins), control characters beep,
// Left/Right/Home/End move, Backspace/Del delete, Enter or the ending keys
// above end the edit; F1 shows the toolkit's help on editing; a text longer
// than the field scrolls within it. At most
// max_length characters are taken; a further one beeps. On Escape the buffer
// is unchanged. `field_lines` is 1 (more lines are drawn as one). `reserved_1`
// and `reserved_2` are 0. Returns the result bits above, or -1 when the box
// could not be placed or opened.
int EditFieldPrompt(int row, int column, int field_lines, int field_width, int16_t prompt_message,
                    int16_t label_message, char* buffer, int max_length, int reserved_1 = 0,
                    int reserved_2 = 0);

// A one-line box whose typed characters are not shown (one mark per
// character). Backspace removes the last character, Enter ends the entry,
// Escape cancels; other special keys, and characters once capacity - 1 are
// typed, beep and are refused. A text with a control character is refused with
// library message 312 and the prompt starts again. Shows its own key help line
// while it runs. REQUIRES: buffer holds `capacity` bytes (the shell's password
// field: 128). Returns 0 when a text was entered (stored NUL-terminated), -1
// when cancelled (buffer unchanged) or when the box could not be opened.
int PasswordPrompt(int row, int column, char* buffer, int16_t prompt_message,
                   size_t capacity = 128);
// The same with the prompt text formatted from the message and `args`.
int PasswordPromptArgs(int row, int column, char* buffer, int16_t prompt_message, size_t capacity,
                       std::span<const kxfmt::Arg> args);
template <typename... A>
int PasswordPromptWith(int row, int column, char* buffer, int16_t prompt_message, size_t capacity,
                       const A&... a) {
  const kxfmt::Arg args[] = {kxfmt::Arg(a)..., kxfmt::Arg(0)};
  return PasswordPromptArgs(row, column, buffer, prompt_message, capacity,
                            std::span<const kxfmt::Arg>(args, sizeof...(A)));
}

// ---------------------------------------------------------------------------
// Key help line and colour sets.

constexpr int kKeyHelpPairs = 20;
constexpr int kKeyHelpDepth = 16;

// Pushes a key help line: message file `slot` (texts fetched with
// GetMessageText(slot, number)), then pairs (key name, key meaning), ended by
// -1. At most 20 pairs are taken; the rest are ignored. When the pairs do not
// fit one line the toolkit pages them: each page ends with "F12 More keys" and
// F12 shows the next page. Returns 0, or -1 when the stack is full (nothing
// pushed).
int PushKeyHelpArray(int slot, std::span<const int16_t> numbers);
template <typename... N>
int PushKeyHelp(int slot, N... numbers) {
  const int16_t list[] = {static_cast<int16_t>(numbers)..., int16_t{-1}};
  return PushKeyHelpArray(slot, std::span<const int16_t>(list, sizeof...(N) + 1));
}
// Removes the newest key help line and shows the one before (nothing when none).
void PopKeyHelp();

// Selects colour set `index` (0..kColourSetCount-1) for the drawing that
// follows (WriteOnScreen, WriteInWindow). A 21st selection is refused with
// library message 198 and the index (severity 3); returns 0, or -1 refused.
int PushColourSet(int index);
// Goes back to the previous selection; with nothing selected shows library
// message 199 (severity 3) and returns -1.
int PopColourSet();

// ---------------------------------------------------------------------------
// Item lists, menus and selection lists.

constexpr size_t kItemTextSize = 78;
constexpr int kSavedItemLists = 11;

// Bit 0 of ListItem::flags: the operator marked the item in a selection list.
constexpr uint16_t kItemMarked = 0x0001;
// AddListItem flag bit: the item can be marked.
constexpr uint16_t kItemMarkable = 0x0001;

// One item of an item list. Owned by the current item list (FreeItemList).
struct ListItem {
  ListItem* next = nullptr;         // next item of the list, nullptr at the end
  char text[kItemTextSize] = {};    // shown text, NUL-terminated (cut to fit)
  uint16_t value = 0;               // menu value or list data word
  uint16_t flags = 0;               // kItemMarked
  uint16_t options = 0;             // AddListItem's flag (kItemMarkable)
  int slot = 1;                     // message file slot of the item's texts
  int16_t help_message = -1;        // shown in the status area under the bar
};

// Saves the current item list and starts an empty one. Returns 1, or 0 when
// 11 lists are already saved (nothing changes).
int SaveItemList();
// Makes a new empty current list (the previous current items are freed).
void NewItemList();
// Frees every item of the current list; it is empty afterwards.
void FreeItemList();
// Makes the newest saved list current again (the current one must have been
// freed). Returns 1, or 0 when none is saved.
int RestoreItemList();

// Called by the menu and list engine each time the bar comes onto an item of
// the current list (event 0) and when an item is chosen (event 1). The result
// is ignored; the program's callback returns -1. nullptr: none.
using ItemCallback = int (*)(ListItem* item, int event);
void SetItemCallback(ItemCallback callback);

// Appends an item with the text of message `text_message` of `slot`. Returns
// the item, or nullptr when there is no memory.
ListItem* AddMenuItem(int16_t text_message, uint16_t value, int slot, int16_t help_message);
// Appends an item with the given text (copied, cut to kItemTextSize - 1).
// `flag`: kItemMarkable. Returns the item, or nullptr when there is no memory.
ListItem* AddListItem(const char* text, uint16_t data, uint16_t flag, int slot,
                      int16_t help_message);

// Shows the current item list as a menu titled `title_message` (position
// rule), bar on `preselected` (nullptr: the first item). Up/Down, Home, End,
// PgUp, PgDn move the bar; a letter moves it to the next item starting with it;
// Enter chooses: the action gets the item's value; Escape: the action gets -1;
// F1 shows help context `help_context`. The action returns -1 to keep the menu
// up, anything else to leave it: that value is the result. Without an action
// the value is the result. Returns -2 when the menu could not be built (no
// items, or no room).
int RunMenu(int16_t title_message, int row, int column, int16_t help_context,
            ListItem* preselected, MenuAction action, void* action_args = nullptr);

// Action of a selection list: `event` 0 the operator confirmed (Enter), 1 the
// operator pressed Escape; returns -1 to keep the list up, anything else to
// close it with that result.
using ListAction = int (*)(int event, void* args);

// List option bits (the program uses 0x2111 = all of them).
enum ListOption : uint16_t {
  kListMarking = 0x0001,     // Space marks and unmarks the item under the bar
  kListMarkOnEnter = 0x0010, // Enter with nothing marked marks the bar's item
  kListShowMarks = 0x0100,   // a mark column before the texts
  kListWrap = 0x2000,        // Up on the first item goes to the last and back
};

// Shows the current item list as a selection list `width` columns wide (at
// least the title, at most the work area) showing up to `item_count` items at
// a time (scrolling beyond). Bar keys as in RunMenu; Space marks (with
// kListMarking); Enter confirms and calls the action with event 0; Escape calls
// it with event 1. Marks stay in the items' flags (FirstListItem). `selection`
// (may be nullptr) receives the item under the bar at each action call; when
// it holds an item at the start the bar starts there. Returns the action's
// result, or -2 when the list could not be built.
int RunSelectionList(int16_t title_message, int row, int column, int16_t help_context,
                     int item_count, int width, uint16_t options, ListItem** selection,
                     ListAction action, void* action_args = nullptr);

// The first item of the current item list (nullptr when empty).
ListItem* FirstListItem();
// Accessors for walking the list (item must not be nullptr).
inline ListItem* NextListItem(const ListItem* item) { return item->next; }
inline bool ListItemMarked(const ListItem* item) { return (item->flags & kItemMarked) != 0; }
inline const char* ListItemText(const ListItem* item) { return item->text; }

// ---------------------------------------------------------------------------
// Windows and text.

constexpr int kMaxWindows = 16;

// Opens a window at (top, left) of height x width screen cells, with a text
// area of text_lines x text_columns at its bottom inside the border (border
// 1: a frame; 0: none). The rows above the text area carry the title (copied)
// and a rule. `colour_set` colours it; `frame_style` 1 single, 2 double lines;
// `shadow` 1 draws a shadow; the last two are 0. The window becomes current.
// Returns a handle (0 or more), or -1 when it does not fit the screen or the
// text area does not fit the window, -2 when kMaxWindows are open; a failure
// is reported with library message 0 (severity 2).
int OpenWindow(int top, int left, int height, int width, int text_lines, int text_columns,
               int border, const char* title, int colour_set = 1, int frame_style = 2,
               int shadow = 1, int reserved_1 = 0, int reserved_2 = 0);
// Closes a window (the screen under it comes back). Unknown handles: nothing.
void CloseWindow(int handle);
// Makes the window current; returns 0, or -1 for an unknown handle.
int SelectWindow(int handle);
// Fills the current window's text area with blanks.
void ClearWindow();
// Brings the display up to date with the current window (drivers show the
// grid; the script driver only writes frames at waits).
void RefreshWindow();
// Writes `length` characters of `text` (length < 0: up to the NUL; a NUL ends
// it early) at (line, column) of the current window's text area, in the
// current colour set; what does not fit is cut.
void WriteInWindow(int line, int column, const char* text, int length);
// The same at a screen position (line 0..24, column 0..79).
void WriteOnScreen(int line, int column, const char* text, int length);
// Scrolls a region of the current window's text area (lines, columns counted
// from its top left) by `count` lines: direction 6 up, 7 down. The lines that
// come in are filled with `fill` (0: blanks). A region is clipped to the area.
void ScrollWindow(int top, int left, int lines, int columns, int fill, int count, int direction);

// ---------------------------------------------------------------------------
// Keyboard.

// Codes of special keys (ReadKey result 1).
enum SpecialKey : uint16_t {
  kKeyEscape = 0,
  kKeyTab = 1,
  kKeyShiftTab = 2,
  kKeyBackspace = 3,
  kKeyInsert = 4,
  kKeyDelete = 5,
  kKeyEnter = 7,
  kKeyUp = 8,
  kKeyDown = 9,
  kKeyLeft = 10,
  kKeyRight = 11,
  kKeyHome = 12,
  kKeyEnd = 13,
  kKeyPageUp = 14,
  kKeyPageDown = 15,
  kKeyF1 = 21,  // F1..F12 are 21..32
  kKeyF10 = 30,
  kKeyF12 = 32,
  kKeyAltF10 = 40,  // the exit keys
  kKeyCtrlF10 = 41,
  kKeyAltX = 42,
};

// True when a key press waits (ReadKey would not block).
bool KeyWaiting();

// Reads one key press: returns 0 for a character (*code = its CP437 byte), 1
// for a special key (*code = SpecialKey). Waits when none is waiting. The exit
// keys (Alt-F10, Ctrl-F10, Alt-X) never come back: they ask library message
// 452 (registered as -12) as a Yes/No question; Yes (or a question that cannot
// be shown) runs the fatal-exit hook with 0, ends the screen and exits with
// status 0; No goes on reading. Under a severity-1 error box they are keys like
// any other. F12 pages a paged key help line and never comes back either.
// Returns -1 when the toolkit is not started.
int ReadKey(uint16_t* code);

// Sounds the bell (the script driver notes nothing).
void Beep();

// ---------------------------------------------------------------------------
// Help.

// Shows help text `context` in the help window until Escape: contexts with the
// top bit set come from VORTELIX.HEP (number & 0x7FFF), others from the help
// file named at start. A missing text shows library message 602.
void ShowHelp(int16_t context);

}  // namespace screen

#endif  // KX_SCREEN_SCREEN_H_
