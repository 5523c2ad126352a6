/*
 * Exercises the message source parser, the checks on its entries, the builder of the binary file
 * and the msgc program that does all of this from the command line. Source text becomes entries,
 * the check judges them against a largest number and their declared argument kinds, and the
 * builder turns them into an image that a small reader defined here takes apart again. Faults are
 * matched by line and by a fragment of the wording, so changing a diagnostic's text can break a
 * test. The last test runs the program through the shell and needs its binary in the build
 * directory.
 */
#include "msgfile/msgsource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "tests/support/build_paths.h"
#include "tests/support/tempdir.h"

namespace msgfile {

namespace {

struct Parsed {
  bool ok = false;
  std::vector<MessageEntry> entries;
  std::vector<MessageDiagnostic> diagnostics;
};

// Starts each call with empty vectors. ParseMessageSource itself appends to what it is given,
// which the test across two files relies on.
Parsed Parse(const std::string& source, const std::string& name = "a.txt") {
  Parsed p;
  p.ok = ParseMessageSource(name, source, &p.entries, &p.diagnostics);
  return p;
}

std::string AllDiagnostics(const std::vector<MessageDiagnostic>& ds) {
  std::string out;
  for (const MessageDiagnostic& d : ds) out += FormatDiagnostic(d) + "\n";
  return out;
}

// Text of message n read back from a built file the way the catalogue reads it.
std::string TextOf(const std::string& image, uint32_t n) {
  // The header text has no fixed length, so the index is found from the 0x1A byte that ends it:
  // one mark byte plus six header bytes gives mark + 7. For "Head\r\n" the mark is at 6 and the
  // index starts at 13.
  size_t mark = image.find('\x1A');
  if (mark == std::string::npos) return "<no mark>";
  size_t base = mark + 7;
  bytes::Reader r(image.data(), image.size());
  uint32_t entry = 0;
  if (!r.Skip(base + 4 * n) || !r.ReadU32LE(&entry)) return "<no entry>";
  // Index entries count from the start of the index, not of the file. With four messages the index
  // takes 16 bytes and the shared empty text byte 16, so "zero" has offset 17 and lies at 13 + 17
  // = 30.
  size_t at = base + entry;
  size_t end = image.find('\0', at);
  // A text without its closing NUL is reported like an offset past the end. The bracketed results
  // differ from the texts the tests expect, so a failure shows which step went wrong.
  if (at >= image.size() || end == std::string::npos) return "<outside>";
  return image.substr(at, end - at);
}

TEST(MessageSourceTest, ParsesEntriesContinuationsEscapesAndComments) {
  Parsed p = Parse(
      "\xEF\xBB\xBF# comment line\r\n"
      "\n"
      "45 [i s] \"Line %u: cannot write %s.\\n\"\r\n"
      "210      \"First part, \"   # trailing comment\n"
      "         \"second part.\"\n"
      "   # an indented comment ends the entry\n"
      "7 [] \"tab\\there \\\"q\\\" back\\\\slash \\x41\\xb3\" \"+more\"\n"
      "8 \"\xC3\xA9\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\xC2\xBD\xCE\xB2\xE2\x86\x91\"\n");
  ASSERT_TRUE(p.ok) << AllDiagnostics(p.diagnostics);
  ASSERT_EQ(p.entries.size(), 4u);
  EXPECT_EQ(p.entries[0].number, 45);
  EXPECT_TRUE(p.entries[0].has_kinds);
  EXPECT_EQ(p.entries[0].kinds, "is");
  EXPECT_EQ(p.entries[0].text, "Line %u: cannot write %s.\n");
  EXPECT_EQ(p.entries[0].line, 3u);
  EXPECT_EQ(p.entries[1].text, "First part, second part.");
  EXPECT_FALSE(p.entries[1].has_kinds);
  // has_kinds tells "[]", a promise of no arguments, from an entry without brackets, which
  // promises nothing.
  EXPECT_TRUE(p.entries[2].has_kinds);
  EXPECT_EQ(p.entries[2].kinds, "");
  // An \x escape gives its byte unchanged, with no conversion to the code page, and a second
  // quoted text on the same line is joined without a separator.
  EXPECT_EQ(p.entries[2].text, "tab\there \"q\" back\\slash A\xB3+more");
  // e acute, box corner, line, corner, one half, beta as sharp s, up arrow
  EXPECT_EQ(p.entries[3].text, "\x82\xDA\xC4\xBF\xAB\xE1\x18");
}

TEST(MessageSourceTest, RefusesFaultsNamingTheLine) {
  struct Case {
    const char* source;
    unsigned line;
    const char* says;
  };
  const Case cases[] = {
      {"1 \"ok\"\n2 \"it\xE2\x80\x99s\"\n", 2, "U+2019"},      // typographic apostrophe
      {"1 \"arrow \xE2\x86\x92\"\n", 1, "no code page 437"},  // its byte would be 0x1A
      {"3 \"bad \\q\"\n", 1, "unknown escape"},
      {"3 \"nul \\x00\"\n", 1, "NUL"},
      {"3 \"short \\x4\"\n", 1, "two hexadecimal"},
      {"3 \"never closed\n", 1, "not closed"},
      {"\n   \"orphan\"\n", 2, "continuation"},
      {"4\n5 \"x\"\n", 1, "message 4 has no text"},
      {"4 [i d] \"%d %d\"\n", 1, "unknown argument kind"},
      {"4 [i \"%d\"\n", 1, "closing"},
      {"12abc \"x\"\n", 1, "followed by a blank"},
      {"6 \"\xC3\x28\"\n", 1, "UTF-8"},
      {"6 \"\xC0\xAF\"\n", 1, "UTF-8"},  // overlong slash
      {"6 \"bell \x07\"\n", 1, "control character"},
      {"text without number\n", 1, "expected a message number"},
      {"6 \"a\" junk\n", 1, "expected a quoted text"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.source);
    EXPECT_FALSE(p.ok) << c.source;
    ASSERT_FALSE(p.diagnostics.empty()) << c.source;
    EXPECT_EQ(p.diagnostics[0].line, c.line) << c.source;
    EXPECT_NE(p.diagnostics[0].text.find(c.says), std::string::npos)
        << c.source << " -> " << p.diagnostics[0].text;
  }
}

TEST(MessageSourceTest, CheckRefusesDuplicatesAcrossFilesRangeAndMismatchedKinds) {
  std::vector<MessageEntry> entries;
  std::vector<MessageDiagnostic> ds;
  ASSERT_TRUE(ParseMessageSource("one.txt", "1 \"a\"\n2 [i s] \"%d %s\"\n", &entries, &ds));
  ASSERT_TRUE(ParseMessageSource("two.txt", "# x\n1 \"again\"\n", &entries, &ds));
  ASSERT_TRUE(CheckMessageEntries(entries, 100, &ds) == false);
  // A duplicate gives one diagnostic, placed at the second definition and quoting the first.
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(FormatDiagnostic(ds[0]), "two.txt:2: message 1 is defined twice: first at one.txt:1");

  struct Case {
    std::string source;
    int max;
    bool ok;
    const char* says;  // expected in the first diagnostic ("" for none)
  };
  // Each star takes an integer of its own, so "%*d %.*s" needs i, i, i, s. Rows with ok true and a
  // text expect a warning that does not fail the check: "x" and 255 times "y" make 256 characters.
  // The eleven-digit number must parse and then be refused as too large, not wrap into range.
  const Case cases[] = {
      {"5 [i s] \"%u of %s\"\n", 10, true, ""},
      {"5 [i i s] \"%*d %.*s\"\n", 10, false, "take [i i i s]"},
      {"5 [s i] \"%d %s\"\n", 10, false, "conversions take [i s] but the entry declares [s i]"},
      {"5 [i] \"%d %d\"\n", 10, false, "declares [i]"},
      {"5 [] \"%s\"\n", 10, false, "declares []"},
      {"5 [i] \"%f\"\n", 10, false, "unknown conversion"},
      {"5 \"done: 100%\"\n", 10, true, "warning: message 5"},
      {"5 [i] \"50% done\"\n", 10, true, ""},  // "% d" is a conversion
      {"11 \"x\"\n", 10, false, "above the largest"},
      {"5 \"x\"\n  \"" + std::string(255, 'y') + "\"\n", 10, true, "256 characters long"},
      {"32768 \"x\"\n", kMaxMessageNumber, false, "above the largest"},
      {"99999999999 \"x\"\n", kMaxMessageNumber, false, "above the largest"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.source, "k.txt");
    ASSERT_TRUE(p.ok) << c.source;
    std::vector<MessageDiagnostic> checks;
    EXPECT_EQ(CheckMessageEntries(p.entries, c.max, &checks), c.ok) << c.source;
    if (*c.says == '\0') {
      EXPECT_TRUE(checks.empty()) << AllDiagnostics(checks);
    } else {
      ASSERT_FALSE(checks.empty()) << c.source;
      EXPECT_NE(FormatDiagnostic(checks[0]).find(c.says), std::string::npos)
          << FormatDiagnostic(checks[0]);
    }
  }
}

TEST(MessageSourceTest, BuiltFileHasHeaderMarkIndexAndTextsWithGapsEmpty) {
  // The entries are out of order and lack number 2, so the builder has to place texts by number,
  // not by position.
  Parsed p = Parse("3 \"three\"\n0 \"zero\"\n1 \"\"\n");
  ASSERT_TRUE(p.ok);
  std::string image = BuildMessageFile(p.entries, "Head\r\n");
  ASSERT_GE(image.size(), 6u + 1 + 6 + 16);
  EXPECT_EQ(image.substr(0, 7), "Head\r\n\x1A");
  // Six bytes: format version 1, then four index entries.
  EXPECT_EQ(image.substr(7, 6), std::string("\x01\x00\x04\x00\x00\x00", 6));
  EXPECT_EQ(TextOf(image, 0), "zero");
  EXPECT_EQ(TextOf(image, 1), "");
  EXPECT_EQ(TextOf(image, 2), "");  // a gap
  EXPECT_EQ(TextOf(image, 3), "three");
  // The texts follow the index directly: the first offset is the index size.
  bytes::Reader r(image.data() + 13, image.size() - 13);
  uint32_t first = 0;
  ASSERT_TRUE(r.ReadU32LE(&first));
  EXPECT_EQ(first, 16u + 1);  // after the shared empty text
  EXPECT_EQ(image.back(), '\0');
}

// The program itself: refuses with file:line and writes nothing, or writes the
// file.
TEST(MessageCompilerTest, ExitsNonZeroWithoutOutputOnErrorsAndWritesOnSuccess) {
  std::string msgc = testsupport::BuildDir() + "/bin/msgc";
  testsupport::TempDir dir;
  testsupport::WriteHostFile(dir.Sub("a.txt"), "1 \"one\"\n");
  testsupport::WriteHostFile(dir.Sub("b.txt"), "2 \"two\"\n\n1 \"uno\"\n");
  std::string out = dir.Sub("OUT.MSG");
  std::string log = dir.Sub("log");
  std::string cmd = msgc + " -o " + out + " " + dir.Sub("a.txt") + " " + dir.Sub("b.txt") +
                    " 2>" + log;
  int rc = std::system(cmd.c_str());
  EXPECT_NE(rc, 0);
  EXPECT_EQ(testsupport::ReadHostFile(out), "");
  // Read before the next run, since the shell's redirection empties the log each time.
  std::string said = testsupport::ReadHostFile(log);
  EXPECT_NE(said.find("b.txt:3: message 1 is defined twice: first at " + dir.Sub("a.txt") + ":1"),
            std::string::npos)
      << said;

  testsupport::WriteHostFile(dir.Sub("b.txt"), "2 [s] \"two %s\"\n");
  rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << testsupport::ReadHostFile(log);
  std::string image = testsupport::ReadHostFile(out);
  EXPECT_EQ(TextOf(image, 1), "one");
  EXPECT_EQ(TextOf(image, 2), "two %s");

  // The same a.txt was accepted above, so the refusal must come from the limit of 40000, which is
  // beyond kMaxMessageNumber.
  std::string usage = msgc + " --max 40000 -o " + out + " " + dir.Sub("a.txt") + " 2>" + log;
  EXPECT_NE(std::system(usage.c_str()), 0);
}

}  // namespace

}  // namespace msgfile
