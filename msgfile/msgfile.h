// The message catalogue: numbered texts fetched from message files that are
// found by language, load directory and PATH, held open in five slots.
//
// Program-wide message numbers (signed 16-bit):
//   0..32767   message N of the program's message file (slot 1)
//   -1         the empty text
//   -2..-42    a registered text (bound at run time by RegisterMessageText)
//   other      library message (N & 0x7FFF) of the toolkit's file (slot 0)
// So "library message N" is LibraryMessage(N) == 0x8000 + N.
//
// All texts are NUL-terminated bytes of code page 437 and belong to the
// catalogue: a fetched text stays valid only until the next fetch from the same
// slot. Single-threaded.
#ifndef KX_MSGFILE_MSGFILE_H_
#define KX_MSGFILE_MSGFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace msgfile {

// Program-wide number of library message n.
constexpr int16_t LibraryMessage(int n) { return static_cast<int16_t>(0x8000 + n); }

constexpr int kMessageSlots = 5;
constexpr size_t kMessagePathSize = 256;

// Derives the load directory from the program's own (DOS) path and marks it set.
void SetLoadDirectory(const char* program_path);
// The load directory ("C:\KX\"), empty until set.
const char* GetLoadDirectory();

// Searches for a message, help or index file: the name as given, then (with
// TXLANGUAGE set, for each language L of its comma-separated list)
// "<load>NLS\L\name" and "<parent of load>NLS\L\name", then the load
// directory, the current directory and PATH, and every subdirectory of
// "<load>NLS" and of "<parent of load>NLS". On success writes the full upper-cased path into path
// (kMessagePathSize bytes) and returns 0, else leaves path empty and returns 1.
int FindMessageFile(const char* file_name, char* path);

// Searches for the display driver file: the name as given (so a bare name is
// looked for in the current directory), then each directory of PATH from the
// left, then the load directory and every subdirectory of "<load>NLS" and of
// "<parent of load>NLS". A driver file on PATH is thus taken before the one
// that ships beside the program. Only files on local drives are taken: a
// driver file can redirect the program's output, and a network drive's
// directories are writable by other users of the server. Files found on a
// network drive are passed over and, with passed_over, listed there (full
// paths). Results as FindMessageFile.
int FindDriverFile(const char* file_name, char* path,
                   std::vector<std::string>* passed_over = nullptr);

// Opens a message file into `slot` (0..4, or -1 for the first free of 1..4).
// Returns the slot, or -1 not found, -2 open failed, -3 no memory, -4 read
// failed (also: no 0x1A mark in the first 410 bytes), -5 no free slot / slot
// >= 5, -6 slot already open, -7 load directory not set. The slot's text
// buffer has the size in force now.
int OpenMessageFile(int slot, const char* file_name);

// Text of message `number` of the file in `slot` (a number with the top bit
// set reads library message number & 0x7FFF from slot 0). Empty text when the
// slot is closed or the text cannot be read.
const char* GetMessageText(int slot, uint16_t number);

// The accessor everything else uses; dispatches by the number classes above.
// A failing fetch nested three deep ends the program (fatal path).
const char* GetMessage(int16_t number);

// Binds a caller-owned text to -2..-42; any other number raises the error box
// (library message 88, severity 2) and stores nothing.
void RegisterMessageText(int16_t number, const char* text);

void CloseMessageFile(int slot);
void CloseAllMessageFiles();

// Text buffer size (2048 at start; the screen start-up sets 256 before opening
// the toolkit's file): the buffer of files opened from now on, and the most a
// fetch reads from now on (never more than the slot's own buffer), so a text
// comes back cut to size - 1 characters.
void SetMessageBufferSize(size_t size);

// Full path under which the file in `slot` was found ("" when closed).
const char* MessageFilePath(int slot);

// Hooks the screen services install so the catalogue can report through them
// without depending on the screen layer (either may be null):
//   error_box(message, severity, argument) shows an error box with one integer
//   argument (RegisterMessageText's refusal: library message 88, severity 2);
//   fatal_shutdown() runs the fatal-exit hook with 1 and ends the screen; the
//   catalogue calls it when a fetch nested three deep yields no text, then
//   prints "Unable to access the message file ..." and exits with status 1.
struct MessageHooks {
  void (*error_box)(int16_t message, int severity, long argument) = nullptr;
  void (*fatal_shutdown)() = nullptr;
};
void SetMessageHooks(const MessageHooks& hooks);

}  // namespace msgfile

#endif  // KX_MSGFILE_MSGFILE_H_
