/*
 * Loads numbered message texts from the source tree and builds from them the regular expressions
 * that tests match against a run log. The constructor passes each .txt file to Read, which fills
 * texts_; lookups, Lead and Pattern then work from that map. The log helpers at the end reach it
 * through the shared object that Texts returns.
 */
#include "tests/support/message_texts.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>

#include "tests/support/build_paths.h"
#include "tests/support/tempdir.h"

namespace testsupport {

namespace {

// Takes a quoted literal from its opening quote and stops at the first unescaped closing quote,
// ignoring what follows. The source characters "A\x41\n" give AA and a line break; an unknown
// escape gives the character after the backslash.
std::string Unquote(const std::string& q) {
  std::string out;
  for (size_t i = 1; i < q.size() && q[i] != '"'; ++i) {
    if (q[i] != '\\' || i + 1 >= q.size()) {
      out += q[i];
      continue;
    }
    const char e = q[++i];
    if (e == 'n') {
      out += '\n';
    } else if (e == 'r') {
      out += '\r';
    } else if (e == 't') {
      out += '\t';
    } else if (e == 'x') {
      out += static_cast<char>(std::stoi(q.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

}  // namespace

MessageTexts::MessageTexts() {
  namespace fs = std::filesystem;
  // With the error code, a directory that cannot be opened gives an empty range instead of an
  // exception, and texts_ stays empty.
  std::error_code ec;
  for (const auto& e :
       fs::directory_iterator(fs::path(SourceDir()) / "data/msg/kelvadex", ec)) {
    if (e.path().extension() == ".txt") Read(ReadHostFile(e.path()));
  }
}

const std::string& MessageTexts::operator()(int n) const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string none;
  auto it = texts_.find(n);
  return it == texts_.end() ? none : it->second;
}

std::string MessageTexts::Lead(int n) const {
  const std::string& t = (*this)(n);
  // Without a conversion or line break find_first_of gives npos, the largest size_t, so the
  // minimum is 30.
  return t.substr(0, std::min<size_t>(30, t.find_first_of("%\n")));
}

// Copies the text between conversions quoted and replaces the conversions in order. For "Read %d
// of %s." and the arguments {"3", nullopt} the result is "Read 3 of [^\n]*?\.". Arguments are
// quoted here, so callers pass them plain; missing ones count as nullopt.
std::string MessageTexts::Pattern(int n,
                                  const std::vector<std::optional<std::string>>& args) const {
  static const std::regex conversion(R"(%[-+ #0]*[0-9*]*(\.[0-9*]+)?[hlNF]*[diuoxXcsp])");
  const std::string& t = (*this)(n);
  std::string out;
  size_t last = 0, i = 0;
  for (auto m = std::sregex_iterator(t.begin(), t.end(), conversion); m != std::sregex_iterator();
       ++m, ++i) {
    out += Quote(t.substr(last, m->position() - last));
    out += (i < args.size() && args[i]) ? Quote(*args[i]) : "[^\n]*?";
    last = m->position() + m->length();
  }
  return out + Quote(t.substr(last));
}

std::string MessageTexts::Quote(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement, $& stands for the matched character, so "1.00" becomes "1\.00".
  return std::regex_replace(text, special, R"(\$&)");
}

// An entry line holds a number, an optional bracketed part that is dropped, and a quoted text.
// Indented quoted lines after it are appended with nothing between them. A number that occurs
// again replaces the earlier text.
void MessageTexts::Read(const std::string& source) {
  static const std::regex entry(R"(^(\d+)\s*(\[[^\]]*\])?\s*(".*)$)");
  static const std::regex more(R"(^\s+(".*)$)");
  int current = -1;
  size_t start = 0;
  while (start < source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    const std::string line = source.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (std::regex_match(line, m, entry)) {
      current = std::stoi(m[1]);
      texts_[current] = Unquote(m[3]);
    } else if (current >= 0 && std::regex_match(line, m, more)) {
      texts_[current] += Unquote(m[1]);
    } else {
      // Any other line, a blank one included, ends the message, so a later indented text is not
      // added to it.
      current = -1;
    }
  }
}

const MessageTexts& Texts() {
  // Built at the first call, so a later change of KX_SOURCE_DIR has no effect.
  static const MessageTexts texts;
  return texts;
}

size_t LogFind(const std::string& log, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(log, m, std::regex(pattern)) ? static_cast<size_t>(m.position())
                                                        : std::string::npos;
}

bool LogMatches(const std::string& log, const std::string& pattern) {
  return LogFind(log, pattern) != std::string::npos;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa".
size_t LogCount(const std::string& log, const std::string& pattern) {
  const std::regex re(pattern);
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator()));
}

}  // namespace testsupport

namespace testsupport {

std::array<int, 3> SummaryRow(const std::string& log, int label) {
  const size_t summary = log.find(Texts()(400) + "\n");
  if (summary == std::string::npos) return {-1, -1, -1};
  const std::regex row("\n    " + MessageTexts::Quote(Texts()(label)) +
                       " +([0-9]+) +([0-9]+) +([0-9]+)\n");
  std::smatch m;
  // Searching from the summary heading on keeps an equal row earlier in the log from being taken.
  const std::string block = log.substr(summary);
  if (!std::regex_search(block, m, row)) return {-1, -1, -1};
  return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}

}  // namespace testsupport

namespace testsupport {

std::string LogAtBackupPromptPattern(const std::string& product) {
  const MessageTexts& t = Texts();
  // The label is quoted here but value is already a regular expression, so literal values must be
  // quoted by the caller.
  const auto line = [&](int label, const std::string& value) {
    return MessageTexts::Quote(t(label)) + "  " + value + "\n";
  };
  std::string pattern = "^" + line(108, MessageTexts::Quote(product)) + line(109, "[^\n]+") +
                        line(110, "[^\n]+") + line(448, "1\\.00") + line(449, "[^\n]+") +
                        line(450, MessageTexts::Quote(t(27) + ", " + t(339))) +
                        line(451, "[^\n]+") + "\n" + "([^\n]+\n)?";  // a check left out
  for (int category : {27, 339}) {
    pattern += t.Pattern(43, {t(category)}) + "Test files created\\.\n" +
               t.Pattern(44, {t(category)}) + "Test files verified\\.\n";
  }
  return pattern + "$";
}

std::string SmallDefinitionText() {
  // Section headings come from the messages and so follow their wording. Lines end in CR LF.
  const MessageTexts& t = Texts();
  return "[" + t(183) + "]\r\n"
         "DIR   .\\D\r\n"
         "FILE  .\\D\\A.DAT  600  HIDDEN\r\n"
         "[" + t(69) + "]\r\n"
         "FILE  .\\B.DAT    10\r\n";
}

}  // namespace testsupport
