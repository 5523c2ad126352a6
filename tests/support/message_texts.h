// The program's message texts read from the message sources
// (data/msg/kelvadex/*.txt under KX_SOURCE_DIR), so that end-to-end
// assertions name messages by number and follow their wording.
#ifndef KX_TESTS_SUPPORT_MESSAGE_TEXTS_H_
#define KX_TESTS_SUPPORT_MESSAGE_TEXTS_H_

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class MessageTexts {
 public:
  // Reads every source file; empty when KX_SOURCE_DIR is not set.
  MessageTexts();

  // Message n's text ("" when there is none).
  const std::string& operator()(int n) const;
  // The start of message n's text, up to its first conversion or line break
  // and at most 30 characters: what a box shows of it on one line whatever
  // the arguments.
  std::string Lead(int n) const;
  // A regular expression for message n as formatted: each conversion matches
  // the given argument, or any text within a line where it is nullopt.
  std::string Pattern(int n, const std::vector<std::optional<std::string>>& args = {}) const;
  // `text` with the characters that are special in a regular expression
  // escaped.
  static std::string Quote(const std::string& text);

 private:
  void Read(const std::string& source);
  std::map<int, std::string> texts_;
};

// The texts of this source tree, read once.
const MessageTexts& Texts();

// Where the first match of `pattern` starts in `log` (npos: none).
size_t LogFind(const std::string& log, const std::string& pattern);
bool LogMatches(const std::string& log, const std::string& pattern);
// How many times `pattern` matches in `log`.
size_t LogCount(const std::string& log, const std::string& pattern);

// The counts of one row of the run log's summary block, the row whose label
// is message `label` (a kind of difference, or 405 for all kinds): new tree,
// after backup, after restore. {-1, -1, -1} when the log has no such row.
std::array<int, 3> SummaryRow(const std::string& log, int label);

// A regular expression for a whole run log as it stands at the backup
// prompt of a run of the two test file categories (messages 27 and 339) for
// `product`: the header lines, the note of a check the target cannot make
// (if any), then each category created and verified without a difference,
// and nothing after (no trailer).
std::string LogAtBackupPromptPattern(const std::string& product);

// A small test definition file of both test file categories: a directory
// with a hidden file, and a file.
std::string SmallDefinitionText();

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_MESSAGE_TEXTS_H_
