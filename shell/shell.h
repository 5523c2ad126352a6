// The program shell: start-up and shutdown, the target description, the
// product settings with their state file, the two header lines, and the menus
// from which the operator chooses (main menu, log detail level, product name,
// category lists).
#ifndef KX_SHELL_SHELL_H_
#define KX_SHELL_SHELL_H_

#include <cstdint>
#include <string>

namespace dos {
class Stream;
}

namespace shell {

// ---- Program identity, kept in the program file as two tags.
extern const char kProgramNameTag[];     // "NaMe=Kelvadex"
extern const char kProgramVersionTag[];  // "VeRsIoN=1.00"
const char* ProgramName();               // the name tag from its sixth character
const char* ProgramVersion();            // the version tag from its ninth character

// The whole program: start-up, the main menu and the shutdown. `program_path`
// is the program's own DOS path. Returns the exit status (0; failures that end
// the program with 1 leave through the screen services and do not return).
// REQUIRES: the DOS layer is started.
int RunProgram(const char* program_path);

// Fills the target fields of the shell settings from the drive and directory
// current now; `os_description` is the settings' 64-byte field.
void DetectTarget(char* os_description);

// The server version of an operating-system revision text: 100 x the first
// digit, 10 x the digit two places after it, plus the digit after that when
// there is one ("... 3.12" gives 312, "4.1" 410, "3.11a" 311). 0 when the text
// holds no digit; a missing tens digit adds nothing.
int16_t ParseServerVersion(const char* os_description);

// Fills the product name (64 bytes) and the log detail level from the state
// file, or asks for the product name and creates the state file. Returns 1
// when a product name is in place, 0 when the prompt was left with Escape.
int LoadProductSettings(char* product_name, int16_t* log_detail_level);

// Reads a state file from `s`: its first line into product_name (a buffer
// the size of ShellSettings::product_name; the line is cut to fit with its
// NUL, the rest of a longer line skipped), then a decimal integer after optional white space into *level,
// held to the range of int16_t. A missing or malformed number leaves *level
// unchanged.
void ReadStateFile(dos::Stream* s, char* product_name, int16_t* level);

// Writes the state file ("%s\n%d" of product name and log detail level, text
// mode) in the current directory, whole under a temporary name first. Returns
// true when it was written; the first failure of a program run is shown in
// an error box with its reason.
bool WriteStateFile();

// Draws header lines 1 and 2 from the shell settings and rewrites the state
// file.
void ShowHeader();

// Logs out of and closes the storage connection when there is one; failures
// are shown in error boxes (severity 2).
void ReleaseStorageConnection();

// The fatal-exit hook: writes the closing line of a run in progress
// (EndRunInProgress with `reason`), closes every open file slot (the run log
// with its trailer) and releases the storage connection.
void ShutdownHook(int16_t reason);

// ---- Menus.

// Shows the main menu until the operator confirms leaving it.
void MainMenu();
// Action of the main menu for the chosen value (-1 after Escape): 0 to leave,
// -1 to stay.
int MainMenuAction(int value, void* args);
// Shows the log detail level menu once, then redraws the header.
void LevelMenu();
// Edits the product name (64 bytes) until it is not empty; redraws the header
// when it changed.
void ChangeProduct(char* product_name);
// Target kinds of the category list.
enum class TargetKind { kLocal, kServer };
// Shows the category list of the target kind with RunTests as its action.
void CategoryList(TargetKind kind);

}  // namespace shell

#endif  // KX_SHELL_SHELL_H_
