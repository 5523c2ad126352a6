// Help files, the error index and the help window.
#include <algorithm>
#include <cstdlib>

#include "dos/stream.h"
#include "msgfile/msgfile.h"
#include "screen/internal.h"

namespace screen {

using namespace screen_internal;

namespace {

// Reads the lines of a text file through the DOS layer (text mode).
bool ReadLines(const char* path, std::vector<std::string>* lines) {
  dos::Stream* f = dos::OpenStream(path, "rt");
  if (f == nullptr) return false;
  char buf[512];
  std::string line;
  // A line longer than the buffer arrives in pieces, which are joined until the newline comes.
  while (dos::StreamGets(buf, sizeof buf, f) != nullptr) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines->push_back(line);
      line.clear();
    }
  }
  // The last line may lack a newline and still counts.
  if (!line.empty()) lines->push_back(line);
  // The error state has to be read before the stream is closed. After an error the lines read so
  // far stay in the list, though the result is false.
  const bool bad = dos::StreamError(f);
  dos::CloseStream(f);
  return !bad;
}

// Parses a decimal number at the start of `text`; false when there is none
// or it is above `max`.
bool Number(const std::string& text, size_t* pos, long max, long* out) {
  size_t p = *pos;
  long v = 0;
  const size_t start = p;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    v = v * 10 + (text[p] - '0');
    // Checking after each digit keeps the value from overflowing: with a limit of 32767 it never
    // passes 327679. On failure the caller's position and number are left as they were.
    if (v > max) return false;
    ++p;
  }
  if (p == start) return false;
  *pos = p;
  *out = v;
  return true;
}

}  // namespace

namespace screen_internal {

// A line such as "@12 Printing" opens text 12 with the title "Printing", and the lines after it
// belong to that text. Lines before the first heading are dropped, and an "@" without a valid
// number is ordinary text.
bool LoadHelpFile(const char* path, std::map<int, HelpText>* out) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines)) return false;
  HelpText* current = nullptr;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == '@') {
      size_t pos = 1;
      long n = 0;
      if (Number(line, &pos, 0x7FFF, &n)) {
        // A number that appears again starts afresh and replaces the earlier text. The pointer
        // stays valid as more texts are added, because std::map does not move its entries.
        current = &(*out)[static_cast<int>(n)];
        *current = HelpText{};
        while (pos < line.size() && line[pos] == ' ') ++pos;
        current->title = line.substr(pos);
        continue;
      }
    }
    if (current != nullptr) current->lines.push_back(line);
  }
  // Trailing blank lines of each text are not shown.
  for (auto& [n, text] : *out)
    while (!text.lines.empty() && text.lines.back().empty()) text.lines.pop_back();
  return true;
}

// Lines that do not fit the form are skipped without an error, and a later line for the same
// message wins. For example "P 12 = L 3 # note" leads program message 12 to the toolkit's help
// text 3.
bool LoadErrorIndex(const char* path, std::map<int, int>* out) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines)) return false;
  for (const std::string& raw : lines) {
    std::string line = raw.substr(0, raw.find('#'));
    // "P n = c" program message n, "L n = c" library message n; c a help
    // context ("L c" for one of the toolkit's help file).
    size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos) continue;
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos])));
    if (kind != 'P' && kind != 'L') continue;
    ++pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    long n = 0, c = 0;
    if (!Number(line, &pos, 0x7FFF, &n)) continue;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '=')) ++pos;
    bool library_context = false;
    if (pos < line.size() && (line[pos] == 'L' || line[pos] == 'l')) {
      library_context = true;
      ++pos;
      while (pos < line.size() && line[pos] == ' ') ++pos;
    }
    if (!Number(line, &pos, 0x7FFF, &c)) continue;
    const int message =
        kind == 'L' ? msgfile::LibraryMessage(static_cast<int>(n)) : static_cast<int>(n);
    (*out)[message] =
        library_context ? msgfile::LibraryMessage(static_cast<int>(c)) : static_cast<int>(c);
  }
  return true;
}

}  // namespace screen_internal

// The top bit of the context selects the toolkit's table and the other 15 bits the text, so 0x8004
// is toolkit text 4. A context of -1 means no help and is caught first, as its bits would read as
// toolkit text 32767. When no text is found, a standard message is shown in its place.
void ShowHelp(int16_t context) {
  State& s = S();
  if (!s.started) return;
  // A help window can show the keys' help (VORTELIX.HEP text 4) over it once.
  static int depth = 0;
  const int16_t keys_help = msgfile::LibraryMessage(4);
  if (depth >= 2 || (depth == 1 && context != keys_help)) return;
  const bool toolkit = (static_cast<uint16_t>(context) & 0x8000) != 0;
  const int number = static_cast<uint16_t>(context) & 0x7FFF;
  const auto& table = toolkit ? s.toolkit_help : s.program_help;
  const auto it = context == -1 ? table.end() : table.find(number);
  HelpText text;
  if (it != table.end()) {
    text = it->second;
  } else {
    text.title = Text(msgfile::LibraryMessage(600));
    text.lines.push_back(Text(msgfile::LibraryMessage(602)));
  }
  ++depth;
  // F1 offers the keys' help only in the outer window, and not when that window already shows it.
  const bool offer_keys = depth == 1 && context != keys_help;
  constexpr int kInner = 66;
  std::vector<std::string> lines;
  for (const auto& l : text.lines) {
    // The text is 64 columns wide, which leaves a blank column on either side inside the frame.
    const auto wrapped = WrapText(l, kInner - 2);
    lines.insert(lines.end(), wrapped.begin(), wrapped.end());
  }
  const int area_rows = s.work_bottom() - s.work_top();
  // Two rows go to the frame, and at least one row of text remains even for an empty text. With 40
  // lines and 21 rows of work area, 19 lines are visible and the last possible first line is 21.
  const int visible = std::max(1, std::min<int>(static_cast<int>(lines.size()), area_rows - 2));
  const int height = visible + 2, width = kInner + 2;
  int top = 0, left = 0;
  if (!PlaceBox(height, width, 0, 0, &top, &left)) {
    // The count must go back on this way out too, or later requests for help would be taken for
    // nested ones and ignored.
    --depth;
    ReportFailure(1);
    return;
  }
  if (offer_keys)
    PushKeyHelp(0, msgfile::LibraryMessage(620), msgfile::LibraryMessage(621),
                msgfile::LibraryMessage(624), msgfile::LibraryMessage(625),
                msgfile::LibraryMessage(622), msgfile::LibraryMessage(623));
  else
    PushKeyHelp(0, msgfile::LibraryMessage(620), msgfile::LibraryMessage(621),
                msgfile::LibraryMessage(622), msgfile::LibraryMessage(623));
  PromptScope waiting(PromptInfo::kHelp, -1);
  // The bar and cursor of the service below are switched off while help is open and put back after
  // it closes.
  const bool focus = s.has_focus, cursor = s.has_cursor;
  s.has_focus = s.has_cursor = false;
  ModalStatus status;
  Layer* l = OpenLayer(top, left, height, width, true, kColourHelp);
  const int id = l->id;
  l->Frame(kFrameDouble, Attr(kColourHelp, kFrame));
  // Cut to 64 characters, the title with its two blanks just fits between the corners.
  const std::string title = " " + text.title.substr(0, kInner - 2) + " ";
  l->Put(top, left + (width - static_cast<int>(title.size())) / 2, title, Attr(kColourHelp, kTitle));
  int first = 0;
  const int last_first = std::max(0, static_cast<int>(lines.size()) - visible);
  for (bool open = true; open;) {
    // The layer is looked up by its id on every pass, because a key wait can change the list of
    // layers, as the keys' help does when it opens and closes its own.
    for (auto& layer : s.layers)
      if (layer->id == id) l = layer.get();
    // Clearing first removes what a longer line left behind before scrolling.
    l->Fill(top + 1, left + 1, visible, kInner, ' ', Attr(kColourHelp, kText));
    for (int r = 0; r < visible && first + r < static_cast<int>(lines.size()); ++r)
      l->Put(top + 1 + r, left + 2, lines[first + r], Attr(kColourHelp, kText));
    // An arrow in the frame tells that more text lies in that direction; otherwise the frame's own
    // line character is drawn over it.
    l->Put(top, left + width - 3, std::string(1, first > 0 ? '\x18' : '\xCD'), Attr(kColourHelp, kFrame));
    l->Put(top + height - 1, left + width - 3, std::string(1, first < last_first ? '\x19' : '\xCD'),
           Attr(kColourHelp, kFrame));
    const Key key = GetKey();
    // Typed characters do nothing here; only special keys scroll or close the window.
    if (!key.special) continue;
    switch (key.code) {
      case kKeyUp: first = std::max(0, first - 1); break;
      case kKeyDown: first = std::min(last_first, first + 1); break;
      case kKeyPageUp: first = std::max(0, first - visible); break;
      case kKeyPageDown: first = std::min(last_first, first + visible); break;
      case kKeyHome: first = 0; break;
      case kKeyEnd: first = last_first; break;
      case kKeyF1:
        if (offer_keys) ShowHelp(keys_help);
        break;
      case kKeyEscape:
      case kKeyEnter: open = false; break;
      default: break;
    }
  }
  for (auto& layer : s.layers)
    if (layer->id == id) {
      // The loop must stop after the close, since closing can change the list it walks through.
      CloseLayer(layer.get());
      break;
    }
  s.has_focus = focus;
  s.has_cursor = cursor;
  PopKeyHelp();
  --depth;
}

}  // namespace screen
