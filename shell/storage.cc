// Releasing the storage-management connection, and the fatal-exit hook.
#include <cstdint>

#include "requester/requester.h"
#include "screen/screen.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "shell/rundriver.h"
#include "shell/shell.h"

namespace shell {

namespace {

constexpr int16_t kMsgLogOutFailed = 249;
constexpr int16_t kMsgCloseFailed = 250;

}  // namespace

void ReleaseStorageConnection() {
  if (runlog::g_settings.storage_connection == 0) return;
  // Both steps run even when the first fails.
  const int32_t logged_out = requester::LogOutOfTarget(&runlog::g_settings.storage_connection);
  if (logged_out != 0) screen::ShowErrorBox(kMsgLogOutFailed, 2, logged_out);
  const int32_t closed = requester::CloseServiceConnection(&runlog::g_settings.storage_connection);
  if (closed != 0) screen::ShowErrorBox(kMsgCloseFailed, 2, closed);
  runlog::g_settings.storage_connection = 0;
}

void ShutdownHook(int16_t reason) {
  EndRunInProgress(reason);
  runlog::CloseAllFileSlots();
  ReleaseStorageConnection();
}

}  // namespace shell
