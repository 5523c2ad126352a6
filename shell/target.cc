// The target description: the drive and directory current at start, local or
// on a file server.
#include <string>

#include "dos/dos.h"
#include "fsclient/fsclient.h"
#include "msgfile/format.h"
#include "runlog/settings.h"
#include "shell/shell.h"

namespace shell {

namespace {

// Size of the OS description field.
constexpr size_t kOsDescriptionSize = sizeof(runlog::ShellSettings::os_description);


// False for the terminating NUL too, so ParseServerVersion can use it as an end-of-text check.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void DetectLocalTarget(char* os_description) {
  // The DOS current directory: drive letter, ":" and the full directory path.
  std::string dir;
  // The directory comes without drive or leading backslash; the format below adds both, giving
  // "C:\WORK" for "WORK".
  dos::GetCurrentDirectory(0, &dir);
  // Drives count from 0 for A, so 2 gives 'C'.
  const char letter = static_cast<char>('A' + dos::GetCurrentDrive());
  kxfmt::FormatInto(runlog::g_settings.current_directory,
                    sizeof runlog::g_settings.current_directory, "%c:\\%s", letter, dir);
  // The version is 100 x major plus minor: 622 prints as "DOS v6.22", and 605 as "DOS v6.05"
  // thanks to the two-digit minor.
  const int version = dos::Version();
  kxfmt::FormatInto(os_description, kOsDescriptionSize, "DOS v%d.%02d", version / 100,
                    version % 100);
  runlog::g_settings.local_dos_version = static_cast<int16_t>(version);
  runlog::g_settings.server_version = 0;
}

void DetectServerTarget(char* os_description) {
  runlog::g_settings.local_dos_version = 0;
  fsproto::ServerDescription description;
  // Emptied first, so that a failed query leaves no old text and the version parsed below becomes
  // 0.
  os_description[0] = '\0';
  if (fsclient::GetServerDescription(runlog::g_settings.drive_connection, &description) ==
      fsproto::kFsOk) {
    dos::CopyText(os_description, kOsDescriptionSize, description.revision);
  }
  fsproto::ConnectionInfo info;
  // When this query fails, the user and server names keep their earlier values.
  if (fsclient::GetConnectionInfo(runlog::g_settings.drive_connection, fsproto::kConnectionInfoSize,
                                  &info) == fsproto::kFsOk) {
    dos::CopyText(runlog::g_settings.user_name, sizeof runlog::g_settings.user_name,
                  info.login_name);
    dos::CopyText(runlog::g_settings.server_name, sizeof runlog::g_settings.server_name,
                  info.server_name);
  }
  // Parses the copy already cut to the field, so a digit beyond its end does not count.
  runlog::g_settings.server_version = ParseServerVersion(os_description);
}

}  // namespace

int16_t ParseServerVersion(const char* text) {
  const char* p = text;
  while (*p != '\0' && !IsDigit(*p)) ++p;
  if (*p == '\0') return 0;
  // For "v3.12" this gives 300; the tens digit makes it 310 and the last digit 312.
  int version = 100 * (*p - '0');
  ++p;  // past the first digit
  // Stepping over the separator without this check would pass the terminator of a text such as
  // "v3".
  if (*p == '\0') return static_cast<int16_t>(version);
  ++p;  // past the separator
  if (!IsDigit(*p)) return static_cast<int16_t>(version);
  version += 10 * (*p - '0');
  ++p;
  if (IsDigit(*p)) version += *p - '0';
  return static_cast<int16_t>(version);
}

void DetectTarget(char* os_description) {
  fsclient::DriveInfo drive;
  const uint16_t rc = fsclient::GetDriveInfo(0, fsclient::kPathFormatServer, &drive);
  if (rc == fsproto::kFsOk) {
    dos::CopyText(runlog::g_settings.current_directory, sizeof runlog::g_settings.current_directory,
                  drive.full_path);
    dos::CopyText(runlog::g_settings.root_path, sizeof runlog::g_settings.root_path,
                  drive.root_path);
    // Must be stored before DetectServerTarget runs, which queries the server through this
    // connection.
    runlog::g_settings.drive_connection = drive.connection;
  } else {
    // A drive the file-server client cannot report on is not a server drive.
    runlog::g_settings.root_path[0] = '\0';
    runlog::g_settings.drive_connection = 0;
    drive.status = fsclient::kDriveLocal;
  }
  // One local flag is enough, even when the network flag is set as well. The local branch then
  // replaces the current directory stored above with the one DOS reports.
  if ((drive.status & (fsclient::kDriveLocal | fsclient::kDriveLocalNoPaths)) != 0) {
    DetectLocalTarget(os_description);
  } else {
    DetectServerTarget(os_description);
  }
}

}  // namespace shell
