// The shell settings: one program-wide instance describing the product under
// test, the log detail level and the target (the drive and directory current
// at start). Subsystems 1 to 3 read it; the fields are filled by the start-up,
// the menus and the test run driver. Text fields are NUL-terminated bytes of
// the DOS code page; array sizes include the NUL.
#ifndef KX_RUNLOG_SETTINGS_H_
#define KX_RUNLOG_SETTINGS_H_

#include <cstdint>

namespace runlog {

struct ShellSettings {
  char product_name[64] = {};      // the prompt accepts at most 50 characters
  int16_t log_detail_level = 2;    // 1, 2 or 3
  int16_t local_dos_version = 0;   // major * 100 + minor; 0 = server target
  int16_t server_version = 0;      // 312 for 3.12; 0 = local target
  char os_description[64] = {};
  char current_directory[256] = {};  // full path of the directory current at start
  char root_path[48] = {};         // "VOL:" part of a server drive; empty locally
  uint16_t drive_connection = 0;   // file-server connection of the current drive
  char server_name[48] = {};
  char user_name[48] = {};
  char password[128] = {};
  char program_drive[3] = {};      // "C:"
  char test_root_path[512] = {};   // root path followed by the test directory
  uint32_t storage_connection = 0; // 0 = none
  int16_t message_slot = 1;        // slot of the program's message file
};

// The one instance.
extern ShellSettings g_settings;

// A local target has a non-zero local DOS version.
inline bool IsLocalTarget() { return g_settings.local_dos_version != 0; }

}  // namespace runlog

#endif  // KX_RUNLOG_SETTINGS_H_
