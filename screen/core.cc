// Screen state, colours, composition, windows, colour sets, key help line and
// keyboard of the screen services.
#include <cstdlib>
#include <cstring>

#include "msgfile/msgfile.h"
#include "runlog/runlog.h"
#include "screen/internal.h"

namespace screen {

namespace screen_internal {

namespace {

// Colour sets: text, frame, title, bar, hot (key names, marks), field.
struct ColourDef {
  // Indexed by the Role value passed to Attr, so the column order must match that enum. Each byte
  // holds the background in the high half and the foreground in the low half: 0x1F is 1 (blue)
  // under 15 (bright white).
  uint8_t role[6];
};
// Indexed by colour set number. The array has a fixed size, so a set added to the count without a
// row here would be zero-filled and drawn black on black.
constexpr ColourDef kColours[kColourSetCount] = {
    {{0x1F, 0x1B, 0x1E, 0x71, 0x1E, 0x70}},  // 0 header: white on blue
    {{0x1F, 0x1B, 0x1E, 0x71, 0x1E, 0x70}},  // 1 window
    {{0x30, 0x3F, 0x31, 0x1F, 0x34, 0x70}},  // 2 notice: black on cyan
    {{0x4F, 0x4E, 0x4E, 0x70, 0x4E, 0x70}},  // 3 error: white on red
    {{0x70, 0x7F, 0x71, 0x1F, 0x74, 0x1F}},  // 4 message: black on grey
    {{0x1F, 0x1B, 0x1E, 0x30, 0x1E, 0x70}},  // 5 menu: bar black on cyan
    {{0x1F, 0x1B, 0x1E, 0x30, 0x1A, 0x70}},  // 6 list: marks green
    {{0x1F, 0x1B, 0x1E, 0x30, 0x1E, 0x70}},  // 7 prompt: field black on grey
    {{0x30, 0x3F, 0x31, 0x1F, 0x34, 0x70}},  // 8 help: black on cyan
    {{0x70, 0x70, 0x70, 0x1F, 0x74, 0x70}},  // 9 key help: key names red
    {{0x20, 0x2F, 0x2F, 0x1F, 0x2F, 0x1F}},  // 10 passed: black on green
    {{0x4F, 0x4E, 0x4E, 0x70, 0x4E, 0x70}},  // 11 failed: white on red, frame yellow
};
// The monochrome table: normal video with bright titles, and the failed
// verdict in reverse video so that it differs from the passed one at a glance.
constexpr uint8_t kMono[6] = {0x07, 0x07, 0x0F, 0x70, 0x0F, 0x70};
// Differs from kMono only in its bright frame.
constexpr uint8_t kMonoPassed[6] = {0x07, 0x0F, 0x0F, 0x70, 0x0F, 0x70};
// Bar and field are normal video here, because on a reversed ground they would otherwise not stand
// out.
constexpr uint8_t kMonoFailed[6] = {0x70, 0x70, 0x70, 0x07, 0x70, 0x07};

State g_state;

}  // namespace

State& S() { return g_state; }

// An unknown set falls back to the window colours, while role is used unchecked as an index. The
// result is stored in cells when they are drawn, so a later change of the monochrome flag does not
// recolour them.
uint8_t Attr(int colour_set, Role role) {
  if (colour_set < 0 || colour_set >= kColourSetCount) colour_set = kColourWindow;
  if (!S().monochrome) return kColours[colour_set].role[role];
  if (colour_set == kColourPassed) return kMonoPassed[role];
  if (colour_set == kColourFailed) return kMonoFailed[role];
  return kMono[role];
}

uint8_t CurrentAttr(Role role) { return Attr(S().colour, role); }

// ---- Layers.

void Layer::Put(int row, int column, const std::string& text, uint8_t attr, int limit) {
  // Counts the characters taken from the text, clipped ones included, so limit is measured from
  // the starting column and not from the layer's edge. With left 10, column 8 and limit 3, "ABCD"
  // loses A and B to clipping, shows C in the layer's first column and stops before D.
  int n = 0;
  for (char c : text) {
    if (limit >= 0 && n >= limit) break;
    const int r = row - top, col = column + n - left;
    ++n;
    // Skips instead of stopping, because a text that starts left of the layer can still run into
    // it.
    if (r < 0 || r >= height || col < 0 || col >= width) continue;
    At(r, col) = Cell{static_cast<uint8_t>(c), attr};
  }
}

void Layer::Fill(int row, int column, int h, int w, uint8_t ch, uint8_t attr) {
  for (int r = row; r < row + h; ++r)
    for (int c = column; c < column + w; ++c) {
      // The rectangle is given in screen coordinates and clipped to the layer; At takes
      // coordinates relative to the layer's corner.
      if (r < top || r >= top + height || c < left || c >= left + width) continue;
      At(r - top, c - left) = Cell{ch, attr};
    }
}

// The frame is drawn at the origin of a scratch grid and only its outer cells are copied, so
// whatever the layer already holds inside the frame survives.
void Layer::Frame(int style, uint8_t attr) {
  Grid g;
  g.Frame(0, 0, height, width, style, attr);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      if (r == 0 || c == 0 || r == height - 1 || c == width - 1) At(r, c) = g.At(r, c);
}

// Takes a screen row and overwrites the full width, including the side cells of a frame. Call it
// after Frame, which would otherwise put its plain sides back over the ends of the rule.
void Layer::Rule(int row, int style, uint8_t attr) {
  Grid g;
  g.Rule(0, 0, width, style, attr);
  if (row < top || row >= top + height) return;
  for (int c = 0; c < width; ++c) At(row - top, c) = g.At(0, c);
}

// The new layer goes on top of all others. The returned pointer stays valid while other layers
// come and go, since the vector holds pointers and not the layers themselves; it ends with
// CloseLayer. The size is not checked here, so callers must pass a positive height and width.
Layer* OpenLayer(int top, int left, int height, int width, bool shadow, int colour_set) {
  auto layer = std::make_unique<Layer>();
  layer->id = S().next_layer_id++;
  layer->top = top;
  layer->left = left;
  layer->height = height;
  layer->width = width;
  layer->shadow = shadow;
  layer->colour_set = colour_set;
  layer->cells.assign(static_cast<size_t>(height * width), Cell{' ', Attr(colour_set, kText)});
  S().layers.push_back(std::move(layer));
  return S().layers.back().get();
}

// Windows and other layers draw their ids from one counter, so the is_window test keeps a handle
// from reaching a layer that OpenWindow did not make.
Layer* FindWindow(int handle) {
  for (auto& l : S().layers)
    if (l->is_window && l->id == handle) return l.get();
  return nullptr;
}

// Destroys the layer, so the caller's pointer is dead afterwards. A pointer that is not in the
// list is ignored.
void CloseLayer(Layer* layer) {
  auto& v = S().layers;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->get() == layer) {
      v.erase(it);
      return;
    }
  }
}

// ---- Composition.

Display Compose() {
  // Works on a copy of the base grid, with layers painted in opening order so that later ones
  // cover earlier ones. Since the base is left untouched, closing a layer uncovers what lay
  // beneath without any saved background.
  State& s = S();
  Display d;
  d.grid = s.base;
  for (const auto& l : s.layers) {
    for (int r = 0; r < l->height; ++r)
      for (int c = 0; c < l->width; ++c) d.grid.Set(l->top + r, l->left + c, l->cells[r * l->width + c]);
    // Painted straight after its own layer, so the shadow falls on everything below it but is
    // covered by layers opened later.
    if (l->shadow) {
      // A shadow one row below and two columns right: dark attribute, same text.
      auto shade = [&](int row, int col) {
        Cell cell = d.grid.At(row, col);
        cell.attr = s.monochrome ? 0x07 : 0x08;
        d.grid.Set(row, col, cell);
      };
      // For a layer at row 5, column 10, 3 rows by 20 columns, this darkens row 8, columns 12 to
      // 31; the next loop darkens columns 30 and 31 of rows 6 and 7.
      for (int c = l->left + 2; c < l->left + l->width + 2; ++c) shade(l->top + l->height, c);
      for (int r = l->top + 1; r < l->top + l->height; ++r) {
        shade(r, l->left + l->width);
        shade(r, l->left + l->width + 1);
      }
    }
  }
  d.has_focus = s.has_focus;
  d.focus_row = s.focus_row;
  d.focus_column = s.focus_column;
  d.focus_width = s.focus_width;
  d.has_cursor = s.has_cursor;
  d.cursor_row = s.cursor_row;
  d.cursor_column = s.cursor_column;
  if (!s.prompts.empty()) d.prompt = s.prompts.back();
  return d;
}

// Prompts form a stack, and Compose reports only the newest. Scopes must therefore end in reverse
// order of creation, as the destructor removes whichever entry is last.
PromptScope::PromptScope(PromptInfo::Kind kind, int message, int severity, std::string text) {
  PromptInfo info;
  info.kind = kind;
  info.message = message;
  info.severity = severity;
  info.text = std::move(text);
  S().prompts.push_back(std::move(info));
}
PromptScope::~PromptScope() {
  if (!S().prompts.empty()) S().prompts.pop_back();
}
// Gives the newest entry, which is this scope's own only while no inner scope is open.
PromptInfo& PromptScope::info() { return S().prompts.back(); }

void Present() {
  if (S().driver) S().driver->Show(Compose());
}

// Only records the bar's place; it reaches the driver with the next Compose.
void SetFocus(int row, int column, int width) {
  S().has_focus = true;
  S().focus_row = row;
  S().focus_column = column;
  S().focus_width = width;
}

void SetCursor(int row, int column) {
  S().has_cursor = true;
  S().cursor_row = row;
  S().cursor_column = column;
}

void ClearFocus() {
  S().has_focus = false;
  S().has_cursor = false;
}

// ---- Texts.

std::string Text(int16_t message) {
  const char* t = msgfile::GetMessage(message);
  return t ? std::string(t) : std::string();
}

std::string SlotText(int slot, int16_t number) {
  if (number == -1) return std::string();
  // Numbers from -42 to -2 are looked up without the slot. The rest go to the slot's own texts as
  // unsigned values, so -43 asks for number 65493.
  const char* t = (number <= -2 && number >= -42) ? msgfile::GetMessage(number)
                      : msgfile::GetMessageText(slot, static_cast<uint16_t>(number));
  return t ? std::string(t) : std::string();
}

std::string FormatMessage(int16_t message, std::span<const kxfmt::Arg> args, size_t limit) {
  // A text argument may lie in a catalogue buffer that fetching the format
  // reuses: copy the texts first.
  std::vector<std::string> copies;
  // The arguments will point into these strings. Without the reservation a growing vector would
  // move them, and a short string keeps its characters inside the object, so earlier pointers
  // would dangle.
  copies.reserve(args.size());
  std::vector<kxfmt::Arg> own(args.begin(), args.end());
  for (kxfmt::Arg& a : own) {
    if (a.kind != kxfmt::Arg::Kind::kStr || a.s == nullptr) continue;
    copies.emplace_back(a.s, a.n);
    a.s = copies.back().c_str();
  }
  std::string text = kxfmt::FormatArgs(Text(message), own);
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::vector<std::string> WrapText(const std::string& text, int width) {
  // Source lines (tabs as blanks, "\r" dropped).
  std::vector<std::string> source(1);
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') source.emplace_back();
    else source.back().push_back(c == '\t' ? ' ' : c);
  }
  // A text ending in a line break has no empty last line.
  while (source.size() > 1 && source.back().empty()) source.pop_back();
  // A width of zero would cut nothing off an overlong line and the loop below would not end.
  if (width < 1) width = 1;
  std::vector<std::string> out;
  std::string carry;  // the rest of a wrapped line, flowed into the next one
  // With width 7, "aaa bbb ccc" followed by the line "ddd" gives "aaa bbb"; the rest "ccc" is
  // carried, joined to "ccc ddd", and fits as the second line. An empty text gives one empty line.
  for (size_t i = 0; i < source.size(); ++i) {
    std::string line = source[i];
    if (!carry.empty()) {
      // A wrapped line continues into the next line of its paragraph; an empty
      // or indented line starts a new one.
      if (line.empty() || line[0] == ' ') out.push_back(carry);
      else line = carry + " " + line;
      carry.clear();
    }
    bool wrapped = false;
    while (static_cast<int>(line.size()) > width) {
      wrapped = true;
      // Starts at width and not one before it, so a word that ends exactly at the edge is kept
      // whole. The index is valid because the line is longer than width.
      int cut = width;
      while (cut > 0 && line[cut] != ' ') --cut;
      // With no blank to break at, the word is split at the edge: "abcdefgh" at width 5 becomes
      // "abcde" and "fgh". This also guarantees progress when the only blank is the first
      // character.
      if (cut == 0) cut = width;
      out.push_back(line.substr(0, cut));
      size_t next = cut;
      while (next < line.size() && line[next] == ' ') ++next;
      line = line.substr(next);
      // Only a rest that fits, with another source line to follow, is carried; the rest of the
      // last line is put out below.
      if (!line.empty() && static_cast<int>(line.size()) <= width && i + 1 < source.size()) {
        carry = line;
        line.clear();
        break;
      }
    }
    // Drops the empty rest left when a wrapped line ended in blanks, but keeps lines that were
    // empty in the source, which separate paragraphs.
    if (carry.empty() && !(wrapped && line.empty())) out.push_back(line);
  }
  if (!carry.empty()) out.push_back(carry);
  return out;
}

bool PlaceBox(int height, int width, int row, int column, int* top, int* left) {
  const State& s = S();
  const int area_top = s.work_top(), area_rows = s.work_bottom() - s.work_top();
  // On failure top and left are not written. Refusing oversized boxes here also lets the clamping
  // below always find a position that fits.
  if (height > area_rows || width > kScreenColumns || height <= 0 || width <= 0) return false;
  auto place = [](int size, int arg, int start, int length) {
    int p;
    // Zero centres the box in the area, 0x80 and above gives its first row or column directly, and
    // other values give its middle. For a width of 20, column 40 starts at 30, 0x85 starts at 5,
    // and 3 would start at -7 and is moved to 0.
    if (arg == 0) p = start + (length - size) / 2;
    else if (arg >= 0x80) p = arg - 0x80;
    else p = arg - size / 2;
    if (p + size > start + length) p = start + length - size;
    if (p < start) p = start;
    return p;
  };
  *top = place(height, row, area_top, area_rows);
  *left = place(width, column, 0, kScreenColumns);
  return true;
}

// ---- Bottom lines.

void SetStatusText(const std::string& text) {
  // Changes the base grid only; the operator sees it when the screen is next composed and shown.
  S().status_text = text;
  DrawBottom();
}

ModalStatus::ModalStatus() : saved_(S().status_text) {
  // Blanks the status text for the lifetime of this object. If there was none, the destructor
  // restores nothing, so a text set in the meantime stays.
  if (!saved_.empty()) SetStatusText(std::string());
}

ModalStatus::~ModalStatus() {
  if (!saved_.empty() && S().started) SetStatusText(saved_);
}

namespace {

// The pairs of one key help line split into pages that fit the row. The last
// cell of a page that has a next one is the paging key's pair.
struct KeyHelpPage {
  size_t first = 0, count = 0;
};

std::vector<KeyHelpPage> PageKeyHelp(const KeyHelpLine& line, int width, int more_width) {
  std::vector<KeyHelpPage> pages;
  size_t i = 0;
  // Runs at least once even without pairs, so DrawBottom can index page 0.
  while (i < line.pairs.size() || pages.empty()) {
    KeyHelpPage page{i, 0};
    // The left margin. This and the pair widths below must match how DrawBottom advances its
    // column.
    int used = 1;
    while (i < line.pairs.size()) {
      const int w = static_cast<int>(SlotText(line.slot, line.pairs[i].first).size() + 1 +
                                     SlotText(line.slot, line.pairs[i].second).size() + 2);
      const bool last = i + 1 == line.pairs.size();
      // Space for the paging key is kept free unless this is the last pair. With width 80, a
      // paging pair of 12 and pairs of 15, four pairs use 61 columns: a fifth fits if it is the
      // last (19 left), but with a sixth to come only 7 are left and it moves to the next page.
      const int room = width - used - (last ? 0 : more_width);
      if (w > room && !(last && w <= width - used)) break;
      used += w;
      ++i;
      ++page.count;
    }
    // Such a pair gets a page to itself; otherwise the index would not advance and the loop would
    // not end.
    if (page.count == 0 && i < line.pairs.size()) {  // one pair wider than the row
      ++i;
      page.count = 1;
    }
    pages.push_back(page);
    if (i >= line.pairs.size()) break;
  }
  return pages;
}

}  // namespace

void DrawBottom() {
  State& s = S();
  const uint8_t text = Attr(kColourKeyHelp, kText), hot = Attr(kColourKeyHelp, kHot);
  const int status_top = s.work_bottom();
  if (s.status_rows > 0) {
    s.base.Fill(status_top, 0, s.status_rows, kScreenColumns, ' ', Attr(kColourHeader, kText));
    const auto lines = WrapText(s.status_text, kScreenColumns - 2);
    for (int i = 0; i < s.status_rows && i < static_cast<int>(lines.size()); ++i)
      s.base.Put(status_top + i, 1, lines[i], Attr(kColourHeader, kText));
  }
  if (s.key_help_rows == 0) return;
  const int row = kScreenRows - 1;
  s.base.Fill(row, 0, 1, kScreenColumns, ' ', text);
  if (s.key_help.empty()) return;
  // A reference, so that resetting the page below lasts beyond this call.
  KeyHelpLine& line = s.key_help.back();
  const std::string more_key = SlotText(0, msgfile::LibraryMessage(604));
  const std::string more_meaning = SlotText(0, msgfile::LibraryMessage(605));
  const int more_width = static_cast<int>(more_key.size() + 1 + more_meaning.size() + 1);
  const auto pages = PageKeyHelp(line, kScreenColumns, more_width);
  // GetKey raises the page without a bound; this is where it wraps round to the first.
  if (line.page >= static_cast<int>(pages.size())) line.page = 0;
  const KeyHelpPage& page = pages[line.page];
  int col = 1;
  for (size_t i = page.first; i < page.first + page.count; ++i) {
    const std::string key = SlotText(line.slot, line.pairs[i].first);
    const std::string meaning = SlotText(line.slot, line.pairs[i].second);
    s.base.Put(row, col, key, hot);
    col += static_cast<int>(key.size()) + 1;
    s.base.Put(row, col, meaning, text);
    col += static_cast<int>(meaning.size()) + 2;
  }
  if (pages.size() > 1) {
    col = kScreenColumns - more_width;
    s.base.Put(row, col, more_key, hot);
    s.base.Put(row, col + static_cast<int>(more_key.size()) + 1, more_meaning, text);
  }
}

// Whether the newest key help line has more than one page.
static bool KeyHelpPaged() {
  // Must compute the paging width exactly as DrawBottom does, or F12 would be taken from the
  // caller when no further page is shown, or the reverse.
  State& s = S();
  if (s.key_help_rows == 0 || s.key_help.empty()) return false;
  const std::string more_key = SlotText(0, msgfile::LibraryMessage(604));
  const std::string more_meaning = SlotText(0, msgfile::LibraryMessage(605));
  const int more_width = static_cast<int>(more_key.size() + 1 + more_meaning.size() + 1);
  return PageKeyHelp(s.key_help.back(), kScreenColumns, more_width).size() > 1;
}

// ---- Keyboard.

Key GetKey() {
  State& s = S();
  for (;;) {
    Key key;
    // Whatever the operator does next (even closing the terminal), the run
    // log holds every line so far.
    runlog::CommitRunLog();
    if (!s.driver->WaitKey(Compose(), &key)) ExitProgram(2, 2);
    // F12 is consumed only when there are pages to turn; otherwise it reaches the caller like any
    // other key.
    if (key.special && key.code == kKeyF12 && KeyHelpPaged()) {
      ++s.key_help.back().page;
      DrawBottom();
      continue;
    }
    if (key.special && (key.code == kKeyAltF10 || key.code == kKeyCtrlF10 || key.code == kKeyAltX)) {
      // Under a fatal error the program ends with status 1 whatever the key.
      if (s.in_fatal_box) return key;
      // Pressing an exit key while the question is open is ignored, so questions do not nest.
      if (s.in_exit_question) continue;
      s.in_exit_question = true;
      const int answer = AskYesNo(-12, 0, 0, 0);
      s.in_exit_question = false;
      // After any other answer the wait goes on, and the caller does not see the exit key.
      if (answer == 1 || answer == -2) ExitProgram(0, 0);
      continue;
    }
    return key;
  }
}

void ReportFailure(int n) { ShowErrorBox(msgfile::LibraryMessage(n), 2); }

[[noreturn]] void ExitProgram(int hook_reason, int status) {
  State& s = S();
  // A negative reason skips the hook. Clearing the pointer before the call means a hook that
  // itself leads back here ends the program instead of recursing.
  if (hook_reason >= 0 && s.hook != nullptr && !s.ending) {
    FatalExitHook hook = s.hook;
    s.hook = nullptr;  // never twice
    hook(static_cast<int16_t>(hook_reason));
  }
  const int process_status = s.driver ? s.driver->ExitStatus(status) : status;
  EndScreenWithStatus(status);
  // Does not unwind the stack, so destructors of local objects such as ModalStatus and PromptScope
  // do not run.
  std::exit(process_status);
}

}  // namespace screen_internal

using namespace screen_internal;

// ---- Public: windows and text.

int OpenWindow(int top, int left, int height, int width, int text_lines, int text_columns,
               int border, const char* title, int colour_set, int frame_style, int shadow,
               int /*reserved_1*/, int /*reserved_2*/) {
  State& s = S();
  int windows = 0;
  // Only windows count towards the limit; other layers do not.
  for (auto& l : s.layers) windows += l->is_window ? 1 : 0;
  if (windows >= kMaxWindows) {
    ReportFailure(0);
    return -2;
  }
  const int inner_h = border ? height - 2 : height, inner_w = border ? width - 2 : width;
  // The window must lie wholly on the screen, and the text area must fit inside the border.
  // Failure gives -1, too many windows -2, and neither changes the current window.
  if (top < 0 || left < 0 || height < 1 || width < 1 || top + height > kScreenRows ||
      left + width > kScreenColumns || text_lines < 0 || text_columns < 0 ||
      text_lines > inner_h || text_columns > inner_w) {
    ReportFailure(0);
    return -1;
  }
  Layer* l = OpenLayer(top, left, height, width, shadow == 1, colour_set);
  l->is_window = true;
  const int inner_top = border ? top + 1 : top, inner_left = border ? left + 1 : left;
  l->area_lines = text_lines;
  l->area_columns = text_columns;
  // The text area sits at the bottom of the interior, leaving spare rows above for title and rule.
  // With a border, top 2, height 10 and 6 text lines, the title is on row 3, the rule on row 4,
  // the text on rows 5 to 10 and the lower frame on row 11.
  l->area_top = inner_top + inner_h - text_lines;
  l->area_left = inner_left + (inner_w - text_columns) / 2;
  if (border) l->Frame(frame_style == 1 ? kFrameSingle : kFrameDouble, Attr(colour_set, kFrame));
  const std::string t = title ? title : "";
  const int extra = inner_h - text_lines;
  if (!t.empty()) {
    const int tw = std::min<int>(static_cast<int>(t.size()), inner_w - 2);
    // Without a spare row the title goes onto the top border, which is why the frame is drawn
    // first; with neither, it is left out.
    if (extra >= 1) {
      l->Put(inner_top, inner_left + (inner_w - tw) / 2, t, Attr(colour_set, kTitle), tw);
    } else if (border) {
      l->Put(top, left + (width - tw - 2) / 2, " " + t.substr(0, tw) + " ", Attr(colour_set, kTitle));
    }
  }
  if (extra >= 2 && border) l->Rule(inner_top + 1, frame_style == 1 ? kFrameSingle : kFrameDouble,
                                    Attr(colour_set, kFrame));
  s.current_window = l->id;
  return l->id;
}

void CloseWindow(int handle) {
  Layer* l = FindWindow(handle);
  if (l == nullptr) return;
  CloseLayer(l);
  // The layer is already destroyed, so the handle is compared and not l->id. No earlier window
  // takes over; the caller has to select one.
  if (S().current_window == handle) S().current_window = -1;
}

int SelectWindow(int handle) {
  if (FindWindow(handle) == nullptr) return -1;
  // Redirects output only; the stacking order stays as it was.
  S().current_window = handle;
  return 0;
}

void ClearWindow() {
  Layer* l = FindWindow(S().current_window);
  if (l == nullptr) return;
  // Clears the text area alone, so frame, title and rule remain.
  l->Fill(l->area_top, l->area_left, l->area_lines, l->area_columns, ' ', Attr(l->colour_set, kText));
}

void RefreshWindow() { Present(); }

static std::string TextOf(const char* text, int length) {
  if (text == nullptr) return std::string();
  // A length of zero or more is an upper bound: reading stops there or at a null byte, so the text
  // need not be terminated within it.
  const size_t n = length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
  return std::string(text, n);
}

void WriteInWindow(int line, int column, const char* text, int length) {
  Layer* l = FindWindow(S().current_window);
  if (l == nullptr || line < 0 || line >= l->area_lines || column < 0 || column >= l->area_columns)
    return;
  const std::string t = TextOf(text, length);
  // The current colour set when one is pushed, else the window's own.
  const uint8_t attr = S().colour_stack.empty() ? Attr(l->colour_set, kText) : CurrentAttr(kText);
  // The limit cuts the text at the right edge of the text area, protecting the border: in an area
  // of 20 columns, a text at column 15 shows 5 characters.
  l->Put(l->area_top + line, l->area_left + column, t, attr, l->area_columns - column);
}

void WriteOnScreen(int line, int column, const char* text, int length) {
  if (line < 0 || line >= kScreenRows || column < 0 || column >= kScreenColumns) return;
  // Goes to the base grid, so open windows cover it.
  S().base.Put(line, column, TextOf(text, length), CurrentAttr(kText));
}

void ScrollWindow(int top, int left, int lines, int columns, int fill, int count, int direction) {
  Layer* l = FindWindow(S().current_window);
  if (l == nullptr || count <= 0) return;
  top = std::max(top, 0);
  left = std::max(left, 0);
  lines = std::min(lines, l->area_lines - top);
  columns = std::min(columns, l->area_columns - left);
  if (lines <= 0 || columns <= 0) return;
  const uint8_t ch = fill == 0 ? ' ' : static_cast<uint8_t>(fill);
  const uint8_t attr = Attr(l->colour_set, kText);
  // Turns positions in the text area into positions in the layer, which is what At expects.
  const int r0 = l->area_top - l->top + top, c0 = l->area_left - l->left + left;
  if (count > lines) count = lines;
  for (int i = 0; i < lines; ++i) {
    // The order makes each source row be read before it is overwritten. For 5 lines and a count of
    // 2, direction 7 copies row 2 to 4, 1 to 3 and 0 to 2, then fills rows 1 and 0; any other
    // direction moves the text up and fills rows 3 and 4.
    const int dst = direction == 7 ? lines - 1 - i : i;
    const int src = direction == 7 ? dst - count : dst + count;
    for (int c = 0; c < columns; ++c)
      l->At(r0 + dst, c0 + c) = (src >= 0 && src < lines) ? l->At(r0 + src, c0 + c) : Cell{ch, attr};
  }
}

// ---- Public: colour sets and key help.

int PushColourSet(int index) {
  State& s = S();
  // A refused push leaves the stack as it was, so the caller must not pair it with a pop.
  if (static_cast<int>(s.colour_stack.size()) >= kColourStackDepth) {
    ShowErrorBox(msgfile::LibraryMessage(198), 3, index);
    return -1;
  }
  s.colour_stack.push_back(s.colour);
  s.colour = (index >= 0 && index < kColourSetCount) ? index : kColourWindow;
  return 0;
}

int PopColourSet() {
  State& s = S();
  if (s.colour_stack.empty()) {
    ShowErrorBox(msgfile::LibraryMessage(199), 3);
    return -1;
  }
  s.colour = s.colour_stack.back();
  s.colour_stack.pop_back();
  return 0;
}

int PushKeyHelpArray(int slot, std::span<const int16_t> numbers) {
  State& s = S();
  if (static_cast<int>(s.key_help.size()) >= kKeyHelpDepth) return -1;
  KeyHelpLine line;
  line.slot = slot;
  // A -1 in either half of a pair ends the list, and an odd last number is ignored: 10, 11, 12, -1
  // yields one pair.
  for (size_t i = 0; i + 1 < numbers.size() && numbers[i] != -1 && numbers[i + 1] != -1; i += 2) {
    if (static_cast<int>(line.pairs.size()) == kKeyHelpPairs) break;
    line.pairs.emplace_back(numbers[i], numbers[i + 1]);
  }
  s.key_help.push_back(std::move(line));
  // Before the screen is started the line is only stored.
  if (s.started) DrawBottom();
  return 0;
}

void PopKeyHelp() {
  State& s = S();
  if (s.key_help.empty()) return;
  // The line below returns on the page it was last showing, as each line keeps its own page.
  s.key_help.pop_back();
  if (s.started) DrawBottom();
}

// ---- Public: keyboard.

bool KeyWaiting() { return S().started && S().driver && S().driver->KeyWaiting(); }

int ReadKey(uint16_t* code) {
  if (!S().started || !S().driver) return -1;
  // Blocks until GetKey returns a key that it did not handle itself. The result is 1 for a special
  // key and 0 for a character; on -1 above, code is left unset.
  const Key k = GetKey();
  *code = k.code;
  return k.special ? 1 : 0;
}

void Beep() {
  if (S().driver) S().driver->Beep();
}

bool ScreenStarted() { return S().started; }

}  // namespace screen
