// The edit field prompt and the password prompt.
#include <algorithm>
#include <cstring>

#include "msgfile/msgfile.h"
#include "screen/internal.h"

namespace screen {

using namespace screen_internal;

namespace {

// Returns straight after the close, so the loop never goes on over a list that CloseLayer may have
// changed. An id that no layer has is ignored.
void CloseLayerId(int id) {
  for (auto& layer : S().layers)
    if (layer->id == id) {
      CloseLayer(layer.get());
      return;
    }
}

// The prompts below keep the id and ask for the pointer again before each redraw, so no layer
// pointer is carried across GetKey or ShowHelp.
Layer* LayerId(int id) {
  for (auto& layer : S().layers)
    if (layer->id == id) return layer.get();
  return nullptr;
}

}  // namespace

int EditFieldPrompt(int row, int column, int /*field_lines*/, int field_width,
                    int16_t prompt_message, int16_t label_message, char* buffer, int max_length,
                    int /*reserved_1*/, int /*reserved_2*/) {
  State& s = S();
  if (!s.started || buffer == nullptr || max_length < 0) return -1;
  // Reads at most max_length + 1 bytes. When the buffer holds more than max_length characters,
  // original is one longer than text, so the edit counts as changed even if nothing is typed: with
  // max_length 3, "ABCD" becomes "ABC" and Enter returns 5.
  const std::string original(buffer, strnlen(buffer, static_cast<size_t>(max_length) + 1));
  std::string text = original.substr(0, static_cast<size_t>(max_length));
  const std::string prompt = prompt_message == -1 ? std::string() : Text(prompt_message);
  const std::string label = label_message == -1 ? std::string() : Text(label_message);

  const int max_inner = kScreenColumns - 4;
  const int label_w = label.empty() ? 0 : static_cast<int>(label.size()) + 1;
  // One column more than max_length leaves room for the cursor after the last character:
  // max_length 8 with field_width 20 gives 9. The next step cuts this to what the label leaves, so
  // a label of 73 characters or more leaves no field and the prompt is refused.
  int field = std::min(std::max(field_width, 1), max_length + 1);
  field = std::min(field, max_inner - 2 - label_w);
  if (field < 1) {
    ReportFailure(1);
    return -1;
  }
  std::vector<std::string> lines = prompt.empty() ? std::vector<std::string>() : WrapText(prompt, max_inner - 2);
  int inner = label_w + field + 2;
  for (const auto& l : lines) inner = std::max(inner, static_cast<int>(l.size()) + 2);
  inner = std::min(inner, max_inner);
  // Two frame rows, the prompt lines, a blank row if there are any, and the field row. Two prompt
  // lines give 6, which puts the field at top + 4.
  const int height = 2 + static_cast<int>(lines.size()) + (lines.empty() ? 0 : 1) + 1;
  const int width = inner + 2;
  int top = 0, left = 0;
  if (!PlaceBox(height, width, row, column, &top, &left)) {
    ReportFailure(1);
    return -1;
  }
  SavedFocus saved;
  ModalStatus status;
  PromptScope waiting(PromptInfo::kEditField, prompt_message);
  Layer* l = OpenLayer(top, left, height, width, true, kColourPrompt);
  const int id = l->id;
  l->Frame(kFrameDouble, Attr(kColourPrompt, kFrame));
  for (size_t i = 0; i < lines.size(); ++i)
    l->Put(top + 1 + static_cast<int>(i), left + 2, lines[i], Attr(kColourPrompt, kText));
  const int field_row = top + height - 2;
  const int field_left = left + 2 + label_w;
  if (!label.empty()) l->Put(field_row, left + 2, label, Attr(kColourPrompt, kTitle));

  size_t cursor = text.size();
  size_t offset = 0;
  bool overwrite = false;
  // A pre-filled text stays whole until the first key: a printable one
  // replaces it, any other key starts editing it.
  bool replace_on_type = !text.empty();
  int result = 0;
  s.has_focus = false;
  for (;;) {
    l = LayerId(id);
    // Keeps offset <= cursor < offset + field, so the cursor stays inside the field and substr
    // starts within the text. With field 5, offset 0 and cursor 7, offset becomes 3 and the cursor
    // stands in the last column.
    if (cursor < offset) offset = cursor;
    if (cursor >= offset + static_cast<size_t>(field)) offset = cursor - field + 1;
    l->Fill(field_row, field_left, 1, field, ' ', Attr(kColourPrompt, kField));
    l->Put(field_row, field_left, text.substr(offset, field), Attr(kColourPrompt, kField));
    SetCursor(field_row, field_left + static_cast<int>(cursor - offset));
    waiting.info().text = text;
    const Key key = GetKey();
    // Copied and cleared before the key is looked at, so whatever comes first, even F1 or a key
    // that beeps, uses up the replacement.
    const bool first_key = replace_on_type;
    replace_on_type = false;
    if (!key.special) {
      const bool printable = key.code >= 0x20 && key.code != 0x7F;
      if (printable && first_key) {
        text.clear();
        cursor = 0;
      }
      if (!printable) {
        Beep();
      } else if (overwrite && cursor < text.size()) {
        text[cursor++] = static_cast<char>(key.code);
      } else if (static_cast<int>(text.size()) < max_length) {
        text.insert(cursor++, 1, static_cast<char>(key.code));
      } else {
        Beep();
      }
      continue;
    }
    // Here continue goes back to the key loop, while break leaves only the switch and reaches the
    // break after it, which ends the edit.
    switch (key.code) {
      case kKeyLeft: if (cursor > 0) --cursor; continue;
      case kKeyRight: if (cursor < text.size()) ++cursor; continue;
      case kKeyHome: cursor = 0; continue;
      case kKeyEnd: cursor = text.size(); continue;
      case kKeyInsert: overwrite = !overwrite; continue;
      case kKeyBackspace:
        if (cursor > 0) text.erase(--cursor, 1);
        else Beep();
        continue;
      case kKeyDelete:
        if (cursor < text.size()) text.erase(cursor, 1);
        else Beep();
        continue;
      case kKeyEscape: result = kEditEscape; break;
      case kKeyEnter: result = kEditEnter; break;
      case kKeyUp: result = kEditUp; break;
      case kKeyDown: result = kEditDown; break;
      case kKeyTab: result = kEditTab; break;
      case kKeyF1: ShowHelp(msgfile::LibraryMessage(3)); continue;
      default:
        // F2 to F10 give the same bit, so the result does not tell the caller which of them was
        // pressed.
        if (key.code > kKeyF1 && key.code <= kKeyF10) {
          result = kEditFunction;
          break;
        }
        Beep();
        continue;
    }
    break;
  }
  CloseLayerId(id);
  // text never exceeds max_length, so it and its NUL fit in the max_length + 1 bytes the caller
  // must supply.
  if (result != kEditEscape) {
    if (text != original) result |= kEditChanged;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
  }
  // Tests the buffer, not text, so after Escape it describes the caller's untouched text: Escape
  // on an empty buffer returns 2 + 8 = 10.
  if (buffer[0] == '\0') result |= kEditEmpty;
  return result;
}

int PasswordPrompt(int row, int column, char* buffer, int16_t prompt_message, size_t capacity) {
  return PasswordPromptArgs(row, column, buffer, prompt_message, capacity, {});
}

int PasswordPromptArgs(int row, int column, char* buffer, int16_t prompt_message, size_t capacity,
                       std::span<const kxfmt::Arg> args) {
  State& s = S();
  if (!s.started || buffer == nullptr || capacity == 0) return -1;
  const std::string prompt = prompt_message == -1 ? std::string()
                             : args.empty()       ? Text(prompt_message)
                                                  : FormatMessage(prompt_message, args);
  constexpr int kFieldWidth = 32;
  const int max_inner = kScreenColumns - 4;
  std::vector<std::string> lines;
  // Prompt, a gap, the field and a margin on each side. A prompt of up to 41 characters makes at
  // most 76 and shares the field's row; a longer one is wrapped above it.
  int inner = static_cast<int>(prompt.size()) + 1 + kFieldWidth + 2;
  bool one_line = inner <= max_inner;
  if (!one_line) {
    lines = WrapText(prompt, max_inner - 2);
    inner = kFieldWidth + 2;
    for (const auto& l : lines) inner = std::max(inner, static_cast<int>(l.size()) + 2);
  }
  inner = std::min(inner, max_inner);
  const int height = one_line ? 3 : 3 + static_cast<int>(lines.size());
  const int width = inner + 2;
  int top = 0, left = 0;
  if (!PlaceBox(height, width, row, column, &top, &left)) {
    ReportFailure(1);
    return -1;
  }
  // Pushed only once the box has a place, so the early returns need no pop and the single
  // PopKeyHelp at the end balances it.
  PushKeyHelp(0, msgfile::LibraryMessage(614), msgfile::LibraryMessage(615),
              msgfile::LibraryMessage(616), msgfile::LibraryMessage(617),
              msgfile::LibraryMessage(618), msgfile::LibraryMessage(619));
  SavedFocus saved;
  ModalStatus status;
  PromptScope waiting(PromptInfo::kPassword, prompt_message);
  s.has_focus = false;
  int result = -1;
  // Each turn opens a fresh layer with an empty text. Only a text refused for a control character
  // asks for another turn.
  for (bool again = true; again;) {
    again = false;
    Layer* l = OpenLayer(top, left, height, width, true, kColourPrompt);
    const int id = l->id;
    l->Frame(kFrameDouble, Attr(kColourPrompt, kFrame));
    int field_left = left + 2;
    const int field_row = top + height - 2;
    if (one_line) {
      l->Put(field_row, left + 2, prompt, Attr(kColourPrompt, kText));
      field_left += static_cast<int>(prompt.size()) + 1;
    } else {
      for (size_t i = 0; i < lines.size(); ++i)
        l->Put(top + 1 + static_cast<int>(i), left + 2, lines[i], Attr(kColourPrompt, kText));
    }
    std::string text;
    for (;;) {
      l = LayerId(id);
      l->Fill(field_row, field_left, 1, kFieldWidth, ' ', Attr(kColourPrompt, kField));
      // Stops at 31 marks to keep a column for the cursor. Further characters are still stored,
      // though the display no longer changes.
      const int shown = std::min<int>(static_cast<int>(text.size()), kFieldWidth - 1);
      l->Put(field_row, field_left, std::string(static_cast<size_t>(shown), '*'),
             Attr(kColourPrompt, kField));
      SetCursor(field_row, field_left + shown);
      const Key key = GetKey();
      if (!key.special) {
        // Room for the character and the NUL, else refused.
        if (text.size() + 1 < capacity) text.push_back(static_cast<char>(key.code));
        else Beep();
        continue;
      }
      if (key.code == kKeyBackspace) {
        if (!text.empty()) text.pop_back();
        else Beep();
        continue;
      }
      // Leaves result at -1 and the buffer untouched.
      if (key.code == kKeyEscape) break;
      if (key.code != kKeyEnter) {
        Beep();
        continue;
      }
      const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        // char may be signed, and then bytes from 0x80 up would be negative and pass for control
        // characters.
        const auto b = static_cast<uint8_t>(c);
        return b < 0x20 || b == 0x7F;
      });
      if (control) {
        // Closed before the error box is shown; the close after the loop is skipped when again is
        // set.
        CloseLayerId(id);
        ShowErrorBox(msgfile::LibraryMessage(312), 2);
        again = true;
        break;
      }
      // The capacity check on typing guarantees room for the NUL. Enter with nothing typed stores
      // an empty text and also returns 0.
      std::memcpy(buffer, text.data(), text.size());
      buffer[text.size()] = '\0';
      result = 0;
      break;
    }
    std::fill(text.begin(), text.end(), '\0');
    if (!again) CloseLayerId(id);
  }
  PopKeyHelp();
  return result;
}

}  // namespace screen
