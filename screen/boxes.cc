// Message boxes, notice boxes and the error window.
#include <algorithm>
#include <cstring>

#include "msgfile/msgfile.h"
#include "screen/internal.h"

namespace screen {

using namespace screen_internal;

namespace {

// A box of text lines with an optional title on the frame and the
// press-a-key line; waits for a key. Returns 0, 1 for Escape, or -1 when it
// cannot be placed.
int TextBox(const std::string& title, const std::string& text, int row, int column,
            int colour_set, PromptInfo::Kind kind, int16_t message) {
  State& s = S();
  if (!s.started) return -1;
  PromptScope prompt(kind, message, 0, text);
  const int max_text = kScreenColumns - 8;
  std::vector<std::string> lines = WrapText(text, max_text);
  const std::string press = Text(msgfile::LibraryMessage(496));
  int inner = static_cast<int>(press.size());
  for (const auto& l : lines) inner = std::max(inner, static_cast<int>(l.size()));
  // The title is drawn with a blank on each side, so it needs two columns more than its own
  // length.
  inner = std::max(inner, static_cast<int>(title.size()) + 2);
  // Text was already wrapped to this width, so the cap can only cut the title or the press-a-key
  // line.
  inner = std::min(inner, max_text);
  const int area_rows = s.work_bottom() - s.work_top();
  // Four rows go to the frame's top and bottom, a blank row and the press-a-key line: 3 text lines
  // make a box 7 rows high.
  const int max_lines = area_rows - 4;
  if (max_lines < 1) {
    ReportFailure(1);
    return -1;
  }
  if (static_cast<int>(lines.size()) > max_lines) lines.resize(max_lines);
  const int height = static_cast<int>(lines.size()) + 4, width = inner + 4;
  int top = 0, left = 0;
  if (!PlaceBox(height, width, row, column, &top, &left)) {
    ReportFailure(1);
    return -1;
  }
  ModalStatus status;
  PushKeyHelp(0, msgfile::LibraryMessage(612), msgfile::LibraryMessage(613));
  Layer* l = OpenLayer(top, left, height, width, true, colour_set);
  // The layer is looked up again by this id after the key wait, so a layer that has gone by then
  // is not touched through the old pointer.
  const int id = l->id;
  l->Frame(kFrameDouble, Attr(colour_set, kFrame));
  if (!title.empty()) {
    const std::string t = " " + title.substr(0, inner) + " ";
    l->Put(top, left + (width - static_cast<int>(t.size())) / 2, t, Attr(colour_set, kTitle));
  }
  for (size_t i = 0; i < lines.size(); ++i)
    l->Put(top + 1 + static_cast<int>(i), left + 2, lines[i], Attr(colour_set, kText));
  l->Put(top + height - 2, left + 2 + (inner - static_cast<int>(press.size())) / 2, press,
         Attr(colour_set, kHot));
  // Focus and cursor are switched off while the box waits, then put back as the caller had them.
  const bool focus = s.has_focus, cursor = s.has_cursor;
  s.has_focus = s.has_cursor = false;
  const Key key = GetKey();
  s.has_focus = focus;
  s.has_cursor = cursor;
  for (auto& layer : s.layers)
    if (layer->id == id) {
      // Leave the loop at once: closing the layer may change the list being walked.
      CloseLayer(layer.get());
      break;
    }
  PopKeyHelp();
  return key.special && key.code == kKeyEscape ? 1 : 0;
}

}  // namespace

int ShowMessageBoxArgs(int16_t message, int row, int column, std::span<const kxfmt::Arg> args) {
  return ShowMessageBoxInArgs(kColourMessage, message, row, column, args);
}

int ShowMessageBoxInArgs(int colour_set, int16_t message, int row, int column,
                         std::span<const kxfmt::Arg> args) {
  return TextBox(std::string(), FormatMessage(message, args), row, column, colour_set,
                 PromptInfo::kMessageBox, message);
}

int ShowNoticeBoxArgs(int16_t title_message, int16_t message, std::span<const kxfmt::Arg> args) {
  // Title -1 means no title on the frame.
  const std::string text = FormatMessage(message, args);  // before other fetches
  const std::string title = title_message == -1 ? std::string() : Text(title_message);
  return TextBox(title, text, 0, 0, kColourNotice, PromptInfo::kNoticeBox, message);
}

void ShowErrorBoxArgs(int16_t message, int severity, std::span<const kxfmt::Arg> args) {
  State& s = S();
  // The error window exists only while the toolkit runs; a report made while
  // one is shown (or while the screen ends) is lost.
  if (!s.started || s.ending || s.in_error_box) return;
  // Set before any text is fetched, so an error reported while this one is built or shown returns
  // at the test above instead of nesting.
  s.in_error_box = true;
  const std::string text = FormatMessage(message, args, 1024);  // before other fetches
  PromptScope prompt(PromptInfo::kErrorBox, message, severity, text);
  const bool library = message < -42;
  // Library numbers are shown without their top bit: -32000 is 33536 unsigned and prints as 768.
  // Messages from -42 up print unchanged.
  const int number = library ? (static_cast<uint16_t>(message) & 0x7FFF) : message;
  const std::string heading =
      kxfmt::Format(Text(msgfile::LibraryMessage(library ? 527 : 523)), ProgramTag(), number);
  const int severity_message = severity == 1 ? 5 : severity == 2 ? 8 : 7;
  const std::string severity_line = Text(msgfile::LibraryMessage(severity_message));
  const std::string press = Text(msgfile::LibraryMessage(496));
  const auto help = s.error_index.find(message);
  const bool has_help = help != s.error_index.end();
  const std::string help_line = has_help ? Text(msgfile::LibraryMessage(603)) : std::string();

  // The error window: 18 lines by 70 columns, centred in the work area.
  constexpr int kHeight = 18, kWidth = 70, kInner = kWidth - 4;
  int top = 0, left = 0;
  // Unlike TextBox, an error is not given up when it has no place in the work area; it is centred
  // on the whole screen instead, at row 3, column 5 on a 25 by 80 screen.
  if (!PlaceBox(kHeight, kWidth, 0, 0, &top, &left)) {
    top = std::max(0, (kScreenRows - kHeight) / 2);
    left = (kScreenColumns - kWidth) / 2;
  }
  std::vector<std::string> lines = WrapText(text, kInner);
  // Leaves 12 text rows, or 11 with the help line; further lines are dropped. Text starts at top +
  // 2 and so ends just above the rule.
  const int text_rows = kHeight - 2 - 1 - 1 - 2 - (has_help ? 1 : 0);
  if (static_cast<int>(lines.size()) > text_rows) lines.resize(text_rows);

  ModalStatus status;
  PushKeyHelp(0, msgfile::LibraryMessage(612), msgfile::LibraryMessage(613));
  Layer* l = OpenLayer(top, left, kHeight, kWidth, true, kColourError);
  const int id = l->id;
  const uint8_t text_attr = Attr(kColourError, kText), hot = Attr(kColourError, kHot);
  l->Frame(kFrameDouble, Attr(kColourError, kFrame));
  const std::string t = " " + heading.substr(0, kInner) + " ";
  l->Put(top, left + (kWidth - static_cast<int>(t.size())) / 2, t, Attr(kColourError, kTitle));
  for (size_t i = 0; i < lines.size(); ++i)
    l->Put(top + 2 + static_cast<int>(i), left + 2, lines[i], text_attr);
  // With help, the severity line moves up one row so that the help line fits between it and the
  // press-a-key line.
  int row = top + kHeight - 3 - (has_help ? 1 : 0);
  l->Rule(row - 1, kFrameDouble, Attr(kColourError, kFrame));
  l->Put(row, left + 2, severity_line.substr(0, kInner), hot);
  if (has_help) l->Put(++row, left + 2, help_line.substr(0, kInner), text_attr);
  l->Put(top + kHeight - 2, left + 2 + (kInner - static_cast<int>(press.size())) / 2, press, hot);

  const bool focus = s.has_focus, cursor = s.has_cursor;
  s.has_focus = s.has_cursor = false;
  s.in_fatal_box = severity == 1;
  if (severity == 1) {
    // Stored before the wait, with line breaks turned into blanks, so the fatal error is one line
    // of text that outlasts the box.
    s.fatal_error = heading + ": " + text;
    for (char& c : s.fatal_error) {
      if (c == '\n' || c == '\r') c = ' ';
    }
  }
  for (;;) {
    const Key key = GetKey();
    // F1 shows the help and then waits again; without a help entry F1 closes the box like other
    // keys.
    if (has_help && key.special && key.code == kKeyF1) {
      ShowHelp(static_cast<int16_t>(help->second));
      continue;
    }
    break;
  }
  s.in_fatal_box = false;
  s.has_focus = focus;
  s.has_cursor = cursor;
  for (auto& layer : s.layers)
    if (layer->id == id) {
      CloseLayer(layer.get());
      break;
    }
  PopKeyHelp();
  // The window is gone and the flag cleared before a severity 1 error ends the program, so nothing
  // run by the exit finds this box still marked as showing.
  s.in_error_box = false;
  if (severity == 1) ExitProgram(1, 1);
}

}  // namespace screen
