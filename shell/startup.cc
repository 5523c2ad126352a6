// The program entry's start-up sequence and shutdown.
#include <cstdio>
#include <cstring>
#include <string>

#include "msgfile/format.h"
#include "msgfile/msgfile.h"
#include "screen/screen.h"
#include "runlog/settings.h"
#include "shell/shell.h"

namespace shell {

const char kProgramNameTag[] = "NaMe=Kelvadex";
const char kProgramVersionTag[] = "VeRsIoN=1.00";

const char* ProgramName() { return kProgramNameTag + 5; }
const char* ProgramVersion() { return kProgramVersionTag + 8; }

namespace {

constexpr const char* kMessageFileName = "Kelvadex.msg";
constexpr const char* kHelpFileName = "KELVADEX.HEP";
constexpr int kMessageFileSlot = 1;

constexpr int16_t kMsgTitle = 0;
constexpr int16_t kMsgSecondTitle = 1;
constexpr int16_t kMsgTag = 2;
constexpr int16_t kMsgNoProductName = 4;
constexpr uint16_t kMsgVersion = 167;
constexpr int kTopAreaWithHeader = 4;

// The version message's text from this character on is the version.
constexpr size_t kVersionOffset = 8;

void PrintConsole(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintMessageFileMissing() {
  PrintConsole(kxfmt::Format("\n%s-%s-999: %s\n", ProgramName(), ProgramVersion(),
                           "The message file for this utility (Kelvadex.Msg)\r\ncannot be found."));
}

void PrintMessageFileWrongVersion() {
  PrintConsole(kxfmt::Format(
      "\n%s-%s-998:\nThe message file found for this utility (Kelvadex.Msg) is an incorrect "
      "version.\r\nThe correct version is %s.\r\nSee your network supervisor for assistance.\n",
      ProgramName(), ProgramVersion(), ProgramVersion()));
}

// True when the version message of the file in `slot` names this version.
bool MessageFileVersionMatches(int slot) {
  const char* text = msgfile::GetMessageText(slot, kMsgVersion);
  if (std::strlen(text) < kVersionOffset) return false;
  return std::strcmp(text + kVersionOffset, ProgramVersion()) == 0;
}

// Asks for the product settings until a name is in place; false when the
// operator declined to give one.
bool ProductSettingsInPlace() {
  while (LoadProductSettings(runlog::g_settings.product_name,
                             &runlog::g_settings.log_detail_level) == 0) {
    const int answer = screen::AskYesNo(kMsgNoProductName, 0, 0, 1);
    // No ends the program; so does a question that cannot be shown, which
    // would otherwise ask for ever.
    if (answer == 0 || answer == -2) return false;
  }
  return true;
}

}  // namespace

int RunProgram(const char* program_path) {
  runlog::g_settings.password[0] = '\0';
  runlog::g_settings.user_name[0] = '\0';
  kxfmt::FormatInto(runlog::g_settings.program_drive, sizeof runlog::g_settings.program_drive, "%s",
                    program_path);

  msgfile::SetLoadDirectory(program_path);
  screen::ScreenOptions options;
  options.top_area_style = 2;
  options.no_effect_2 = 0;
  options.key_help_lines = 1;
  options.status_lines = 2;
  options.no_effect_5 = 1;
  screen::SetScreenOptions(options);

  const int slot = msgfile::OpenMessageFile(kMessageFileSlot, kMessageFileName);
  if (slot < 0) {
    PrintMessageFileMissing();
    return 0;
  }
  runlog::g_settings.message_slot = static_cast<int16_t>(slot);
  if (!MessageFileVersionMatches(slot)) {
    msgfile::CloseMessageFile(slot);
    PrintMessageFileWrongVersion();
    return 0;
  }

  screen::StartScreen(kMsgTitle, kMsgSecondTitle, kMsgTag, kTopAreaWithHeader, kHelpFileName);
  DetectTarget(runlog::g_settings.os_description);
  screen::SetFatalExitHook(ShutdownHook);

  if (ProductSettingsInPlace()) {
    screen::PushKeyHelp(runlog::g_settings.message_slot, 5, 6, 7, 8, 9, 15, 11, 16);
    ShowHeader();
    MainMenu();
    screen::PopKeyHelp();
  }

  ReleaseStorageConnection();
  msgfile::CloseMessageFile(runlog::g_settings.message_slot);
  screen::EndScreen();
  return 0;
}

}  // namespace shell
