// The product settings: the state file that keeps the product name and the
// log detail level between runs, and the two header lines that show them.
#include <algorithm>
#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "dos/stream.h"
#include "msgfile/format.h"
#include "msgfile/msgfile.h"
#include "screen/screen.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "shell/shell.h"

namespace shell {

namespace {

constexpr int16_t kMsgStateFileName = 101;
constexpr int16_t kMsgProductPrompt = 14;
constexpr int16_t kMsgLevelResults = 91;
constexpr int16_t kMsgLevelErrors = 92;
constexpr int16_t kMsgLevelDetails = 93;

constexpr size_t kProductNameSize = sizeof(runlog::ShellSettings::product_name);
// The product prompt: field width and the longest name it takes.
constexpr int kProductFieldWidth = 60;
constexpr int kProductMaxLength = 50;

// Header lines: screen lines 1 and 2, cleared from column 1 for 79 columns;
// right-aligned texts end just before column kHeaderRight.
constexpr int kHeaderLine1 = 1;
constexpr int kHeaderLine2 = 2;
constexpr int kHeaderWidth = 79;
constexpr int kHeaderRight = 79;

constexpr int16_t kMsgCannotWriteFile = 470;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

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

namespace {

// The state file is written whole under this name first, then takes the
// place of the old one, so a program killed while writing never leaves a cut
// state file. DOS renames only onto a free name: between the delete of the
// old file and the rename only the new one exists, and it is read then.
constexpr const char* kStateFileNew = "KELVADEX.$$$";

// Writes the state file; the DOS error of the first step that failed, or 0.
uint16_t CreateStateFile(const char* product_name, int16_t level) {
  const std::string name = msgfile::GetMessage(kMsgStateFileName);
  uint16_t error = 0;
  dos::Stream* s = dos::OpenStream(kStateFileNew, "wt", &error);
  if (s == nullptr) return error != 0 ? error : dos::kAccessDenied;
  const std::string text = kxfmt::Format("%s\n%d", product_name, level);
  const bool written = dos::StreamWrite(text.data(), text.size(), s) == text.size();
  if (written) error = dos::StreamFlush(s);
  const uint16_t closed = dos::CloseStream(s);
  if (error == 0) error = closed;
  if (!written || error != 0) {
    dos::Delete(kStateFileNew);
    return error != 0 ? error : dos::kHandleDiskFull;
  }
  const uint16_t deleted = dos::Delete(name.c_str());
  if (deleted != dos::kOk && deleted != dos::kFileNotFound) {
    dos::Delete(kStateFileNew);
    return deleted;
  }
  return dos::Rename(kStateFileNew, name.c_str());
}

// Tells the operator that the state file cannot be written, with the reason,
// once until a write succeeds again; until then the product name and level
// last only this run.
void ReportStateFileFailure(uint16_t error) {
  static bool failing = false;
  if (error == 0) failing = false;
  if (error == 0 || failing) return;
  failing = true;
  std::string directory;
  dos::GetCurrentDirectory(0, &directory);
  const std::string where = kxfmt::Format("%c:\\%s", 'A' + dos::GetCurrentDrive(), directory);
  const std::string name = msgfile::GetMessage(kMsgStateFileName);
  screen::ShowErrorBox(kMsgCannotWriteFile, 2, name, where, runlog::WriteFailureReason(error));
}

// Writes a header text at column 1 or right-aligned, cut to fit the line.
void WriteHeaderText(int line, const std::string& text, bool right_aligned) {
  const int length = static_cast<int>(std::min<size_t>(text.size(), kHeaderRight - 1));
  const int column = right_aligned ? kHeaderRight - length : 1;
  screen::WriteOnScreen(line, column, text.data(), length);
}

}  // namespace

int LoadProductSettings(char* product_name, int16_t* log_detail_level) {
  dos::Stream* s = dos::OpenStream(msgfile::GetMessage(kMsgStateFileName), "rt");
  // A write that was ended between the delete and the rename left only the
  // new file, which is complete.
  if (s == nullptr) s = dos::OpenStream(kStateFileNew, "rt");
  if (s != nullptr) {
    ReadStateFile(s, product_name, log_detail_level);
    dos::CloseStream(s);
    return 1;
  }
  screen::PushKeyHelp(runlog::g_settings.message_slot, 5, 6, 7, 8, 9, 10, 11, 13);
  const int result = screen::EditFieldPrompt(0, 0, 1, kProductFieldWidth, kMsgProductPrompt, -1,
                                     product_name, kProductMaxLength);
  screen::PopKeyHelp();
  if (result < 0 || (result & screen::kEditEscape) != 0) return 0;
  // An empty name is accepted at the first start; the product form refuses it.
  ReportStateFileFailure(CreateStateFile(product_name, *log_detail_level));
  return 1;
}

bool WriteStateFile() {
  const uint16_t error =
      CreateStateFile(runlog::g_settings.product_name, runlog::g_settings.log_detail_level);
  ReportStateFileFailure(error);
  return error == 0;
}

void ShowHeader() {
  screen::PushColourSet(screen::kColourHeader);
  const std::string blank(kHeaderWidth, ' ');
  screen::WriteOnScreen(kHeaderLine1, 1, blank.data(), kHeaderWidth);
  screen::WriteOnScreen(kHeaderLine2, 1, blank.data(), kHeaderWidth);
  WriteHeaderText(kHeaderLine2, runlog::g_settings.os_description, false);
  if (!runlog::IsLocalTarget()) {
    WriteHeaderText(
        kHeaderLine1,
        kxfmt::Format("%s\\%s", runlog::g_settings.server_name, runlog::g_settings.root_path),
        false);
  }
  WriteHeaderText(kHeaderLine1,
                  kxfmt::Format("Product under test: %s", runlog::g_settings.product_name), true);
  int16_t label = kMsgLevelResults;
  if (runlog::g_settings.log_detail_level == 2) label = kMsgLevelErrors;
  if (runlog::g_settings.log_detail_level == 3) label = kMsgLevelDetails;
  WriteHeaderText(kHeaderLine2, msgfile::GetMessage(label), true);
  WriteStateFile();
  screen::PopColourSet();
}

}  // namespace shell
