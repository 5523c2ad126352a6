/*
 * Checks the formatter by comparing whole output strings, mostly through tables of format,
 * arguments and expected text run by Apply. Separate tests cover what a table of C strings cannot
 * express well: a NUL inside the format, the width limit, the variadic templates and the bounds of
 * a caller's buffer. The last test checks the list of argument kinds a text asks for, without
 * formatting anything.
 */
#include "msgfile/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using kxfmt::Arg;
using kxfmt::Format;

// A std::string rather than the string_view constant, so the tables can join it to literals with
// +.
const std::string kBad(kxfmt::kBadConversion);

// Arg converts implicitly from numbers and texts, which lets one braced list mix them. It stores
// only a pointer to a text, so texts in a table must outlive the case; literals do.
struct Case {
  const char* format;
  std::vector<Arg> args;
  std::string expected;
};

std::string Apply(const Case& c) { return kxfmt::FormatArgs(c.format, c.args); }

// Two rows worth tracing: "%06.3d" with 7 gives "   007", since a precision cancels the zero flag,
// and "%*d" with -3 and 3 gives "3  ", since a negative star width means left alignment.
TEST(FormatTest, FollowsPrintfConversionsFlagsWidthAndPrecision) {
  const Case cases[] = {
      {"plain text", {}, "plain text"},
      {"100%%", {}, "100%"},
      {"%d|%i", {42, -7}, "42|-7"},
      {"%5d|%-5d|%05d", {42, 42, -42}, "   42|42   |-0042"},
      {"%+d|% d|%+d", {3, 3, -3}, "+3| 3|-3"},
      {"%.3d|%6.3d|%06.3d", {7, 7, 7}, "007|   007|   007"},
      {"%.0d|%.0x|x", {0, 0}, "||x"},
      {"%u|%o|%x|%X", {255u, 8, 255, 255}, "255|10|ff|FF"},
      {"%#o|%#x|%#X|%#x", {8, 255, 255, 0}, "010|0xff|0XFF|0"},
      {"%08lX|%lu|%ld|%hd|%hhu", {0xBEEFul, 4000000000ul, -5l, 9, 200}, "0000BEEF|4000000000|-5|9|200"},
      {"%c%c%3c|%-3c|", {'a', 66, 'c', 'd'}, "aB  c|d  |"},
      {"%s|%8s|%-8s|%.2s|%5.1s", {"one", "two", "three", "four", "five"},
       "one|     two|three   |fo|    f"},
      {"%s", {static_cast<const char*>(nullptr)}, "(null)"},
      {"%s", {std::string_view()}, ""},
      {"[%s]", {std::string_view("abcdef", 3)}, "[abc]"},
      {"%*d|%-*d|%*d", {4, 1, 3, 2, -3, 3}, "   1|2  |3  "},
      {"%.*s|%.*s", {2, "abc", -1, "xyz"}, "ab|xyz"},
      {"%p|%Fp|%Np", {0x1234ABCDu, 0x00010002u, 0x1234ABCDu}, "1234:ABCD|0001:0002|ABCD"},
      {"%d|%lld", {INT64_MIN, INT64_MAX}, "-9223372036854775808|9223372036854775807"},
      {"%u", {UINT64_MAX}, "18446744073709551615"},
  };
  // The format is printed on failure because all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(Apply(c), c.expected) << c.format;
}

// Negative values under unsigned conversions take the width of their own type;
// unsigned values under %d are never turned negative.
TEST(FormatTest, IntegerWidthIsTheArgumentsOwn) {
  const Case cases[] = {
      {"%x", {int16_t{-1}}, "ffff"},
      {"%x", {int8_t{-1}}, "ff"},
      {"%u", {-1}, "4294967295"},
      {"%lx", {int64_t{-1}}, "ffffffffffffffff"},
      {"%d", {uint32_t{0xFFFFFFFF}}, "4294967295"},
      {"%d", {uint16_t{65535}}, "65535"},
      {"%hd", {70000}, "70000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Apply(c), c.expected) << c.format;
}

TEST(FormatTest, MismatchedOrMissingArgumentsShowTheMarkerAndGoOn) {
  const Case cases[] = {
      // wrong kinds: the argument is consumed, the next conversion gets its own
      {"%d/%s", {"text", "next"}, kBad + "/next"},
      {"%s/%d", {5, 6}, kBad + "/6"},
      {"%c/%u", {"x", 3}, kBad + "/3"},
      {"%x/%p", {"x", "y"}, kBad + "/" + kBad},
      // missing arguments: never read, the rest of the text still printed
      {"a%db%sc", {1}, "a1b" + kBad + "c"},
      {"%s %s %s", {}, kBad + " " + kBad + " " + kBad},
      // star without an integer: the whole conversion is the marker
      {"%*d|%d", {"w", 5, 6}, kBad + "|6"},
      {"%.*s|", {"p", "abc"}, kBad + "|"},
      {"%*d", {}, kBad},
      // unknown conversions and %n consume nothing and write nothing
      {"%f|%d", {7}, kBad + "|7"},
      {"%n|%s", {"ok"}, kBad + "|ok"},
      {"%q%d", {1}, kBad + "1"},
      // a "%" at the end
      {"tail %", {}, "tail " + kBad},
      {"tail %-08l", {1}, "tail " + kBad},
      // absurd width or precision
      {"%99999999999d|%d", {1, 2}, kBad + "|2"},
      {"%.5000s|", {"a"}, kBad + "|"},
      {"%*d", {100000, 1}, kBad},
      // extra arguments are ignored
      {"%d", {1, 2, "three"}, "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Apply(c), c.expected) << c.format;
}

TEST(FormatTest, NulInsideFormatIsNotAConversion) {
  // The explicit length 3 is needed: built from a plain C string, the text would end at the NUL
  // and hold only "%".
  const std::string f("%\0d", 3);
  // The NUL is consumed as an unknown conversion letter, so the marker replaces "%" and NUL, and
  // "d" follows as plain text.
  EXPECT_EQ(kxfmt::FormatArgs(f, std::vector<Arg>{1}), kBad + "d");
}

TEST(FormatTest, WidthAtTheLimitIsHonoured) {
  // 4096 equals kMaxWidth and must still be accepted: 4095 spaces, then the digit.
  std::string s = Format("%4096d", 1);
  EXPECT_EQ(s.size(), 4096u);
  EXPECT_EQ(s.back(), '1');
}

TEST(FormatTest, TemplatesPassTypedArguments) {
  std::string owned = "owned";
  const char* pointer = "ptr";
  char array[] = "arr";
  enum Colour : uint8_t { kRed = 200 };
  // The enum converts through its underlying uint8_t, so kRed prints as 200, and true prints as 1.
  EXPECT_EQ(Format("%s %s %s %u %d", owned, pointer, array, kRed, true), "owned ptr arr 200 1");
  // With no arguments the template passes an empty span, although its array still holds one filler
  // element.
  EXPECT_EQ(Format("none"), "none");
}

TEST(FormatTest, FormatIntoCutsAndAlwaysTerminates) {
  char buf[8];
  // Filling with a non-zero byte makes a missing terminator visible in the string comparison
  // below.
  std::memset(buf, 'Z', sizeof buf);
  // The full text "abcdef-123" has 10 characters; 8 bytes leave room for 7 and the NUL.
  EXPECT_EQ(kxfmt::FormatInto(buf, sizeof buf, "%s-%d", "abcdef", 123), 7u);
  EXPECT_STREQ(buf, "abcdef-");

  // Capacity 1 has room for the terminator alone, so the earlier content must be replaced by an
  // empty string.
  EXPECT_EQ(kxfmt::FormatInto(buf, 1, "%s", "abc"), 0u);
  EXPECT_STREQ(buf, "");

  EXPECT_EQ(kxfmt::FormatInto(buf, sizeof buf, "%d", 5), 1u);
  EXPECT_STREQ(buf, "5");

  // A width far beyond the buffer never writes past it.
  char wide[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(kxfmt::FormatInto(wide, 4, "%4000s", "a"), 3u);
  // Compares all eight bytes: three spaces, the NUL at index 3, and four untouched "x" beyond the
  // stated capacity of 4.
  EXPECT_EQ(std::string(wide, 8), std::string("   \0xxxx", 8));
  // A null buffer with capacity 0 must return before anything is written, the terminator included.
  EXPECT_EQ(kxfmt::FormatInto(nullptr, 0, "%d", 1), 0u);
}

}  // namespace

namespace {

TEST(ConversionKindsTest, ListsTheKindsATextAsksFor) {
  struct KindCase {
    const char* format;
    bool ok;
    const char* kinds;
  };
  // "%*.*s|%.*d" gives "iisii": width, precision and text for the first conversion, precision and
  // number for the second. "%%" adds nothing.
  const KindCase cases[] = {
      {"no conversions", true, ""},
      {"100%% %d of %s", true, "is"},
      {"%c%u%lx%Fp%-08.3ld", true, "iiiii"},
      {"%*.*s|%.*d", true, "iisii"},
      {"%f", false, ""},
      {"50%", false, ""},
      {"%99999d", false, ""},
      {"%n", false, ""},
  };
  for (const KindCase& c : cases) {
    std::string kinds, problem;
    EXPECT_EQ(kxfmt::ConversionKinds(c.format, &kinds, &problem), c.ok) << c.format;
    // Kinds are compared only on success, since a failed call may leave a partial list; a failure
    // must give a reason instead.
    if (c.ok) EXPECT_EQ(kinds, c.kinds) << c.format;
    else EXPECT_FALSE(problem.empty()) << c.format;
  }
}

}  // namespace
