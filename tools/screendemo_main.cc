// screendemo: every kind of box, question, prompt, menu, list and window of
// the screen services behind one menu. Its texts are registered at run time,
// so it needs only the toolkit's own files (VORTELIX.MSG, the display driver
// file, VORTELIX.IDX, VORTELIX.HEP). Exit status 0 after "Leave", 1 after the
// fatal error item, as the screen services end it otherwise.
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "msgfile/msgfile.h"
#include "screen/screen.h"

namespace {

// Registered texts of the demo.
enum : int16_t {
  // The texts start at -2 because -1 ends the lists given to PushKeyHelp and could not stand for a
  // text there.
  kTitle = -2, kSubtitle = -3, kTag = -4, kMenuTitle = -5,
  kItemMessage = -6, kItemQuestion = -7, kItemEdit = -8, kItemPassword = -9,
  kItemList = -10, kItemLog = -11, /* -12 is the exit question */ kItemError = -13,
  kItemFatal = -14, kItemLeave = -15, kMessageText = -16, kQuestionText = -17,
  kEditPrompt = -18, kPasswordPrompt = -19, kListTitle = -20, kLogTitle = -21,
  kErrorText = -22, kFatalText = -23, kAnswerText = -24, kEditResult = -25,
  kPasswordResult = -26, kListResult = -27, kTxtF1 = -28, kTxtHelp = -29,
  kTxtEnter = -30, kTxtSelect = -31, kTxtEsc = -32, kTxtBack = -33, kTxtSpace = -34,
  kTxtMark = -35, kItemHelp = -36, kTxtExit = -37, kTxtExitMeaning = -38,
};

struct Text {
  int16_t number;
  const char* text;
};
// Placeholders must match the arguments at the place of use: kListResult, for one, takes an int
// and then a C string. Nothing checks this at compile time.
constexpr Text kTexts[] = {
    {kTitle, "Screen Demo"}, {kSubtitle, "Screen services 4.01"}, {kTag, "SCRDEMO"},
    {kMenuTitle, "Demonstration"}, {kItemMessage, "Message box"},
    {kItemQuestion, "Yes/No question"}, {kItemEdit, "Edit field"},
    {kItemPassword, "Password prompt"}, {kItemList, "Selection list"},
    {kItemLog, "Log window"}, {kItemError, "Error box"}, {kItemFatal, "Fatal error"},
    {kItemLeave, "Leave"}, {kMessageText, "This is a message box.\nIt has %d lines."},
    {kQuestionText, "Do you like this demonstration?"},
    {kEditPrompt, "Type a name:"}, {kPasswordPrompt, "Password:"},
    {kListTitle, "Choose fruit"}, {kLogTitle, "Log"},
    {kErrorText, "Something went wrong with %s."}, {kFatalText, "A fatal error: %s."},
    {kAnswerText, "The answer was %d."}, {kEditResult, "Edit result %d, text \"%s\"."},
    {kPasswordResult, "Password result %d, %d characters."},
    {kListResult, "Event %d, marked: %s"}, {kTxtF1, "F1"}, {kTxtHelp, "Help"},
    {kTxtEnter, "Enter"}, {kTxtSelect, "Select"}, {kTxtEsc, "Esc"}, {kTxtBack, "Back"},
    {kTxtSpace, "Space"}, {kTxtMark, "Mark"}, {kItemHelp, "Shows what the item is named after."},
    {kTxtExit, "Alt-F10"}, {kTxtExitMeaning, "Exit"},
};

// Room for 40 characters, the limit given to EditFieldPrompt, and the terminating null. Being
// global, it keeps its contents from one use of the menu item to the next.
char g_name[41] = "demo";
char g_password[16];

// Walks the current item list in order and joins the marked texts with commas: Apple and Cherry
// marked give "Apple,Cherry", no marks give "none". It relies on Fruit's list still being the
// current one.
int ListAction(int event, void*) {
  std::string marked;
  for (const screen::ListItem* i = screen::FirstListItem(); i != nullptr;
       i = screen::NextListItem(i))
    if (screen::ListItemMarked(i))
      marked += std::string(marked.empty() ? "" : ",") + screen::ListItemText(i);
  screen::ShowMessageBox(kListResult, 0, 0, event, marked.empty() ? "none" : marked.c_str());
  return 0;
}

// Runs from inside the main menu's action, and the item functions work on one current list without
// a handle. The menu's list is therefore set aside first, and the fruit list is freed before the
// menu's comes back; in the other order the menu's items would be freed.
void Fruit() {
  screen::SaveItemList();
  screen::NewItemList();
  const char* fruit[] = {"Apple", "Banana", "Cherry", "Date", "Elderberry", "Fig", "Grape"};
  for (const char* f : fruit) screen::AddListItem(f, 0, screen::kItemMarkable, 1, kItemHelp);
  // Pairs of key and meaning, ended by -1. The matching pop must follow, or the main menu would be
  // left with this help.
  screen::PushKeyHelp(1, kTxtF1, kTxtHelp, kTxtSpace, kTxtMark, kTxtEnter, kTxtSelect, kTxtEsc,
                      kTxtBack, -1);
  screen::RunSelectionList(kListTitle, 0, 0, 2, 5, 20, 0x2111, nullptr, ListAction);
  screen::PopKeyHelp();
  screen::FreeItemList();
  screen::RestoreItemList();
}

void LogWindow() {
  const int w =
      screen::OpenWindow(4, 4, 17, 72, 13, 70, 1, msgfile::GetMessage(kLogTitle), 1, 2, 1, 0, 0);
  // Without a window there is nothing to select or close; the menu simply carries on.
  if (w < 0) return;
  screen::SelectWindow(w);
  screen::ClearWindow();
  for (int i = 0; i < 20; ++i) {
    if (i >= 13) screen::ScrollWindow(0, 0, 13, 70, 0, 1, 6);
    char line[40];
    std::snprintf(line, sizeof line, "Log line %d", i + 1);
    screen::WriteInWindow(i >= 13 ? 12 : i, 0, line, -1);
  }
  screen::RefreshWindow();
  // Shown before the window is closed, so the finished log can be seen behind the box.
  screen::ShowMessageBox(kMessageText, 0x80 + 20, 0, 2);
  screen::CloseWindow(w);
}

// Receives the value given to AddMenuItem. Returning -1 keeps the menu running, 0 ends it.
int MainAction(int value, void*) {
  switch (value) {
    case 1: screen::ShowMessageBox(kMessageText, 0, 0, 2); break;
    case 2:
      // The question is an argument of the box, so it is asked and answered before the box
      // appears.
      screen::ShowMessageBox(kAnswerText, 0, 0, screen::AskYesNo(kQuestionText, 0, 0, 1));
      break;
    case 3: {
      const int r = screen::EditFieldPrompt(0, 0, 1, 40, kEditPrompt, -1, g_name, 40, 0, 0);
      screen::ShowMessageBox(kEditResult, 0, 0, r, g_name);
      break;
    }
    case 4: {
      const int r = screen::PasswordPrompt(0, 0, g_password, kPasswordPrompt, sizeof g_password);
      // Shows only the length, not the password. The cast matters because the text's %d expects an
      // int and strlen gives a size_t.
      screen::ShowMessageBox(kPasswordResult, 0, 0, r, static_cast<int>(std::strlen(g_password)));
      break;
    }
    case 5: Fruit(); break;
    case 6: LogWindow(); break;
    case 7: screen::ShowErrorBox(kErrorText, 2, "the demonstration"); break;
    // Differs from the item above in the second argument: 1 ends the program here, so control does
    // not come back to the menu.
    case 8: screen::ShowErrorBox(kFatalText, 1, "the demonstration ends"); break;
    default:  // Leave, or Escape
      return 0;
  }
  return -1;
}

// Writes to standard error, apart from the screen services, to show that the hook ran and with
// which reason.
void Hook(int16_t reason) { std::fprintf(stderr, "screendemo: exit hook %d\n", reason); }

}  // namespace

int main() {
  dos::StartupError error;
  if (!dos::Startup(&error)) {
    std::fprintf(stderr, "%s:%u: %s\n", error.file.c_str(), error.line, error.reason.c_str());
    return 1;
  }
  msgfile::SetLoadDirectory(dos::ProgramPath().c_str());
  // Must come before StartScreen, which is given three of these numbers.
  for (const Text& t : kTexts) msgfile::RegisterMessageText(t.number, t.text);
  screen::SetScreenOptions({2, 0, 1, 2, 1});
  screen::StartScreen(kTitle, kSubtitle, kTag, 4, "SCRDEMO.HEP");
  screen::SetFatalExitHook(Hook);
  screen::PushColourSet(screen::kColourHeader);
  screen::WriteOnScreen(1, 1, "Header line one", -1);
  screen::WriteOnScreen(2, 1, "Header line two", -1);
  screen::PopColourSet();
  screen::PushKeyHelp(1, kTxtF1, kTxtHelp, kTxtEnter, kTxtSelect, kTxtExit, kTxtExitMeaning,
                      kTxtEsc, kTxtBack, -1);
  // The same bracket as in Fruit: whatever list was current is put back once the menu's own has
  // been freed.
  screen::SaveItemList();
  screen::NewItemList();
  // Text number and the value MainAction switches on, in menu order. Leave has 0, which no case
  // handles, so it takes the default branch. A new item needs a pair here and a case there.
  const int16_t items[][2] = {{kItemMessage, 1}, {kItemQuestion, 2}, {kItemEdit, 3},
                              {kItemPassword, 4}, {kItemList, 5}, {kItemLog, 6},
                              {kItemError, 7}, {kItemFatal, 8}, {kItemLeave, 0}};
  for (const auto& i : items) screen::AddMenuItem(i[0], static_cast<uint16_t>(i[1]), 1, kItemHelp);
  // Returns once MainAction gives 0; the calls after it undo the setup in reverse order.
  screen::RunMenu(kMenuTitle, 0, 0, 3, nullptr, MainAction);
  screen::FreeItemList();
  screen::RestoreItemList();
  screen::PopKeyHelp();
  screen::EndScreen();
  return 0;
}
