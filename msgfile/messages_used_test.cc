// Every message number the code uses exists in the compiled message files,
// and the arguments passed with it fit the kinds its source declares.
//
// What the scan catches, in the *.cc and *.h files (tests and fuzz targets
// excluded) of shell/ testtree/ dataset/ compare/ requester/ screen/:
//   * every constant named kMsg... (or kLibMsg...) defined as a number or as
//     LibraryMessage(N): by convention these hold message numbers;
//   * calls of the services that take message numbers, at their message
//     positions (table kCalls), when the argument is a literal number,
//     LibraryMessage(N) or a constant of the same folder;
//   * GetMessage(X) anywhere, and LibraryMessage(N) anywhere except as a help
//     context (ShowHelp(...), "...context = ...", "..._help = ...": help
//     contexts number help texts, not messages);
//   * the screen services' own helpers Text(N) (a fetch) and Library(N, ...)
//     (the console text of library message N);
//   * the format arguments of ShowErrorBox, ShowMessageBox, ShowNoticeBox,
//     ReportDefinitionFault, ReportStepFault, Library, and of LogPrint,
//     ReportPrint, kxfmt::Format and kxfmt::FormatInto given GetMessage(X) or
//     Text(X) as their format:
//     their number must equal the declared kinds; string literals, .c_str(),
//     .data() and GetMessage(...) count as texts, number and character
//     literals as integers, anything else is not judged.
// Not caught: numbers computed at run time or kept in tables without a kMsg
// name, and the types of variables passed as arguments.
// GCC 12 reports false maybe-uninitialized warnings inside <regex> when
// building with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "msgfile/msgfile.h"
#include "msgfile/msgsource.h"
#include "tests/support/build_paths.h"
#include "tests/support/tempdir.h"

namespace msgfile {

namespace {

namespace fs = std::filesystem;

// One use of a message number in the code.
struct Use {
  std::string where;  // file:line
  int number;         // program-wide: 0..32767, or 0x8000 + N for library N
  std::string call;
  bool has_args = false;   // a call whose format arguments were counted
  std::string arg_kinds;   // per argument: 'i', 's' or '?' (not judged)
};

// Removes comments and namespace qualifiers (`msgfile::GetMessage(2)` reads
// as `GetMessage(2)`), keeping string and character literals and line breaks.
std::string StripComments(const std::string& src) {
  std::string out;
  size_t i = 0;
  while (i < src.size()) {
    char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      i += 2;
      while (i + 1 < src.size() && !(src[i] == '*' && src[i + 1] == '/')) {
        if (src[i] == '\n') out += '\n';
        ++i;
      }
      i += 2;
    } else if (c == 'R' && i + 2 < src.size() && src[i + 1] == '"') {
      size_t open = src.find('(', i);
      std::string delim = ")" + src.substr(i + 2, open - i - 2) + "\"";
      size_t end = src.find(delim, open);
      end = end == std::string::npos ? src.size() : end + delim.size();
      out += src.substr(i, end - i);
      i = end;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < src.size() && src[j] != c && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      out += src.substr(i, j + 1 - i);
      i = j + 1;
    } else if ((std::isalpha(static_cast<unsigned char>(c)) || c == '_') &&
               (i == 0 ||
                !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'))) {
      size_t j = i;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_'))
        ++j;
      if (src.compare(j, 2, "::") != 0) out += src.substr(i, j - i);
      i = src.compare(j, 2, "::") == 0 ? j + 2 : j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The top-level arguments of the call whose "(" is at src[open].
std::vector<std::string> CallArguments(const std::string& src, size_t open) {
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  for (size_t i = open; i < src.size(); ++i) {
    char c = src[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < src.size() && src[j] != c) j += src[j] == '\\' ? 2 : 1;
      current += src.substr(i, j + 1 - i);
      i = j;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0) continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        args.push_back(current);
        break;
      }
    } else if (c == ',' && depth == 1) {
      args.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  for (std::string& a : args) {
    a = std::regex_replace(a, std::regex("^\\s+|\\s+$"), "");
  }
  if (args.size() == 1 && args[0].empty()) args.clear();
  return args;
}

using Constants = std::map<std::string, int>;

std::optional<int> ParseNumber(const std::string& text) {
  static const std::regex lib("^LibraryMessage\\(\\s*(\\d+)\\s*\\)$");
  static const std::regex num("^(0[xX][0-9a-fA-F]+|\\d+)$");
  std::smatch m;
  if (std::regex_match(text, m, lib)) return 0x8000 + std::stoi(m[1]);
  if (std::regex_match(text, m, num)) return static_cast<int>(std::stol(m[1], nullptr, 0));
  return std::nullopt;
}

// The message number an argument names: a literal, LibraryMessage(N), a
// constant, or one of these in a cast.
std::optional<int> Resolve(std::string arg, const Constants& constants) {
  static const std::regex cast("^(static_cast<[^>]*>|int16_t|uint16_t)\\s*[({](.*)[)}]$");
  std::smatch m;
  while (std::regex_match(arg, m, cast)) arg = m[2];
  arg = std::regex_replace(arg, std::regex("^\\s+|\\s+$"), "");
  if (auto n = ParseNumber(arg)) return n;
  auto it = constants.find(arg);
  if (it != constants.end()) return it->second;
  return std::nullopt;
}

char KindOfArgument(const std::string& a) {
  if (!a.empty() && a[0] == '"') return 's';
  if (std::regex_search(a, std::regex("(\\.c_str\\(\\)|\\.data\\(\\))$"))) return 's';
  if (std::regex_match(a, std::regex("^(GetMessage|Text)\\(.*\\)$"))) return 's';
  if (std::regex_match(a, std::regex("^-?(0[xX][0-9a-fA-F]+|\\d+)[uUlL]*$"))) return 'i';
  if (!a.empty() && a[0] == '\'') return 'i';
  return '?';
}

struct CallShape {
  const char* name;
  std::vector<int> message_positions;
  int first_format_argument;  // -1: none; the message it applies to is the last position
  bool library = false;       // the positions hold library message numbers
};

// Services whose arguments are message numbers.
const CallShape kCalls[] = {
    {"GetMessage", {0}, -1},
    {"ShowErrorBox", {0}, 2},
    {"OperatorErrorBox", {0}, 2},
    {"OperatorNotice", {0, 1}, 2},
    {"ShowMessageBox", {0}, 3},
    {"ShowNoticeBox", {0, 1}, 2},
    {"AskYesNo", {0}, -1},
    {"EditFieldPrompt", {4}, -1},
    {"PasswordPrompt", {3}, -1},
    {"AddMenuItem", {0, 3}, -1},
    {"RunMenu", {0}, -1},
    {"RunSelectionList", {0}, -1},
    {"OpenLogWindow", {0}, -1},
    {"StartScreen", {0, 1, 2}, -1},
    {"IsKeyword", {1}, -1},
    {"KeywordText", {0}, -1},
    {"ReportDefinitionFault", {0}, 1},
    {"ReportStepFault", {0}, 1},
    {"Text", {0}, -1},                // the screen services' fetch
    {"Library", {0}, 1, true},        // their console text of library message N
};

// Formatting calls that take GetMessage(X) as their format: position of the
// format.
const std::pair<const char*, int> kFormatCalls[] = {
    {"LogPrint", 1}, {"ReportPrint", 0}, {"Format", 0}, {"FormatInto", 2}};

int LineOf(const std::string& src, size_t pos) {
  return 1 + static_cast<int>(std::count(src.begin(), src.begin() + pos, '\n'));
}

// Scans one source text (comments already stripped).
void ScanSource(const std::string& name, const std::string& src, const Constants& constants,
                std::vector<Use>* uses) {
  static const std::regex def("\\b(k(?:Lib)?Msg\\w*)\\s*=\\s*(LibraryMessage\\(\\s*\\d+\\s*\\)|0[xX][0-9a-fA-F]+|\\d+)\\s*[;,}]");
  for (std::sregex_iterator it(src.begin(), src.end(), def), end; it != end; ++it) {
    if (auto n = ParseNumber((*it)[2])) {
      uses->push_back({name + ":" + std::to_string(LineOf(src, it->position())), *n,
                       (*it)[1].str(), false, ""});
    }
  }
  static const std::regex lib("\\bLibraryMessage\\(\\s*(\\d+)\\s*\\)");
  static const std::regex help_context("(ShowHelp\\s*\\(|\\w*(context|_help)\\s*=)\\s*$");
  for (std::sregex_iterator it(src.begin(), src.end(), lib), end; it != end; ++it) {
    size_t pos = it->position();
    size_t bol = src.rfind('\n', pos);
    bol = bol == std::string::npos ? 0 : bol + 1;
    if (std::regex_search(src.substr(bol, pos - bol), help_context)) continue;
    uses->push_back({name + ":" + std::to_string(LineOf(src, it->position())),
                     0x8000 + std::stoi((*it)[1]), "LibraryMessage", false, ""});
  }
  static const std::regex call("\\b([A-Z][A-Za-z]+)\\s*\\(");
  for (std::sregex_iterator it(src.begin(), src.end(), call), end; it != end; ++it) {
    // Skip names inside string literals: count the quotes before on the line.
    size_t pos = it->position();
    size_t bol = src.rfind('\n', pos);
    bol = bol == std::string::npos ? 0 : bol + 1;
    std::string before = src.substr(bol, pos - bol);
    size_t quotes = 0;
    for (size_t k = 0; k < before.size(); ++k) {
      if (before[k] == '\\') ++k;
      else if (before[k] == '"') ++quotes;
    }
    if (quotes % 2) continue;
    std::string fn = (*it)[1];
    size_t open = pos + it->length() - 1;
    std::vector<std::string> args = CallArguments(src, open);
    std::string where = name + ":" + std::to_string(LineOf(src, pos));

    for (const CallShape& shape : kCalls) {
      if (fn != shape.name) continue;
      std::optional<int> formatted;
      for (int p : shape.message_positions) {
        if (p >= static_cast<int>(args.size())) continue;
        std::optional<int> n = Resolve(args[p], constants);
        if (n && shape.library && *n < 0x8000) *n += 0x8000;
        if (n) {
          if (*n > 0 || fn == "GetMessage" || fn == "Text") {
            uses->push_back({where, *n, fn, false, ""});
            formatted = *n;
          } else {
            formatted.reset();
          }
        } else {
          formatted.reset();
        }
      }
      if (shape.first_format_argument >= 0 && formatted &&
          static_cast<int>(args.size()) >= shape.first_format_argument) {
        Use& u = uses->back();
        u.has_args = true;
        for (size_t k = shape.first_format_argument; k < args.size(); ++k) {
          u.arg_kinds += KindOfArgument(args[k]);
        }
      }
    }
    for (const auto& [format_fn, position] : kFormatCalls) {
      if (fn != format_fn || position >= static_cast<int>(args.size())) continue;
      std::smatch m;
      if (!std::regex_match(args[position], m, std::regex("^(?:GetMessage|Text)\\((.*)\\)$"))) {
        continue;
      }
      auto n = Resolve(m[1].str(), constants);
      if (!n) continue;
      Use u{where, *n, fn, true, ""};
      for (size_t k = position + 1; k < args.size(); ++k) u.arg_kinds += KindOfArgument(args[k]);
      uses->push_back(u);
    }
  }
}

Constants ConstantsOf(const std::string& src) {
  Constants out;
  static const std::regex def("\\b(k\\w+)\\s*=\\s*(LibraryMessage\\(\\s*\\d+\\s*\\)|0[xX][0-9a-fA-F]+|\\d+)\\s*[;,}]");
  for (std::sregex_iterator it(src.begin(), src.end(), def), end; it != end; ++it) {
    if (auto n = ParseNumber((*it)[2])) out.emplace((*it)[1], *n);
  }
  return out;
}

bool IsScannedFile(const fs::path& p) {
  std::string name = p.filename().string();
  std::string ext = p.extension().string();
  if (ext != ".cc" && ext != ".h") return false;
  for (const char* skip : {"_test.cc", "_fuzz.cc", "_test.h", "fixture"}) {
    if (name.find(skip) != std::string::npos) return false;
  }
  return true;
}

std::vector<Use> ScanFolders(const std::string& root, const std::vector<std::string>& folders) {
  std::vector<Use> uses;
  for (const std::string& folder : folders) {
    fs::path dir = fs::path(root) / folder;
    if (!fs::is_directory(dir)) continue;
    std::map<std::string, std::string> sources;
    Constants folder_constants;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file() || !IsScannedFile(e.path())) continue;
      std::string text = StripComments(testsupport::ReadHostFile(e.path().string()));
      sources[folder + "/" + e.path().filename().string()] = text;
    }
    for (const auto& [name, text] : sources) {
      for (const auto& [k, v] : ConstantsOf(text)) folder_constants.emplace(k, v);
    }
    for (const auto& [name, text] : sources) {
      Constants constants = ConstantsOf(text);  // the file's own first
      for (const auto& [k, v] : folder_constants) constants.emplace(k, v);
      ScanSource(name, text, constants, &uses);
    }
  }
  return uses;
}

// The scanner on a small fixture: what it must find and what it must skip.
TEST(MessageUseScanTest, FindsNumbersAtMessagePositionsAndCountsArguments) {
  const std::string src = StripComments(R"(
constexpr int16_t kMsgCannotOpen = 236;
constexpr int16_t kLibMsgBad = LibraryMessage(88);
constexpr int kRows = 4;
// ShowErrorBox(999, 2) in a comment
/* GetMessage(998) in a block */
void F() {
  ShowErrorBox(kMsgCannotOpen, 2, line, name.c_str());
  ShowMessageBox(254, 0, 10, "text, with comma", 3);
  ShowNoticeBox(-1, 241, needed, free_space);
  LogPrint(2, GetMessage(252), store, path);
  LogPrint(0, "GetMessage(997) in a string");
  AddMenuItem(72, kRows, slot, 79);
  AskYesNo(static_cast<int16_t>(145), 0, 0, 1);
  ShowErrorBox(number, 2, x);
  GetMessage(LibraryMessage(573));
  spec.help_context = LibraryMessage(2);
  ShowHelp(LibraryMessage(3));
  const int16_t keys_help = LibraryMessage(4);
  item.help_message = LibraryMessage(12);
  std::string t = kxfmt::Format(GetMessage(0x10), f(a, b));
  StartFailure(Library(109, driver_path, Text(LibraryMessage(635))));
  std::string u = kxfmt::Format(Text(LibraryMessage(634)), bad_line);
  layout.help_context = msgfile::LibraryMessage(5);
  screen::ShowErrorBox(msgfile::LibraryMessage(7), 2, "text");
}
)");
  std::vector<Use> uses;
  ScanSource("x.cc", src, ConstantsOf(src), &uses);
  std::map<int, Use> by_number;
  for (const Use& u : uses) {
    if (u.has_args || !by_number.count(u.number)) by_number[u.number] = u;
  }
  std::set<int> numbers;
  for (const Use& u : uses) numbers.insert(u.number);
  EXPECT_EQ(numbers, (std::set<int>{16, 72, 79, 145, 236, 241, 252, 254, 0x8000 + 7,
                                    0x8000 + 12, 0x8000 + 88, 0x8000 + 109, 0x8000 + 573,
                                    0x8000 + 634, 0x8000 + 635}));
  EXPECT_EQ(by_number[236].arg_kinds, "?s");
  EXPECT_EQ(by_number[254].arg_kinds, "si");
  EXPECT_EQ(by_number[241].arg_kinds, "??");
  EXPECT_EQ(by_number[252].arg_kinds, "??");
  EXPECT_EQ(by_number[16].arg_kinds, "?");
  EXPECT_EQ(by_number[0x8000 + 109].arg_kinds, "?s");
  EXPECT_EQ(by_number[0x8000 + 634].arg_kinds, "?");
  EXPECT_EQ(by_number[0x8000 + 7].arg_kinds, "s");
  EXPECT_EQ(by_number[236].where, "x.cc:8");
}

struct Catalogue {
  std::map<int, MessageEntry> entries;  // program-wide numbers
  std::vector<std::string> problems;
};

Catalogue LoadSources(const std::string& root) {
  Catalogue c;
  for (auto [folder, base] : {std::pair{"kelvadex", 0}, std::pair{"vortelix", 0x8000}}) {
    fs::path dir = fs::path(root) / "data" / "msg" / folder;
    std::vector<MessageEntry> entries;
    std::vector<MessageDiagnostic> diagnostics;
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".txt") files.push_back(e.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      ParseMessageSource(f.string(), testsupport::ReadHostFile(f.string()), &entries,
                         &diagnostics);
    }
    for (const MessageDiagnostic& d : diagnostics) {
      if (d.error) c.problems.push_back(FormatDiagnostic(d));
    }
    for (const MessageEntry& e : entries) c.entries.emplace(base + e.number, e);
  }
  return c;
}

std::string Describe(int number) {
  return number >= 0x8000 ? "library message " + std::to_string(number - 0x8000)
                          : "message " + std::to_string(number);
}

TEST(MessagesUsedTest, EveryNumberTheCodeUsesExistsAndItsArgumentsFit) {
  const std::string source_dir = testsupport::SourceDir();
  const std::string build_dir = testsupport::BuildDir();
  Catalogue sources = LoadSources(source_dir);
  for (const std::string& p : sources.problems) ADD_FAILURE() << p;

  std::vector<Use> uses = ScanFolders(
      source_dir, {"shell", "runlog", "testtree", "dataset", "compare", "requester", "screen"});
  ASSERT_FALSE(uses.empty());

  // The compiled files, found and read by the catalogue itself: the program
  // "runs" from bin/, so the files are found in NLS\ENGLISH.
  dos::StartupError error;
  ASSERT_TRUE(dos::Startup(&error)) << error.reason;
  dos::MountDrive(2, dos::MakeLocalBackend(std::string(build_dir) + "/bin"));
  ASSERT_EQ(dos::SetCurrentDrive(2), 0);
  dos::SetEnv("TXLANGUAGE", nullptr);
  CloseAllMessageFiles();
  SetMessageBufferSize(2048);
  SetLoadDirectory("C:\\KELVADEX.EXE");
  ASSERT_EQ(OpenMessageFile(1, "Kelvadex.msg"), 1);
  ASSERT_EQ(OpenMessageFile(0, "VORTELIX.MSG"), 0);
  EXPECT_STREQ(MessageFilePath(1), "C:\\NLS\\ENGLISH\\KELVADEX.MSG");

  std::set<int> distinct;
  size_t with_args = 0;
  for (const Use& u : uses) {
    distinct.insert(u.number);
    if (u.has_args) ++with_args;
  }
  std::cout << "scanned " << uses.size() << " uses of " << distinct.size()
            << " message numbers, " << with_args << " with counted arguments\n";

  std::set<std::string> reported;
  std::set<int> unchecked;
  for (const Use& u : uses) {
    auto it = sources.entries.find(u.number);
    if (it == sources.entries.end()) {
      if (reported.insert(Describe(u.number)).second) {
        ADD_FAILURE() << u.where << ": " << u.call << " uses " << Describe(u.number)
                      << ", which no message source defines";
      }
      continue;
    }
    const MessageEntry& e = it->second;
    std::string compiled = GetMessage(static_cast<int16_t>(u.number));
    if (compiled != e.text.substr(0, 2047) && reported.insert("c" + Describe(u.number)).second) {
      ADD_FAILURE() << Describe(u.number) << " in the compiled file differs from its source "
                    << e.file << ":" << e.line << " (rebuild the messages target)";
    }
    if (!u.has_args) continue;
    if (!e.has_kinds) {
      if (!u.arg_kinds.empty()) unchecked.insert(u.number);
      continue;
    }
    bool fits = u.arg_kinds.size() == e.kinds.size();
    for (size_t k = 0; fits && k < e.kinds.size(); ++k) {
      fits = u.arg_kinds[k] == '?' || u.arg_kinds[k] == e.kinds[k];
    }
    EXPECT_TRUE(fits) << u.where << ": " << u.call << " passes " << u.arg_kinds.size()
                      << " arguments (" << u.arg_kinds << ") with " << Describe(u.number)
                      << ", whose source " << e.file << ":" << e.line << " declares ["
                      << e.kinds << "]";
  }
  // Texts formatted with arguments but declaring no kinds cannot be checked.
  for (int n : unchecked) {
    const MessageEntry& e = sources.entries[n];
    std::cout << "note: " << Describe(n) << " (" << e.file << ":" << e.line
              << ") is formatted with arguments but declares no [kinds]\n";
  }

  // The catalogue's own texts.
  std::string version = GetMessage(167);
  ASSERT_GE(version.size(), 8u);
  EXPECT_EQ(version.substr(8), "1.00");
  EXPECT_GE(std::string(GetMessage(2)).size(), 1u);
  std::string library_version = GetMessage(LibraryMessage(573));
  ASSERT_GE(library_version.size(), 8u);
  EXPECT_GE(library_version.substr(8), std::string("4.01"));
  auto box = sources.entries.find(LibraryMessage(88) & 0xFFFF);
  ASSERT_NE(box, sources.entries.end());
  EXPECT_EQ(box->second.kinds, "i");

  CloseAllMessageFiles();
  dos::Shutdown();
}

}  // namespace

}  // namespace msgfile
