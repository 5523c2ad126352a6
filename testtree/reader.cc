// Reading operations over the definition file's stream in a file slot.
#include "testtree/reader.h"

#include <climits>

#include "dos/dos.h"
#include "dos/stream.h"
#include "runlog/runlog.h"
#include "testtree/keywords.h"
#include "testtree/report.h"

namespace testtree {

namespace {

constexpr int kEof = -1;
// Longest section name compared; a longer header matches no wanted name.
constexpr size_t kSectionNameSize = 64;

// Stays set from a report until the next FindSection, so callers can test it after a whole step.
bool g_fault = false;

dos::Stream* SlotStream(int slot) {
  runlog::FileSlot* f = runlog::GetFileSlot(slot);
  return f != nullptr ? f->stream : nullptr;
}

// A missing stream reads as end of file, so the loops below end at once without a null check of
// their own.
int Get(dos::Stream* s) { return s != nullptr ? dos::StreamGetc(s) : kEof; }

void Unget(int c, dos::Stream* s) {
  if (s != nullptr && c != kEof) dos::StreamUngetc(c, s);
}

// Call once for each line end consumed; one that is pushed back is counted when it is read again.
void CountLine(int slot) {
  if (runlog::FileSlot* f = runlog::GetFileSlot(slot)) ++f->line;
}

}  // namespace

void SetDefinitionFault() { g_fault = true; }
bool DefinitionFault() { return g_fault; }

// A last line without a line end returns 0 and is not counted.
int SkipLine(int slot) {
  dos::Stream* s = SlotStream(slot);
  for (int c = Get(s); c != kEof; c = Get(s)) {
    if (c == '\n') {
      CountLine(slot);
      return 1;
    }
  }
  return 0;
}

uint32_t CurrentLine(int slot) {
  runlog::FileSlot* f = runlog::GetFileSlot(slot);
  return f != nullptr && f->stream != nullptr ? f->line : 0;
}

int FindSection(int slot, const char* name) {
  g_fault = false;
  runlog::FileSlot* f = runlog::GetFileSlot(slot);
  dos::Stream* s = SlotStream(slot);
  if (s != nullptr && dos::StreamRewind(s) == dos::kOk) {
    f->line = 1;
    for (int c = Get(s); c != kEof; c = Get(s)) {
      if (c == '\n') {
        CountLine(slot);
        continue;
      }
      if (c != '[') {
        if (SkipLine(slot) == 0) break;
        continue;
      }
      // A header: the name runs to "]". A header without "]" on its line names
      // no section.
      char header[kSectionNameSize];
      size_t n = 0;
      bool fits = true;
      for (c = Get(s); c != kEof && c != ']' && c != '\n'; c = Get(s)) {
        // Keeps 63 characters and the NUL. A longer name is still read to its "]", so the search
        // goes on from the right place.
        if (n + 1 < sizeof header) {
          header[n++] = static_cast<char>(c);
        } else {
          fits = false;
        }
      }
      header[n] = '\0';
      // The rest of the header line stays unread; the first SkipLine in NextEntry drops it.
      if (c == ']' && fits && EqualIgnoringAzCase(header, name)) return 1;
      if (c == '\n') CountLine(slot);
      // Skipping the rest keeps a later "[" on this line from being taken as a header.
      if (c == ']' && SkipLine(slot) == 0) break;
      if (c == kEof) break;
    }
  }
  SetDefinitionFault();
  runlog::OperatorErrorBox(tree_msg::kNoSection, 1, name, f != nullptr ? f->name : "");
  return 0;
}

int NextEntry(int slot) {
  dos::Stream* s = SlotStream(slot);
  // Drops what is left of the header or the previous entry. This relies on NextTokenUnreported
  // leaving the line end in the stream; otherwise a whole entry would be lost.
  SkipLine(slot);
  int c = Get(s);
  for (;;) {
    if (c == '[' || c == kEof) return 0;
    while (c == ' ') c = Get(s);
    while (c == ';') {
      SkipLine(slot);
      c = Get(s);
    }
    while (c == '\n') {
      CountLine(slot);
      c = Get(s);
    }
    // The character after a skipped line may need skipping too. For "   \n  ; note\n\tKEY" the
    // first round stops at the second line's space, and the second passes the comment and returns
    // at the tab.
    if (c == ';' || c == '[' || c == ' ' || c == kEof) continue;
    Unget(c, s);
    return 1;
  }
}

int NextToken(int slot, char* buffer, size_t size, int upcase) {
  bool too_long = false;
  const int got = NextTokenUnreported(slot, buffer, size, upcase, &too_long);
  if (too_long) ReportTooLongToken(slot, buffer, size);
  return got;
}

void ReportTooLongToken(int slot, char* buffer, size_t size) {
  ReportDefinitionFault(tree_msg::kTokenTooLong, CurrentLine(slot), static_cast<unsigned>(size - 1),
                        buffer);
  // Cleared only after the report, which prints the token's start from this buffer.
  buffer[0] = '\0';
}

int NextTokenUnreported(int slot, char* buffer, size_t size, int upcase, bool* too_long_out) {
  dos::Stream* s = SlotStream(slot);
  int c = Get(s);
  while (c == ' ' || c == '\t') c = Get(s);
  size_t n = 0;
  bool too_long = false;
  for (; c != kEof && c != ' ' && c != '\t' && c != '\n' && c != ';'; c = Get(s)) {
    // One byte is kept for the NUL. With size 8, ABCDEFGHIJ stores ABCDEFG and consumes HIJ, so
    // the next call starts at the following token.
    if (n + 1 < size) {
      buffer[n++] = static_cast<char>(c);
    } else {
      too_long = true;
    }
  }
  buffer[n] = '\0';
  if (c == ';') {
    // The comment runs to the line end, which stays for NextEntry.
    do {
      c = Get(s);
    } while (c != kEof && c != '\n');
  }
  // Putting the line end back makes further calls on this line return 0 and leaves the counting to
  // SkipLine.
  if (c == '\n') Unget(c, s);
  *too_long_out = too_long;
  if (too_long) return 0;
  if (upcase == 1) {
    for (size_t i = 0; i < n; ++i) {
      buffer[i] = static_cast<char>(dos::UpperCase(static_cast<uint8_t>(buffer[i])));
    }
  }
  return n > 0 ? 1 : 0;
}

int32_t ParseSize(const char* token) {
  int64_t value = 0;
  const char* p = token;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Holding at 2^31 bounds the next multiplication, and even the shift by 20 then gives 2^51,
    // which fits in 64 bits.
    if (value > INT32_MAX) value = INT32_MAX + int64_t{1};  // held above range
  }
  if (*p == 'K' || *p == 'k') value <<= 10;
  if (*p == 'M' || *p == 'm') value <<= 20;
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

}  // namespace testtree
