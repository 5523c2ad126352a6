/*
 * Checks KeyDecoder by feeding it bytes and quiet times and comparing the keys that come out. Most
 * cases are rows of one table, run through a helper that gives each row a decoder of its own, so
 * that no half-read sequence leaks into the next row. The two tests after the table drive what it
 * cannot show well: how quiet time adds up between bytes, and where a sequence that is too long
 * gets cut.
 */
#include "screen/keydecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen.h"

namespace screen {

namespace {

// The cast keeps codes above 0x7F in one byte: where char is signed, '\x82' would otherwise become
// 0xFF82.
Key C(char c) { return Key{false, static_cast<uint8_t>(c)}; }
Key K(uint16_t code) { return Key{true, code}; }

// Feeds bytes; "|" stands for a quiet time that completes a pending ESC.
std::vector<Key> Decode(const std::string& input) {
  KeyDecoder d;
  std::vector<Key> out;
  // Since "|" is taken as quiet time, no case can feed it as a character.
  for (char c : input) {
    if (c == '|') d.Timeout(KeyDecoder::kEscapeDelayMs);
    else d.Add(static_cast<uint8_t>(c));
    // Keys are drained after each step. What is still pending at the end yields nothing, so a case
    // that ends in ESC needs a closing "|".
    Key k;
    while (d.Next(&k)) out.push_back(k);
  }
  return out;
}

struct Case {
  const char* name;
  // A std::string with its own length, so that a case can hold a NUL byte.
  std::string bytes;
  std::vector<Key> keys;
};

TEST(KeyDecoder, DecodesCharactersControlsAndSequences) {
  const Case cases[] = {
      {"plain text", "ab1", {C('a'), C('b'), C('1')}},
      {"enter as CR and LF", "\r\n", {K(kKeyEnter), K(kKeyEnter)}},
      {"tab and both backspaces", "\t\x08\x7f", {K(kKeyTab), K(kKeyBackspace), K(kKeyBackspace)}},
      {"control character", "\x01", {C('\x01')}},
      {"csi arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {K(kKeyUp), K(kKeyDown), K(kKeyRight), K(kKeyLeft)}},
      {"ss3 arrows", "\x1bOA\x1bOD", {K(kKeyUp), K(kKeyLeft)}},
      {"home end forms", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH", {K(kKeyHome), K(kKeyEnd), K(kKeyHome), K(kKeyEnd), K(kKeyHome)}},
      {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {K(kKeyInsert), K(kKeyDelete), K(kKeyPageUp), K(kKeyPageDown)}},
      {"function keys", "\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[24~", {K(kKeyF1), K(kKeyF1 + 3), K(kKeyF1 + 4), K(kKeyF10), K(kKeyF12)}},
      {"linux console F1", "\x1b[[A", {K(kKeyF1)}},
      {"exit keys", "\x1b[21;3~\x1b[21;5~\x1bx\x1bX", {K(kKeyAltF10), K(kKeyCtrlF10), K(kKeyAltX), K(kKeyAltX)}},
      {"modified arrow keeps its meaning", "\x1b[1;5A", {K(kKeyUp)}},
      {"shift tab", "\x1b[Z", {K(kKeyShiftTab)}},
      {"escape needs quiet time", "\x1b|a", {K(kKeyEscape), C('a')}},
      {"escape escape", "\x1b\x1b|", {K(kKeyEscape), K(kKeyEscape)}},
      {"three escapes", "\x1b\x1b\x1b|", {K(kKeyEscape), K(kKeyEscape), K(kKeyEscape)}},
      {"alt prefix on F10", "\x1b\x1b[21~", {K(kKeyAltF10)}},
      {"alt prefix on another key", "\x1b\x1b[A", {K(kKeyEscape), K(kKeyUp)}},
      {"alt prefix on a dropped sequence", "\x1b\x1b[99~a", {K(kKeyEscape), C('a')}},
      {"escape then a sequence after quiet", "\x1b|\x1b[B", {K(kKeyEscape), K(kKeyDown)}},
      {"incomplete sequence at quiet time", "\x1b[|", {K(kKeyEscape), C('[')}},
      {"unknown sequences are dropped", "\x1b[99~\x1b[?1hx", {C('x')}},
      {"other alt letters are dropped", "\x1bqz", {C('z')}},
      {"utf-8 in code page 437", "\xc3\xa9\xe2\x96\x91", {C('\x82'), C('\xb0')}},
      {"utf-8 outside code page 437", "\xe2\x82\xac!", {C('!')}},
      {"broken utf-8 is dropped", "\xc3z\x80", {C('z')}},
      {"NUL is ignored", std::string("\0a", 2), {C('a')}},
  };
  // EXPECT rather than ASSERT, so that one failing row does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, QuietTimeAddsUpAndAByteResetsIt) {
  KeyDecoder d;
  d.Add(0x1b);
  d.Timeout(KeyDecoder::kEscapeDelayMs - 10);
  EXPECT_FALSE(d.HasKey());
  // 40 ms and 10 ms add up to the 50 ms that turn the lone ESC into a key.
  d.Timeout(10);
  Key k;
  ASSERT_TRUE(d.Next(&k));
  EXPECT_EQ(k, K(kKeyEscape));

  d.Add(0x1b);
  d.Timeout(KeyDecoder::kEscapeDelayMs - 1);
  d.Add('[');  // a byte starts the quiet time anew
  // 49 ms twice is more than the delay, but the '[' between them set the count back to 0, so the
  // sequence is still open for its 'A'.
  d.Timeout(KeyDecoder::kEscapeDelayMs - 1);
  EXPECT_FALSE(d.HasKey());
  d.Add('A');
  ASSERT_TRUE(d.Next(&k));
  EXPECT_EQ(k, K(kKeyUp));
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoder, OverlongSequenceIsDroppedAndDecodingGoesOn) {
  // ESC [ and 15 digits pass the longest sequence kept: those 17 bytes are
  // dropped and the bytes after them are plain input again.
  const std::string bytes = "\x1b[" + std::string(40, '1') + "~b";
  // Of the 40 digits 15 go with the dropped sequence, which leaves 25; the '~' then ends nothing
  // and arrives as a character.
  std::vector<Key> expected(25, C('1'));
  expected.push_back(C('~'));
  expected.push_back(C('b'));
  EXPECT_EQ(Decode(bytes), expected);
}

}  // namespace

}  // namespace screen
