/*
 * Runs streams against the host files of a DosWorkstation and compares what is stored or read.
 * Tests either write through a stream, close it so that its buffer reaches the file and then look
 * at the host file, or lay down a host file first and read it through a stream. Some cases turn
 * from reading to writing and back, where the two buffers must hand the file position over
 * correctly.
 */
#include "dos/stream.h"

#include <string>

#include "dos/dos.h"
#include "gtest/gtest.h"
#include "tests/support/dos_workstation.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::DosWorkstation;
using testsupport::ReadHostFile;
using testsupport::WriteHostFile;

TEST(StreamTest, TextModeStoresCrLfAndBinaryStoresBytes) {
  DosWorkstation ws;
  dos::Stream* t = dos::OpenStream("T.TXT", "w");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(dos::StreamPuts("one\ntwo\n", t), 0);
  EXPECT_EQ(dos::CloseStream(t), 0);
  EXPECT_EQ(ReadHostFile(ws.Host("T.TXT")), "one\r\ntwo\r\n");
  dos::Stream* b = dos::OpenStream("B.BIN", "wb");
  ASSERT_NE(b, nullptr);
  // Both the bare "\n" and the "\r\n" in the data must be stored as given.
  EXPECT_EQ(dos::StreamWrite("a\nb\r\n", 5, b), 5u);
  EXPECT_EQ(dos::CloseStream(b), 0);
  EXPECT_EQ(ReadHostFile(ws.Host("B.BIN")), "a\nb\r\n");
}

// Writes of every size around the buffer's, with newlines at its edges, store
// what byte-by-byte writes would.
TEST(StreamTest, WritesAcrossTheBufferKeepEveryByte) {
  DosWorkstation ws;
  std::string data;
  // Of the 12388 bytes, those at 0, 4095, 8190 and 12285 (multiples of 4095) and at 8191 and 12287
  // (last of a 4096 block) are newlines.
  for (int i = 0; i < 3 * 4096 + 100; ++i)
    data += (i % 4095 == 0 || i % 4096 == 4095) ? '\n' : 'a' + i % 26;
  std::string crlf;
  for (char c : data) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (size_t piece :
       {size_t{1}, size_t{7}, size_t{4095}, size_t{4096}, size_t{4097}, data.size()}) {
    for (const char* mode : {"w", "wb"}) {
      dos::Stream* st = dos::OpenStream("W.TXT", mode);
      ASSERT_NE(st, nullptr);
      for (size_t at = 0; at < data.size(); at += piece) {
        // The last piece is shorter: with pieces of 4096 it has 100 bytes.
        const size_t n = std::min(piece, data.size() - at);
        ASSERT_EQ(dos::StreamWrite(data.data() + at, n, st), n) << piece << mode;
      }
      EXPECT_EQ(dos::CloseStream(st), 0);
      // For "w" mode[1] is the terminating NUL, so the text form is expected.
      EXPECT_EQ(ReadHostFile(ws.Host("W.TXT")), mode[1] == 'b' ? data : crlf) << piece << mode;
    }
  }
}

TEST(StreamTest, TextModeReadsBothLineEndsAndStopsAtCtrlZ) {
  DosWorkstation ws;
  // The 32 bytes are 5 + 5 + 9 + 4 for the lines, 1 for Ctrl-Z and 8 behind it, which the binary
  // read below must return in full.
  WriteHostFile(ws.Host("IN.TXT"), std::string("dos\r\nunix\nlone\rcr\r\nlast\x1atrailing", 32));
  dos::Stream* s = dos::OpenStream("IN.TXT", "r");
  ASSERT_NE(s, nullptr);
  char line[64];
  std::string lines;
  while (dos::StreamGets(line, sizeof line, s)) lines += std::string("[") + line + "]";
  // The '\r' before "cr" is no line end and stays. "last" has no newline because Ctrl-Z ends the
  // text there.
  EXPECT_EQ(lines, "[dos\n][unix\n][lone\rcr\n][last]");
  EXPECT_TRUE(dos::StreamEof(s));
  EXPECT_FALSE(dos::StreamError(s));
  EXPECT_EQ(dos::StreamRewind(s), 0);
  EXPECT_FALSE(dos::StreamEof(s));
  EXPECT_EQ(dos::StreamGetc(s), 'd');
  EXPECT_EQ(dos::StreamUngetc('X', s), 'X');
  EXPECT_EQ(dos::StreamUngetc('Y', s), -1);  // one level only
  EXPECT_EQ(dos::StreamGetc(s), 'X');
  EXPECT_EQ(dos::StreamGetc(s), 'o');
  EXPECT_EQ(dos::CloseStream(s), 0);
  // Binary mode passes every byte.
  s = dos::OpenStream("IN.TXT", "rb");
  char all[64];
  EXPECT_EQ(dos::StreamRead(all, sizeof all, s), 32u);
  EXPECT_EQ(dos::CloseStream(s), 0);
}

TEST(StreamTest, GetsSplitsLongLinesAtTheBuffer) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("L"), "abcdefgh\r\n");
  dos::Stream* s = dos::OpenStream("L", "rt");
  // Room for 4 characters and the NUL, so 8 letters take two calls and the newline a third; the
  // stored "\r\n" counts as one character.
  char buf[5];
  ASSERT_NE(dos::StreamGets(buf, sizeof buf, s), nullptr);
  EXPECT_STREQ(buf, "abcd");
  ASSERT_NE(dos::StreamGets(buf, sizeof buf, s), nullptr);
  EXPECT_STREQ(buf, "efgh");
  ASSERT_NE(dos::StreamGets(buf, sizeof buf, s), nullptr);
  EXPECT_STREQ(buf, "\n");
  EXPECT_EQ(dos::StreamGets(buf, sizeof buf, s), nullptr);
  dos::CloseStream(s);
}

TEST(StreamTest, AppendAndUpdateModes) {
  DosWorkstation ws;
  WriteHostFile(ws.Host("LOG"), "old\r\n");
  dos::Stream* s = dos::OpenStream("LOG", "a");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::StreamPuts("new\n", s), 0);
  EXPECT_EQ(dos::CloseStream(s), 0);
  EXPECT_EQ(ReadHostFile(ws.Host("LOG")), "old\r\nnew\r\n");
  s = dos::OpenStream("NEWLOG", "a+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::StreamPuts("x\n", s), 0);
  // The rewind has to flush the pending "x" before it seeks, or the read below would find an empty
  // file.
  EXPECT_EQ(dos::StreamRewind(s), 0);
  EXPECT_EQ(dos::StreamGetc(s), 'x');
  EXPECT_EQ(dos::CloseStream(s), 0);
  // r+ reads, then writes at the read position.
  WriteHostFile(ws.Host("RW"), "abcdef");
  s = dos::OpenStream("RW", "r+b");
  EXPECT_EQ(dos::StreamGetc(s), 'a');
  EXPECT_EQ(dos::StreamGetc(s), 'b');
  // The first StreamGetc read all 6 bytes ahead, so the write must move the handle back to 2;
  // otherwise "XY" would land behind the "f".
  EXPECT_EQ(dos::StreamWrite("XY", 2, s), 2u);
  uint32_t pos;
  EXPECT_EQ(dos::StreamTell(s, &pos), 0);
  // 2 bytes were read and 2 are still pending in the write buffer.
  EXPECT_EQ(pos, 4u);
  // Reading again flushes "XY" first, so the next byte is the one at offset 4.
  EXPECT_EQ(dos::StreamGetc(s), 'e');
  EXPECT_EQ(dos::CloseStream(s), 0);
  EXPECT_EQ(ReadHostFile(ws.Host("RW")), "abXYef");
}

TEST(StreamTest, OpenFailuresGiveTheDosError) {
  DosWorkstation ws;
  uint16_t err = 0;
  EXPECT_EQ(dos::OpenStream("NONE", "r", &err), nullptr);
  EXPECT_EQ(err, dos::kFileNotFound);
  EXPECT_EQ(dos::OpenStream("NODIR\\X", "w", &err), nullptr);
  EXPECT_EQ(err, dos::kPathNotFound);
  // This mode is refused before the path is used.
  EXPECT_EQ(dos::OpenStream("X", "q", &err), nullptr);
  EXPECT_EQ(err, dos::kInvalidAccessCode);
  // Reading a write-only stream is an error, not data.
  dos::Stream* s = dos::OpenStream("W", "w");
  EXPECT_EQ(dos::StreamGetc(s), -1);
  EXPECT_TRUE(dos::StreamError(s));
  dos::CloseStream(s);
}

}  // namespace
