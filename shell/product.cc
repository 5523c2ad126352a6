// The product settings: the state file that keeps the product name and the
// log detail level between runs, and the two header lines that show them.
#include <algorithm>
#include <cstdint>
#include <string>

#include "dos/stream.h"
#include "msgfile/format.h"
#include "msgfile/msgfile.h"
#include "screen/screen.h"
#include "runlog/settings.h"
#include "shell/shell.h"

namespace {

constexpr int16_t kMsgStateFileName = 101;
constexpr int16_t kMsgProductPrompt = 14;
constexpr int16_t kMsgLevelResults = 91;
constexpr int16_t kMsgLevelErrors = 92;
constexpr int16_t kMsgLevelDetails = 93;

constexpr size_t kProductNameSize = sizeof(ShellSettings::product_name);
// The product prompt: field width and the longest name it takes.
constexpr int kProductFieldWidth = 60;
constexpr int kProductMaxLength = 50;

// Header lines: screen lines 1 and 2, cleared from column 1 for 79 columns;
// right-aligned texts end just before column kHeaderRight.
constexpr int kHeaderLine1 = 1;
constexpr int kHeaderLine2 = 2;
constexpr int kHeaderWidth = 79;
constexpr int kHeaderRight = 79;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Reads the first line into product_name (cut to its field; the rest of a
// longer line is skipped), then a decimal integer after optional white space
// into *level. A missing or malformed number leaves *level unchanged.
void ReadStateFile(dos::Stream* s, char* product_name, int16_t* level) {
  size_t n = 0;
  int c;
  while ((c = dos::StreamGetc(s)) != -1 && c != '\n') {
    if (n + 1 < kProductNameSize) product_name[n++] = static_cast<char>(c);
  }
  product_name[n] = '\0';
  if (c == -1) return;
  do {
    c = dos::StreamGetc(s);
  } while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = dos::StreamGetc(s);
  }
  if (!IsDigit(c)) return;
  long value = 0;
  for (; IsDigit(c); c = dos::StreamGetc(s)) {
    if (value < 100000) value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value > INT16_MAX) value = INT16_MAX;
  if (value < INT16_MIN) value = INT16_MIN;
  *level = static_cast<int16_t>(value);
}

bool CreateStateFile(const char* product_name, int16_t level) {
  dos::Stream* s = dos::OpenStream(GetMessage(kMsgStateFileName), "wt");
  if (s == nullptr) return false;
  const std::string text = kxfmt::Format("%s\n%d", product_name, level);
  const bool written = dos::StreamWrite(text.data(), text.size(), s) == text.size();
  return dos::CloseStream(s) == 0 && written;
}

// Writes a header text at column 1 or right-aligned, cut to fit the line.
void WriteHeaderText(int line, const std::string& text, bool right_aligned) {
  const int length = static_cast<int>(std::min<size_t>(text.size(), kHeaderRight - 1));
  const int column = right_aligned ? kHeaderRight - length : 1;
  WriteOnScreen(line, column, text.data(), length);
}

}  // namespace

int LoadProductSettings(char* product_name, int16_t* log_detail_level) {
  if (dos::Stream* s = dos::OpenStream(GetMessage(kMsgStateFileName), "rt")) {
    ReadStateFile(s, product_name, log_detail_level);
    dos::CloseStream(s);
    return 1;
  }
  PushKeyHelp(g_settings.message_slot, 5, 6, 7, 8, 9, 10, 11, 13);
  const int result = EditFieldPrompt(0, 0, 1, kProductFieldWidth, kMsgProductPrompt, -1,
                                     product_name, kProductMaxLength);
  PopKeyHelp();
  if (result < 0 || (result & kEditEscape) != 0) return 0;
  // An empty name is accepted at the first start; the product form refuses it.
  CreateStateFile(product_name, *log_detail_level);
  return 1;
}

bool WriteStateFile() {
  return CreateStateFile(g_settings.product_name, g_settings.log_detail_level);
}

void ShowHeader() {
  PushColourSet(kColourHeader);
  const std::string blank(kHeaderWidth, ' ');
  WriteOnScreen(kHeaderLine1, 1, blank.data(), kHeaderWidth);
  WriteOnScreen(kHeaderLine2, 1, blank.data(), kHeaderWidth);
  WriteHeaderText(kHeaderLine2, g_settings.os_description, false);
  if (!IsLocalTarget()) {
    WriteHeaderText(kHeaderLine1,
                    kxfmt::Format("%s\\%s", g_settings.server_name, g_settings.root_path), false);
  }
  WriteHeaderText(kHeaderLine1, kxfmt::Format("Product under test: %s", g_settings.product_name),
                  true);
  int16_t label = kMsgLevelResults;
  if (g_settings.log_detail_level == 2) label = kMsgLevelErrors;
  if (g_settings.log_detail_level == 3) label = kMsgLevelDetails;
  WriteHeaderText(kHeaderLine2, GetMessage(label), true);
  WriteStateFile();
  PopColourSet();
}
