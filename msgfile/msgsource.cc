/*
 * Turns UTF-8 message sources into the bytes of a message file in three stages that hand over a
 * vector of entries. Parsing splits a source into lines, appends an entry for a line that starts
 * with a number, and adds quoted strings to that entry until a line ends it. Checking then looks
 * at the collected entries together, so it can compare numbers across sources, and building lays
 * them out behind an index. Building relies on the check having passed, because it indexes by
 * number without testing for duplicates or the upper limit. Complaints gather in the caller's
 * vector, and work goes on after an error so that one run can report several.
 */
#include "msgfile/msgsource.h"

#include <algorithm>
#include <map>

#include "dos/cp437.h"
#include "msgfile/format.h"

namespace msgfile {

namespace {

constexpr uint16_t kFormatVersion = 1;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Puts the letters back into source notation for diagnostics: "is" becomes "[i s]" and no kinds at
// all becomes "[]".
std::string KindList(const std::string& kinds) {
  std::string out = "[";
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (k) out += ' ';
    out += kinds[k];
  }
  return out + "]";
}

std::string CodePoint(char32_t u) {
  char buf[16];
  kxfmt::FormatInto(buf, sizeof buf, "U+%04X", static_cast<uint32_t>(u));
  return buf;
}

// Decodes one UTF-8 character at s[*p]; returns false for bad UTF-8.
bool DecodeUtf8(std::string_view s, size_t* p, char32_t* out) {
  uint8_t b = static_cast<uint8_t>(s[*p]);
  int extra;
  char32_t u;
  if (b < 0x80) { u = b; extra = 0; }
  else if ((b & 0xE0) == 0xC0) { u = b & 0x1F; extra = 1; }
  else if ((b & 0xF0) == 0xE0) { u = b & 0x0F; extra = 2; }
  else if ((b & 0xF8) == 0xF0) { u = b & 0x07; extra = 3; }
  else return false;
  // The last byte of the character sits at *p + extra, so a sequence cut off by the end of the
  // line is refused before its missing bytes are read. The first byte is read without a test, so
  // *p must be inside s.
  if (*p + extra >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    uint8_t c = static_cast<uint8_t>(s[*p + k]);
    if ((c & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: C3 A9 starts with u = 3 and gives (3 << 6) | 0x29 =
    // 0xE9.
    u = (u << 6) | (c & 0x3F);
  }
  // Smallest value that needs each length. C0 80 decodes to 0, which is below 0x80, so this
  // overlong form is refused, as are surrogates and values past U+10FFFF.
  static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (u < kMin[extra] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
  *p += extra + 1;
  *out = u;
  return true;
}

// Holds the state of one source. The two vectors belong to the caller and must outlive the parser.
// While open_ is set, the entry being filled is entries_->back(), so nothing else may append to
// the vector in the meantime.
class Parser {
 public:
  Parser(const std::string& file, std::vector<MessageEntry>* entries,
         std::vector<MessageDiagnostic>* diagnostics)
      : file_(file), entries_(entries), diagnostics_(diagnostics) {}

  bool Run(std::string_view source) {
    // A byte order mark would otherwise stand before the first number and make that line a syntax
    // error.
    if (source.size() >= 3 && source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
    size_t start = 0;
    while (start < source.size()) {
      size_t end = source.find('\n', start);
      if (end == std::string_view::npos) end = source.size();
      std::string_view line = source.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++line_;
      Line(line);
      start = end + 1;
    }
    // The last entry has no following line to end it, so its missing text is noticed only here.
    Close();
    return ok_;
  }

 private:
  void Error(const std::string& text) {
    diagnostics_->push_back({file_, line_, text, true});
    ok_ = false;
  }

  // Ends the open entry; an entry must have received a text.
  void Close() {
    if (open_ && !has_text_) {
      // Uses the line of the entry's number, since line_ has usually moved on to the line that
      // ended the entry. The entry is then removed, so later stages do not see it.
      MessageDiagnostic d{file_, entries_->back().line,
                          kxfmt::Format("message %d has no text", entries_->back().number), true};
      diagnostics_->push_back(d);
      ok_ = false;
      entries_->pop_back();
    }
    open_ = false;
  }

  void Line(std::string_view line) {
    size_t p = 0;
    while (p < line.size() && IsBlank(line[p])) ++p;
    // Blank and comment lines end the entry too, so a quoted continuation after one of them is an
    // error.
    if (p == line.size() || line[p] == '#') {
      Close();
      return;
    }
    if (p == 0 && IsDigit(line[0])) {
      Close();
      Entry(line);
      return;
    }
    if (p > 0 && line[p] == '"') {
      if (!open_) {
        Error("a continuation line must follow a message entry directly");
        return;
      }
      Strings(line, p);
      return;
    }
    Close();
    Error(p == 0 ? "expected a message number, a comment or an indented continuation"
                 : "an indented line must be a quoted continuation of the text");
  }

  void Entry(std::string_view line) {
    size_t p = 0;
    long number = 0;
    while (p < line.size() && IsDigit(line[p])) {
      number = number * 10 + (line[p] - '0');
      // Capping at each digit keeps the next step at 10000009 or less, so a long run of digits
      // cannot overflow. The capped value still exceeds the limits in the header and fails the
      // range check.
      if (number > 1000000) number = 1000000;  // far beyond any file; reported later
      ++p;
    }
    // A number at the very end of the line passes, because the text may begin on a continuation
    // line.
    if (p < line.size() && !IsBlank(line[p])) {
      Error("the message number must be followed by a blank");
      return;
    }
    MessageEntry e;
    e.number = static_cast<int>(number);
    e.file = file_;
    e.line = line_;
    while (p < line.size() && IsBlank(line[p])) ++p;
    if (p < line.size() && line[p] == '[') {
      size_t close = line.find(']', p);
      if (close == std::string_view::npos) {
        Error("argument kinds need a closing \"]\"");
        return;
      }
      // Set even for "[]", which declares that the text takes no arguments; that differs from
      // leaving the brackets out.
      e.has_kinds = true;
      for (size_t k = p + 1; k < close; ++k) {
        char c = line[k];
        if (IsBlank(c)) continue;
        // Kinds are single letters set apart by blanks: "[i s]" is accepted, while "[is]" fails at
        // the "i" because an "s" follows it directly.
        if ((c == 'i' || c == 's') && (k + 1 == close || IsBlank(line[k + 1]))) {
          e.kinds.push_back(c);
        } else {
          Error(
              kxfmt::Format("unknown argument kind in \"%s\" (use i for an integer, s for a text)",
                            std::string(line.substr(p, close - p + 1))));
          return;
        }
      }
      p = close + 1;
    }
    // The entry must be in the vector before its strings are read, because Quoted appends to the
    // last element.
    entries_->push_back(e);
    open_ = true;
    has_text_ = false;
    Strings(line, p);
  }

  // Reads the quoted strings from line[p] on and appends them to the open
  // entry's text; allows a trailing comment.
  void Strings(std::string_view line, size_t p) {
    for (;;) {
      while (p < line.size() && IsBlank(line[p])) ++p;
      if (p == line.size() || line[p] == '#') return;
      if (line[p] != '"') {
        Error("expected a quoted text");
        return;
      }
      // A bad string drops the rest of the line but leaves the entry open, so continuation lines
      // after it are still parsed instead of being reported as stray.
      if (!Quoted(line, &p)) return;
      has_text_ = true;
    }
  }

  // Expects *pos at the opening quote and moves it past the closing one on success. On failure
  // *pos is unchanged, but characters already appended stay in the entry's text.
  bool Quoted(std::string_view line, size_t* pos) {
    std::string& text = entries_->back().text;
    size_t p = *pos + 1;
    while (p < line.size() && line[p] != '"') {
      char c = line[p];
      if (c == '\\') {
        if (p + 1 >= line.size()) break;
        char e = line[p + 1];
        p += 2;
        switch (e) {
          case 'n': text += '\n'; break;
          case 'r': text += '\r'; break;
          case 't': text += '\t'; break;
          case '\\': text += '\\'; break;
          case '"': text += '"'; break;
          case 'x': {
            int hi = p < line.size() ? HexValue(line[p]) : -1;
            int lo = p + 1 < line.size() ? HexValue(line[p + 1]) : -1;
            if (hi < 0 || lo < 0) {
              Error("\\x needs two hexadecimal digits");
              return false;
            }
            if (hi == 0 && lo == 0) {
              Error("\\x00 would end the text early; a message text cannot hold a NUL");
              return false;
            }
            // The byte is stored as it is, without conversion: \x82 adds 8 * 16 + 2 = 130, already
            // a code page 437 value. Characters written directly go through UnicodeToCp437
            // instead.
            text += static_cast<char>(hi * 16 + lo);
            p += 2;
            break;
          }
          default:
            Error(kxfmt::Format("unknown escape \"\\%c\" (use \\n \\r \\t \\\\ \\\" or \\xHH)", e));
            return false;
        }
        continue;
      }
      char32_t u;
      size_t at = p;
      if (!DecodeUtf8(line, &p, &u)) {
        Error("the text is not valid UTF-8");
        return false;
      }
      // Tested before the control characters below, which would otherwise refuse a tab typed
      // directly into the text.
      if (u == '\t') {
        text += '\t';
        continue;
      }
      if (u < 0x20 || u == 0x7F) {
        Error(kxfmt::Format("control character %s in a text; write it as an escape",
                          CodePoint(u)));
        return false;
      }
      uint8_t b;
      if (!dos::UnicodeToCp437(u, &b)) {
        Error(kxfmt::Format("character %s (%s) has no code page 437 form",
                          CodePoint(u), std::string(line.substr(at, p - at))));
        return false;
      }
      text += static_cast<char>(b);
    }
    if (p >= line.size()) {
      Error("the quoted text is not closed on this line");
      return false;
    }
    *pos = p + 1;
    return true;
  }

  std::string file_;
  std::vector<MessageEntry>* entries_;
  std::vector<MessageDiagnostic>* diagnostics_;
  unsigned line_ = 0;
  bool open_ = false;
  bool has_text_ = false;
  bool ok_ = true;
};

void PutLE(std::string* out, uint32_t v, int n) {
  // Writes the low n bytes of v, lowest first: 11 with n = 4 gives 0B 00 00 00.
  for (int k = 0; k < n; ++k) out->push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

}  // namespace

std::string FormatDiagnostic(const MessageDiagnostic& d) {
  return kxfmt::Format("%s:%u: %s%s", d.file, d.line, d.error ? "" : "warning: ", d.text);
}

bool ParseMessageSource(const std::string& file_name, std::string_view source,
                        std::vector<MessageEntry>* entries,
                        std::vector<MessageDiagnostic>* diagnostics) {
  Parser parser(file_name, entries, diagnostics);
  return parser.Run(source);
}

bool CheckMessageEntries(const std::vector<MessageEntry>& entries, int max_number,
                         std::vector<MessageDiagnostic>* diagnostics) {
  bool ok = true;
  // Points into entries, which stays unchanged during the loop. A number above the limit is
  // skipped before it gets here, and a repeated one keeps its first place, so a third definition
  // also names the first.
  std::map<int, const MessageEntry*> seen;
  for (const MessageEntry& e : entries) {
    auto error = [&](const std::string& text) {
      diagnostics->push_back({e.file, e.line, text, true});
      ok = false;
    };
    if (e.number > max_number) {
      error(kxfmt::Format("message number %d is above the largest this file can hold (%d)",
                        e.number, max_number));
      continue;
    }
    auto [it, fresh] = seen.emplace(e.number, &e);
    if (!fresh) {
      error(kxfmt::Format("message %d is defined twice: first at %s:%u", e.number,
                        it->second->file, it->second->line));
      continue;
    }
    // A warning leaves ok alone, so an overlong text by itself does not make the check fail.
    if (e.text.size() > kFetchedTextLimit) {
      diagnostics->push_back(
          {e.file, e.line,
           kxfmt::Format("message %d is %u characters long; it is cut to %u when fetched",
                       e.number, static_cast<unsigned>(e.text.size()),
                       static_cast<unsigned>(kFetchedTextLimit)),
           false});
    }
    std::string kinds, problem;
    bool fillable = kxfmt::ConversionKinds(e.text, &kinds, &problem);
    // Declared kinds make a mismatch an error: a text taking "is" under an entry declaring "i" is
    // reported as [i s] against [i]. Without a declaration the text may never be used as a format,
    // so an unusable conversion is only a warning.
    if (e.has_kinds) {
      if (!fillable) {
        error(kxfmt::Format("message %d: %s", e.number, problem));
      } else if (kinds != e.kinds) {
        error(kxfmt::Format("message %d: its conversions take %s but the entry declares %s",
                          e.number, KindList(kinds), KindList(e.kinds)));
      }
    } else if (!fillable) {
      diagnostics->push_back(
          {e.file, e.line,
           kxfmt::Format("message %d: %s; write %%%% for a percent sign if the text is "
                       "used as a format",
                       e.number, problem),
           false});
    }
  }
  return ok;
}

std::string BuildMessageFile(const std::vector<MessageEntry>& entries,
                             std::string_view header) {
  std::vector<const MessageEntry*> by_number(entries.size());
  for (size_t k = 0; k < entries.size(); ++k) by_number[k] = &entries[k];
  std::sort(by_number.begin(), by_number.end(),
            [](const MessageEntry* a, const MessageEntry* b) { return a->number < b->number; });
  // The index has a slot for every number from 0 to the highest, which sorting has put last.
  // Without entries the count is 0 and the index is empty.
  uint32_t count = by_number.empty() ? 0 : static_cast<uint32_t>(by_number.back()->number) + 1;

  std::string out(header);
  out.push_back('\x1A');
  PutLE(&out, kFormatVersion, 2);
  PutLE(&out, count, 4);

  // Texts follow the index; the first byte after the index is the empty text
  // that every number without an entry points at.
  std::string texts(1, '\0');
  // Offsets count from the start of the index, so count * 4 is the byte just behind it. With
  // messages 1 ("ab") and 3, count is 4: numbers 0 and 2 keep offset 16, message 1 gets 17 and
  // message 3 gets 20.
  std::vector<uint32_t> index(count, count * 4);
  for (const MessageEntry* e : by_number) {
    index[e->number] = static_cast<uint32_t>(count * 4 + texts.size());
    texts += e->text;
    texts.push_back('\0');
  }
  for (uint32_t v : index) PutLE(&out, v, 4);
  out += texts;
  return out;
}

}  // namespace msgfile
