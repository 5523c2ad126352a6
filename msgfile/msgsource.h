// Message sources: the readable UTF-8 text from which message files are
// compiled, and the binary message file built from them.
//
// Source format (one message per entry, see docs/messages.md):
//   # comment                      (a line whose first non-blank is "#")
//   45 [i s] "Line %u: cannot write %s.\n"
//   210      "First part, "        (number, optional kinds, quoted text)
//            "second part.\n"      (continuation: indented quoted text)
// Escapes: \n \r \t \\ \" \xHH. Texts are converted to code page 437.
// [kinds] lists the arguments the text's conversions take, in order: i for an
// integer (any integer conversion, %c and "*"), s for a text.
#ifndef KX_MSGFILE_MSGSOURCE_H_
#define KX_MSGFILE_MSGSOURCE_H_

#include <string>
#include <string_view>
#include <vector>

namespace msgfile {

// Largest message number a message file can hold (program-wide numbers have
// 15 bits for a message of the program's file).
constexpr int kMaxMessageNumber = 32767;
// Largest library message number (library message N is number 0x8000 + N,
// which must stay below the registered texts -42..-2).
constexpr int kMaxLibraryMessageNumber = 32725;

struct MessageEntry {
  int number = 0;
  std::string text;     // code page 437 bytes, no NUL
  bool has_kinds = false;
  std::string kinds;    // "is" for [i s]
  std::string file;     // source file name, for diagnostics
  unsigned line = 0;    // line of the number
};

// One complaint about a source, "file:line: text" when printed.
struct MessageDiagnostic {
  std::string file;
  unsigned line = 0;
  std::string text;
  bool error = true;  // false: a warning, the file is still built
};
std::string FormatDiagnostic(const MessageDiagnostic& d);

// Parses one source file (UTF-8) and appends its entries. Appends a diagnostic
// for every fault (bad syntax, a character code page 437 lacks, bad UTF-8);
// returns false when there was an error.
bool ParseMessageSource(const std::string& file_name, std::string_view source,
                        std::vector<MessageEntry>* entries,
                        std::vector<MessageDiagnostic>* diagnostics);

// Texts longer than this are cut when fetched once the screen services run
// (their text buffer is 256 bytes); CheckMessageEntries warns about them.
constexpr size_t kFetchedTextLimit = 255;

// Checks entries of all sources of one message file together: numbers from 0
// to max_number, no number twice (naming both places), texts whose
// conversions match their [kinds] (an entry without kinds only gets a warning
// when its conversions cannot be filled at all), and warns about texts longer
// than kFetchedTextLimit. Returns false on an error.
bool CheckMessageEntries(const std::vector<MessageEntry>& entries, int max_number,
                         std::vector<MessageDiagnostic>* diagnostics);

// Builds the binary message file: header text, 0x1A, six bytes (format
// version 1 as 16 bits and the number of index entries as 32 bits, both
// little-endian; the catalogue reads neither), the index of 32-bit offsets
// counted from its own start, and the NUL-terminated texts. A number that no
// entry has gets the empty text. REQUIRES: entries passed CheckMessageEntries
// and header holds no 0x1A and is at most kMaxMessageHeader bytes.
constexpr size_t kMaxMessageHeader = 400;
std::string BuildMessageFile(const std::vector<MessageEntry>& entries,
                             std::string_view header);

}  // namespace msgfile

#endif  // KX_MSGFILE_MSGSOURCE_H_
