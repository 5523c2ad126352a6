// The menus and forms of the shell: main menu, log detail level menu, product
// name form and the category lists.
#include <cstring>

#include "msgfile/msgfile.h"
#include "screen/screen.h"
#include "shell/rundriver.h"
#include "runlog/settings.h"
#include "shell/shell.h"

namespace shell {

namespace {

// Main menu.
constexpr int16_t kMsgMainTitle = 3;
constexpr int16_t kMainHelpContext = 3;
constexpr int16_t kMsgConfirmLeave = 37;
constexpr int16_t kMsgServerDriveCurrent = 106;
constexpr int16_t kMsgNoServerTests = 103;
enum MainChoice : uint16_t {
  kLeave = 0,
  kLocalTests = 1,
  kServerTests = 5,
  kLevel = 7,
  kProduct = 8
};

// Log detail level menu.
constexpr int16_t kMsgLevelTitle = 100;
constexpr int16_t kLevelHelpContext = 13;

// Product name form.
constexpr int16_t kMsgProductPrompt = 14;
constexpr int16_t kMsgEmptyProduct = 102;
constexpr int kProductFieldWidth = 60;
constexpr int kProductMaxLength = 50;

// Category lists.
constexpr uint16_t kCategoryListOptions = 0x2111;

// Server versions that offer the server categories: at least 300, below 500.
constexpr int16_t kServerTestsFrom = 300;
constexpr int16_t kServerTestsBelow = 500;

// The callback of every menu and list: the engine's item events need nothing.
int IgnoreItemEvent(screen::ListItem* /*item*/, int /*event*/) { return -1; }

// Runs the items added by `add` as a menu, bracketed as the item lists want.
// `*preselected` (when given) is the item the bar starts on once `add` ran.
template <typename AddItems>
int RunBracketedMenu(int16_t title, int16_t help_context, screen::MenuAction action, AddItems add,
                     screen::ListItem* const* preselected = nullptr) {
  screen::SaveItemList();
  screen::NewItemList();
  screen::SetItemCallback(IgnoreItemEvent);
  add();
  const int result = screen::RunMenu(title, 0, 0, help_context,
                             preselected != nullptr ? *preselected : nullptr, action);
  screen::SetItemCallback(nullptr);
  screen::FreeItemList();
  screen::RestoreItemList();
  return result;
}

int LevelMenuAction(int value, void* /*args*/) {
  if (value >= 1 && value <= 3) runlog::g_settings.log_detail_level = static_cast<int16_t>(value);
  return 0;
}

bool ServerTestsPossible() {
  return !runlog::IsLocalTarget() && runlog::g_settings.server_version >= kServerTestsFrom &&
         runlog::g_settings.server_version < kServerTestsBelow;
}

}  // namespace

int MainMenuAction(int value, void* /*args*/) {
  switch (value) {
    case -1:
    case kLeave:
      return screen::AskYesNo(kMsgConfirmLeave, 0, 0, 1) == 1 ? 0 : -1;
    case kLocalTests:
      if (runlog::IsLocalTarget()) {
        CategoryList(TargetKind::kLocal);
      } else {
        screen::ShowMessageBox(kMsgServerDriveCurrent, 0, 0);
      }
      break;
    case kServerTests:
      if (ServerTestsPossible()) {
        CategoryList(TargetKind::kServer);
      } else {
        screen::ShowMessageBox(kMsgNoServerTests, 0, 0);
      }
      break;
    case kLevel:
      LevelMenu();
      break;
    case kProduct:
      ChangeProduct(runlog::g_settings.product_name);
      break;
    default:
      break;
  }
  return -1;
}

void MainMenu() {
  const int slot = runlog::g_settings.message_slot;
  // The menu opens on the tests of the target at hand: the file server item
  // on a server target.
  screen::ListItem* first = nullptr;
  RunBracketedMenu(kMsgMainTitle, kMainHelpContext, MainMenuAction, [slot, &first] {
    screen::ListItem* local = screen::AddMenuItem(72, kLocalTests, slot, 79);
    screen::ListItem* server = screen::AddMenuItem(75, kServerTests, slot, 82);
    screen::AddMenuItem(89, kLevel, slot, 90);
    screen::AddMenuItem(86, kProduct, slot, 87);
    screen::AddMenuItem(35, kLeave, slot, 36);
    first = runlog::IsLocalTarget() ? local : server;
  }, &first);
}

void LevelMenu() {
  const int slot = runlog::g_settings.message_slot;
  RunBracketedMenu(kMsgLevelTitle, kLevelHelpContext, LevelMenuAction, [slot] {
    screen::AddMenuItem(94, 1, slot, 97);
    screen::AddMenuItem(95, 2, slot, 98);
    screen::AddMenuItem(96, 3, slot, 99);
    screen::AddMenuItem(77, 0, slot, 78);
  });
  ShowHeader();
}

void ChangeProduct(char* product_name) {
  char before[sizeof(runlog::ShellSettings::product_name)];
  std::strncpy(before, product_name, sizeof before - 1);
  before[sizeof before - 1] = '\0';
  for (;;) {
    screen::PushKeyHelp(runlog::g_settings.message_slot, 5, 6, 7, 8, 9, 10, 11, 13);
    const int result = screen::EditFieldPrompt(0, 0, 1, kProductFieldWidth, kMsgProductPrompt, -1,
                                       product_name, kProductMaxLength);
    screen::PopKeyHelp();
    if (result < 0) return;  // the form could not be shown: nothing changed
    if (product_name[0] != '\0') break;
    screen::ShowErrorBox(kMsgEmptyProduct, 2);
  }
  if (std::strcmp(before, product_name) != 0) ShowHeader();
}

void CategoryList(TargetKind kind) {
  const bool local = kind == TargetKind::kLocal;
  const CategoryRow* rows = local ? kLocalCategoryRows : kServerCategoryRows;
  const int16_t title = local ? 34 : 174;
  const int16_t help_context = local ? 11 : 8;
  const int slot = runlog::g_settings.message_slot;

  SetCategoryTableInUse(rows);
  screen::SaveItemList();
  screen::NewItemList();
  screen::SetItemCallback(IgnoreItemEvent);
  int count = 0;
  for (const CategoryRow* row = rows; row->name_message != 0; ++row) {
    screen::AddListItem(msgfile::GetMessage(row->name_message), 0, screen::kItemMarkable, slot,
                        row->help_message);
    ++count;
  }
  screen::PushKeyHelp(slot, 5, 6, 7, 8, 48, 53, 49, 58, 9, 59, 11, 61);
  const int width = static_cast<int>(std::strlen(msgfile::GetMessage(title))) + 2;
  screen::ListItem* selection = nullptr;
  screen::RunSelectionList(title, 0, 0, help_context, count, width, kCategoryListOptions,
                           &selection, RunTests);
  screen::SetItemCallback(nullptr);
  screen::FreeItemList();
  screen::PopKeyHelp();
  screen::RestoreItemList();
  SetCategoryTableInUse(nullptr);
}

}  // namespace shell
