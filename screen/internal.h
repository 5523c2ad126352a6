// State and helpers shared by the files of the screen services. Not for use
// outside screen/.
#ifndef KX_SCREEN_INTERNAL_H_
#define KX_SCREEN_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <span>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "screen/driver.h"
#include "screen/grid.h"
#include "screen/screen.h"

namespace screen {

namespace screen_internal {

// Colour roles within a colour set.
enum Role { kText, kFrame, kTitle, kBar, kHot, kField };
uint8_t Attr(int colour_set, Role role);
// Attribute of the current colour set (PushColourSet) for a role.
uint8_t CurrentAttr(Role role);

// A rectangle of cells over the base screen: a window or a modal box.
struct Layer {
  int id = 0;
  bool is_window = false;  // opened by OpenWindow (has a handle)
  int top = 0, left = 0, height = 0, width = 0;
  bool shadow = false;
  std::vector<Cell> cells;
  // Text area in screen coordinates.
  int area_top = 0, area_left = 0, area_lines = 0, area_columns = 0;
  int colour_set = kColourWindow;

  Cell& At(int row, int column) { return cells[row * width + column]; }
  // Writes in screen coordinates, clipped to the layer.
  void Put(int row, int column, const std::string& text, uint8_t attr, int limit = -1);
  void Fill(int row, int column, int height, int width, uint8_t ch, uint8_t attr);
  void Frame(int style, uint8_t attr);
  void Rule(int row, int style, uint8_t attr);
};

struct KeyHelpLine {
  int slot = 1;
  std::vector<std::pair<int16_t, int16_t>> pairs;
  int page = 0;
};

struct ItemList {
  ListItem* first = nullptr;
  ListItem* last = nullptr;
};

struct HelpText {
  std::string title;
  std::vector<std::string> lines;
};

struct State {
  bool started = false;
  bool ending = false;
  ScreenOptions options;
  FatalExitHook hook = nullptr;
  std::unique_ptr<ScreenDriver> driver;
  std::unique_ptr<ScreenDriver> test_driver;
  bool driver_file_needed = true;  // false for a driver given by UseScreenDriver
  std::vector<PromptInfo> prompts;  // the services waiting, innermost last
  char tag[9] = {};

  // Geometry: rows of the top area, status area and key help line.
  int top_rows = 3, status_rows = 2, key_help_rows = 1;
  int work_top() const { return top_rows; }
  int work_bottom() const { return kScreenRows - status_rows - key_help_rows; }  // exclusive
  bool monochrome = false;

  Grid base;
  std::vector<std::unique_ptr<Layer>> layers;  // bottom to top
  int next_layer_id = 1;
  int current_window = -1;  // handle

  std::vector<int> colour_stack;
  int colour = kColourHeader;
  std::vector<KeyHelpLine> key_help;
  std::string status_text;

  ItemList items;
  std::vector<ItemList> saved_items;
  ItemCallback item_callback = nullptr;

  bool has_focus = false;
  int focus_row = 0, focus_column = 0, focus_width = 0;
  bool has_cursor = false;
  int cursor_row = 0, cursor_column = 0;

  bool in_exit_question = false;
  bool in_error_box = false;
  bool in_fatal_box = false;  // a severity-1 error box: the exit keys are any key
  std::string fatal_error;    // heading and text of the severity-1 box shown last
  std::map<int, HelpText> program_help, toolkit_help;
  std::map<int, int> error_index;  // program-wide message number -> help context
  char exit_text[256] = {};        // library message 452, registered as -12
};
State& S();

// A copy of the text of a program-wide message number.
std::string Text(int16_t message);
// A copy of the text of `number` from message file `slot`.
std::string SlotText(int slot, int16_t number);
// Formats a message with arguments (at most `limit` bytes).
std::string FormatMessage(int16_t message, std::span<const kxfmt::Arg> args, size_t limit = 1024);
// Splits a text at line breaks ("\r\n", "\n") and wraps lines longer than
// `width` at blanks. Tabs become one blank.
std::vector<std::string> WrapText(const std::string& text, int width);

// Places a box of the size by the position rule in the work area; false when
// it is larger than the work area.
bool PlaceBox(int height, int width, int row, int column, int* top, int* left);

Layer* OpenLayer(int top, int left, int height, int width, bool shadow, int colour_set);
Layer* FindWindow(int handle);
void CloseLayer(Layer* layer);

// Draws the key help line and the status area into the base screen.
void DrawBottom();
void SetStatusText(const std::string& text);
// While a modal box is up the status area is empty (it describes the item
// under a bar that the box covers); the text comes back afterwards.
class ModalStatus {
 public:
  ModalStatus();
  ~ModalStatus();
  ModalStatus(const ModalStatus&) = delete;
  ModalStatus& operator=(const ModalStatus&) = delete;

 private:
  std::string saved_;
};

// Marks a service as waiting for the operator for its lifetime: the prompt
// the drivers see in Display::prompt while it is the innermost one.
class PromptScope {
 public:
  PromptScope(PromptInfo::Kind kind, int message, int severity = 0, std::string text = {});
  ~PromptScope();
  PromptScope(const PromptScope&) = delete;
  PromptScope& operator=(const PromptScope&) = delete;
  PromptInfo& info();
};

// Saves the focus bar and the edit cursor on construction and puts them back
// on destruction, so that a nested box leaves the one below it as it was.
struct SavedFocus {
  SavedFocus()
      : s(S()), focus(s.has_focus), cursor(s.has_cursor), focus_row(s.focus_row),
        focus_column(s.focus_column), focus_width(s.focus_width), cursor_row(s.cursor_row),
        cursor_column(s.cursor_column) {}
  ~SavedFocus() {
    s.has_focus = focus;
    s.has_cursor = cursor;
    s.focus_row = focus_row;
    s.focus_column = focus_column;
    s.focus_width = focus_width;
    s.cursor_row = cursor_row;
    s.cursor_column = cursor_column;
  }
  SavedFocus(const SavedFocus&) = delete;
  SavedFocus& operator=(const SavedFocus&) = delete;

  State& s;
  bool focus, cursor;
  int focus_row, focus_column, focus_width, cursor_row, cursor_column;
};

// Composes the base screen and layers with focus and cursor.
Display Compose();
void Present();
void SetFocus(int row, int column, int width);
void SetCursor(int row, int column);
void ClearFocus();

// Waits for a key with the exit keys and key help paging handled (they never
// come back). At the end of key input the program ends with status 2.
Key GetKey();

// Reports a toolkit failure (library message `n`, severity 2) in the error box.
void ReportFailure(int n);

// Ends the program: the fatal-exit hook with `hook_reason` (when >= 0), the
// screen ended with `status`, exit(status).
[[noreturn]] void ExitProgram(int hook_reason, int status);
// Ends the screen, the last display handed to the driver with `status`.
void EndScreenWithStatus(int status);

// Runs a menu over `items` (the shared engine of RunMenu, AskYesNo and lists).
constexpr int kStay = -32768 - 1;
struct MenuLayout {
  std::string title;
  int row = 0, column = 0;
  int16_t help_context = -1;
  int colour_set = kColourMenu;
  bool list = false;
  uint16_t options = 0;
  int visible = 0;  // rows of items shown (0: as many as fit)
  int width = 0;    // minimum inner width
  PromptInfo::Kind kind = PromptInfo::kMenu;
  int message = -1;  // the title's message number
};
// Shows the menu; calls `on_choice(item or nullptr for Escape, event)` at each
// choice (event 0 Enter, 1 Escape); it returns kStay to go on, anything else
// to end with that value.
// Returns -2 when the menu cannot be built.
int RunMenuEngine(const MenuLayout& layout, ItemList* list, ListItem* start,
                  const std::function<int(ListItem*, int)>& on_choice);

// Help files.
bool LoadHelpFile(const char* path, std::map<int, HelpText>* out);
bool LoadErrorIndex(const char* path, std::map<int, int>* out);

}  // namespace screen_internal

}  // namespace screen

#endif  // KX_SCREEN_INTERNAL_H_
