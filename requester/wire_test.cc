/*
 * Drives the public TSA calls against a scripted peer and checks both the exact request bytes and
 * what is stored in the caller's variables. Replies are queued before the call that consumes them,
 * one for each request the call will send. Opening and logging in already use three requests, so
 * Seen(3) begins with the first one a test causes itself. The expectations cover how sends are
 * gathered and cut, how transfers are split and stopped, and when a caller's block is reused,
 * replaced or left alone.
 */
#include <cstdlib>

#include "requester/test_peer.h"

namespace {

using namespace reqtest;

using Reply = transport::ScriptedPeer::Reply;
using PeerRequest = transport::ScriptedPeer::Request;


// A library block of `size` bytes with its size word, filled with `fill`.
uint8_t* Block(size_t size, uint8_t fill) {
  // Allocated with malloc because the library may release the block, either when replacing it or
  // in TXSMFree.
  auto* b = static_cast<uint8_t*>(std::malloc(size));
  std::memset(b, fill, size);
  requester::SetBlockSize(b, size);
  return b;
}

// Each write makes two requests: 0xF002 with the data, then slot 11 with the handle and count,
// which is 6 + 4 + 4 = 14 bytes. A data fragment stays with its 6-byte header as long as both fit
// in the send buffer.
TEST_F(RequesterTest, SmallFragmentsGoOutInOneSendAndLargeOnesOnTheirOwn) {
  uint32_t h = OpenLoggedIn();
  struct Case {
    uint32_t data;
    std::vector<unsigned> sends;  // 0xF002 request, then the slot 11 request
  } cases[] = {
      {505, {511, 14}},     // 6 + 505 = 511 gathered bytes
      {506, {512, 14}},     // exactly fills the buffer
      {600, {6, 600, 14}},  // header first, then the data fragment alone
      {0, {6, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::string data(c.data, 'd');
    // Remembering the count lets Seen return just this case's requests, since the peer keeps those
    // of earlier cases.
    size_t before = peer_.Requests().size();
    peer_.Queue(Code(0));
    peer_.Queue(Code(0));
    // Tracing starts after the login, so the sizes recorded belong to the write alone.
    transport::StartSendTrace();
    EXPECT_EQ(requester::TXSMTSWriteDataSet(h, 0x55, c.data, Bytes(data)), 0);
    EXPECT_EQ(transport::TakeSendTrace(), c.sends);
    EXPECT_EQ(Seen(before), (std::vector<std::string>{
                                Request(0xF002, data), Request(11, U32(0x55) + U32(c.data))}));
  }
}

TEST_F(RequesterTest, SendsAreCutToTheTransportUnitAndShortSendsAreResumed) {
  uint32_t h = OpenLoggedIn();
  // Set on the live record after login, so the smaller unit affects only the write below.
  requester::FindRecord(h)->transport_unit = 100;
  transport::SetTransferLimitForTesting(7);  // every call takes at most 7 bytes
  std::string data(300, 'q');
  peer_.Queue(Code(0));
  peer_.Queue(Code(0));
  transport::StartSendTrace();
  EXPECT_EQ(requester::TXSMTSWriteDataSet(h, 1, 300, Bytes(data)), 0);
  std::vector<unsigned> trace = transport::TakeSendTrace();
  for (unsigned n : trace) EXPECT_LE(n, 100u);
  // Rounded-up divisions: 306 bytes at 7 a call take 44 sends and the 14-byte request takes 2, so
  // 46 in all. Sends that were not resumed after a short one would give fewer.
  EXPECT_EQ(trace.size(), (306u + 6) / 7 + (14u + 6) / 7);
  // However the bytes were cut up, the peer must put together the same two requests.
  EXPECT_EQ(Seen(3), (std::vector<std::string>{Request(0xF002, data),
                                               Request(11, U32(1) + U32(300))}));
}

// The attach reply's maximum of 8192 splits 20000 bytes into 8192, 8192 and 3616. Each piece has
// its own pair of requests, hence six replies.
TEST_F(RequesterTest, WriteMovesAtMostTheTransferSizePerRequest) {
  uint32_t h = OpenLoggedIn(8192);
  std::string data(20000, 'w');
  for (int i = 0; i < 6; ++i) peer_.Queue(Code(0));
  ASSERT_EQ(requester::TXSMTSWriteDataSet(h, 9, 20000, Bytes(data)), 0);
  std::vector<std::string> seen = Seen(3);
  ASSERT_EQ(seen.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    uint32_t n = i < 2 ? 8192 : 3616;
    EXPECT_EQ(seen[2 * i], Request(0xF002, data.substr(8192 * i, n)));
    // The count sent with each piece is that piece's length, not the whole write's.
    EXPECT_EQ(seen[2 * i + 1], Request(11, U32(9) + U32(n)));
  }
}

TEST_F(RequesterTest, WriteStopsAtTheFirstFailure) {
  uint32_t h = OpenLoggedIn(8192);
  std::string data(20000, 'w');
  peer_.Queue(Code(0));
  // The first reply accepts the data and this one rejects the slot 11 request, so the code must
  // come back unchanged.
  peer_.Queue(Code(-131144));
  EXPECT_EQ(requester::TXSMTSWriteDataSet(h, 9, 20000, Bytes(data)), -131144);
  // Just the first piece's pair was sent; the remaining 11808 bytes were not attempted.
  EXPECT_EQ(Seen(3).size(), 2u);
}

// Serves slot 10 and 0xF003 from `data`, sending at most `cap` bytes a step.
struct DataSetPeer {
  std::string data;
  // The default is the largest 32-bit value, which in effect means no cap.
  uint32_t cap = 0xFFFFFFFF;
  size_t pos = 0;
  // Links the two steps of a read: slot 10 sets how many bytes are announced, and the following
  // 0xF003 delivers exactly that many.
  uint32_t pending = 0;
  std::vector<uint32_t> asked;
  Reply operator()(const PeerRequest& r) {
    uint16_t fn = FunctionOf(r.bytes);
    if (fn == 10) {
      // The count sits at offset 10, after the 6-byte header and the 4-byte data set handle.
      uint32_t n = U32At(r.bytes, 10);
      asked.push_back(n);
      uint32_t left = static_cast<uint32_t>(data.size() - pos);
      // The smallest of request, remainder and cap. With 3616 bytes left and 8192 asked for, 3616
      // are announced.
      pending = std::min({n, left, cap});
      return Reply{Code(0) + U32(pending), false};
    }
    if (fn == 0xF003) {
      std::string out = Code(0) + data.substr(pos, pending);
      // The position moves on delivery, not on announcement.
      pos += pending;
      return Reply{out, false};
    }
    // Any other function gets an error code, so an unexpected request makes the read fail instead
    // of waiting for a reply.
    return Reply{Code(-65541), false};
  }
};

TEST_F(RequesterTest, ReadGoesInTransferSizeStepsAndStopsWhenTheTsaSendsLess) {
  std::string data;
  // Neighbouring bytes differ, so data stored one place off would be noticed.
  for (int i = 0; i < 40000; ++i) data.push_back(static_cast<char>(i * 7));
  struct Case {
    const char* name;
    size_t available;
    uint32_t cap;
    // The counts requested in order. For 30000 bytes, three full steps cover 24576 and the last
    // asks for 5424. When 20000 are available, the third step yields 3616 instead of 8192 and ends
    // the read; a cap of 5000 ends it after the first step.
    std::vector<uint32_t> asked;
    uint32_t got;
  } cases[] = {
      {"whole", 40000, 0xFFFFFFFF, {8192, 8192, 8192, 5424}, 30000},
      {"data set ends", 20000, 0xFFFFFFFF, {8192, 8192, 8192}, 20000},
      {"tsa sends less", 40000, 5000, {8192}, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the connection tables, so each case opens its own connection.
    Reset();
    // Shared ownership lets the handler keep the peer state while the test still reads the
    // recorded counts.
    auto served = std::make_shared<DataSetPeer>();
    served->data = data.substr(0, c.available);
    served->cap = c.cap;
    uint32_t h = OpenLoggedIn(8192);
    // Installed after the login, which relies on queued replies and uses functions this handler
    // would reject.
    peer_.SetHandler([served](const PeerRequest& r) { return (*served)(r); });
    std::vector<uint8_t> buf(30000, 0xEE);
    // A leftover value that the call has to overwrite.
    uint32_t got = 7;
    ASSERT_EQ(requester::TXSMTSReadDataSet(h, 0x77, 30000, &got, buf.data()), 0);
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(served->asked, c.asked);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + got), data.substr(0, got));
    // After a short read, the byte just past the data must still be the 0xEE filler; after a full
    // one, the last byte is checked instead.
    EXPECT_EQ(buf[got < 30000 ? got : 29999], got < 30000 ? 0xEE : static_cast<uint8_t>(data[29999]));
    // Removed so that the next case's attach and login are answered from the queue again.
    peer_.SetHandler(nullptr);
  }
}

TEST_F(RequesterTest, ReadRequestsCarryTheHandleAndCount) {
  uint32_t h = OpenLoggedIn(8192);
  // Announcing 3 of the 10 bytes wanted is a short step, so the read ends after one pair of
  // requests and needs no further replies.
  peer_.Queue(Code(0) + U32(3));
  peer_.Queue(Code(0) + "abc");
  uint8_t buf[10];
  uint32_t got = 0;
  ASSERT_EQ(requester::TXSMTSReadDataSet(h, 0x01020304, 10, &got, buf), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(Seen(3), (std::vector<std::string>{Request(10, U32(0x01020304) + U32(10)),
                                               Request(0xF003)}));
}

TEST_F(RequesterTest, ReadFailuresReportNoBytes) {
  uint32_t h = OpenLoggedIn(8192);
  uint8_t buf[16] = {};
  uint32_t got = 5;
  // End of the data set.
  peer_.Queue(Code(-131118));
  // The code arrives in answer to slot 10, before any bytes are announced, and got drops from its
  // old 5 to 0.
  EXPECT_EQ(requester::TXSMTSReadDataSet(h, 1, 16, &got, buf), -131118);
  EXPECT_EQ(got, 0u);
  // A TSA that announces more than was asked would overrun the buffer.
  peer_.Queue(Code(0) + U32(17));
  // Made stale again, so the zero below must come from the second call.
  got = 5;
  EXPECT_EQ(requester::TXSMTSReadDataSet(h, 1, 16, &got, buf), -65540);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Seen().back(), Request(10, U32(1) + U32(16)));  // no 0xF003 followed
}

TEST_F(RequesterTest, NoItemIsReadAfterANonZeroCode) {
  uint32_t h = OpenLoggedIn();
  uint8_t* names = Block(200, 0xAB);
  uint8_t* keep = names;
  uint32_t seq = 41;
  // The peer hangs up after the code: reading any item would fail with -65540.
  peer_.Queue(Code(-131119), /*close_after=*/true);
  // Getting the peer's own code instead of -65540 shows that reading stopped right after it.
  EXPECT_EQ(requester::TXSMTSScanNextDataSet(h, &seq, nullptr, &names), -131119);
  EXPECT_EQ(names, keep);
  EXPECT_EQ(seq, 41u);
  EXPECT_EQ(names[2], 0xAB);
  // The 16-bit 0 after the sequence says that no scan information is wanted, as the call passed a
  // null pointer for it.
  EXPECT_EQ(Seen().back(), Request(3, U32(41) + U16(0)));
  requester::TXSMFree(&names);
  // The connection is gone now: the next exchange is a transport failure.
  uint32_t ds = 0;
  EXPECT_EQ(requester::TXSMTSOpenDataSetForBackup(h, 1, 2, &ds), -65540);
}

// Reuse depends on the recorded size less its 2-byte size word. For a value of 300, a block of 302
// just fits and one of 200 does not; a new block gets 300 + 128 = 428.
TEST_F(RequesterTest, KindZeroBlocksAreReusedWhenBigEnoughAndReplacedOtherwise) {
  uint32_t h = OpenLoggedIn();
  std::string body300(298, 'x');
  struct Case {
    const char* name;
    size_t given;      // size of the block passed in (0 = none)
    uint16_t n;
    bool reused;
    uint16_t size;     // the block's size word afterwards
  } cases[] = {
      {"none given", 0, 300, false, 428},
      {"too small", 200, 300, false, 428},
      {"exactly big enough", 302, 300, true, 302},
      {"bigger", 1000, 300, true, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* names = c.given ? Block(c.given, 0xCD) : nullptr;
    uint8_t* before = names;
    uint32_t seq = 1;
    // After the code come the new sequence, the count and the data. The count includes its own two
    // bytes, so n - 2 data bytes follow.
    peer_.Queue(Code(0) + U32(2) + U16(c.n) + std::string(c.n - 2, 'x'));
    ASSERT_EQ(requester::TXSMTSScanNextDataSet(h, &seq, nullptr, &names), 0);
    EXPECT_EQ(seq, 2u);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names == before, c.reused);
    EXPECT_EQ(requester::BlockSize(names), c.size);
    // The count must be stored again inside the block, low byte first, right after the size word.
    EXPECT_EQ(names[2] | names[3] << 8, c.n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(names) + 4, c.n - 2), std::string(c.n - 2, 'x'));
    // A reused block is not cleared; a new one is zero-filled.
    if (c.size > c.n + 2) {
      // Offset n + 2 is the first byte past the value. The exact fit has no such byte, so the
      // condition skips it.
      EXPECT_EQ(names[c.n + 2], c.reused ? 0xCD : 0);
    }
    requester::TXSMFree(&names);
  }
}

TEST_F(RequesterTest, KindZeroCountsOfZeroAndOne) {
  uint32_t h = OpenLoggedIn();
  uint8_t* names = Block(64, 0x11);
  uint8_t* before = names;
  uint32_t seq = 1;
  // A count of 0 means no value came: the block and its old contents stay, though the call
  // succeeds.
  peer_.Queue(Code(0) + U32(5) + U16(0));
  ASSERT_EQ(requester::TXSMTSScanNextDataSet(h, &seq, nullptr, &names), 0);
  EXPECT_EQ(names, before);
  EXPECT_EQ(names[2], 0x11);
  // A value of 1 cannot count itself.
  peer_.Queue(Code(0) + U32(5) + U16(1));
  // A count of 1 is smaller than the two bytes of the count itself, so it is treated as a broken
  // stream.
  EXPECT_EQ(requester::TXSMTSScanNextDataSet(h, &seq, nullptr, &names), -65540);
  requester::TXSMFree(&names);
}

TEST_F(RequesterTest, ScanBeginSendsItsListsAndTakesScanInformation) {
  uint32_t h = OpenLoggedIn();
  uint8_t* resource = nullptr;
  ASSERT_EQ(requester::TXSMPutOneName(&resource, 0, 0, 0, ":", "/", "SYS:TEST"), 0);
  // The expected bytes start at the block's size word: two bytes for that word plus the value,
  // whose count at offset 2 includes itself.
  std::string list(reinterpret_cast<char*>(resource), (resource[2] | resource[3] << 8) + 2);
  uint8_t* info = nullptr;
  uint8_t* names = nullptr;
  uint32_t seq = 0;
  // The 6 and the 4 include their own two bytes, leaving four characters of information and two of
  // names.
  peer_.Queue(Code(0) + U32(0x99) + U16(6) + "INFO" + U16(4) + "NL");
  ASSERT_EQ(requester::TXSMTSScanDataSetBegin(h, resource, nullptr, nullptr, &seq, &info, &names),
            0);
  // The leading 1 asks for scan information, and each of the two null lists is sent as a 32-bit 0.
  EXPECT_EQ(Seen().back(), Request(2, U16(1) + list + U32(0) + U32(0)));
  EXPECT_EQ(seq, 0x99u);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info) + 4, 4), "INFO");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(names) + 4, 2), "NL");
  // Without scan information wanted, the flag is 0 and one block comes back.
  peer_.Queue(Code(0) + U32(0x9A) + U16(4) + "NM");
  // The resource list also serves as scan control here, to show that a list which is present goes
  // out in full in its own place.
  ASSERT_EQ(
      requester::TXSMTSScanDataSetBegin(h, resource, resource, nullptr, &seq, nullptr, &names), 0);
  EXPECT_EQ(Seen().back(), Request(2, U16(0) + list + list + U32(0)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(names) + 4, 2), "NM");
  // Resource names and the place for the data set names are both required. These two calls are
  // refused before anything is sent, so no replies are queued.
  EXPECT_EQ(requester::TXSMTSScanDataSetBegin(h, nullptr, nullptr, nullptr, &seq, nullptr, &names),
            -65538);
  EXPECT_EQ(
      requester::TXSMTSScanDataSetBegin(h, resource, nullptr, nullptr, &seq, nullptr, nullptr),
      -65538);
  requester::TXSMFree(&resource);
  requester::TXSMFree(&info);
  requester::TXSMFree(&names);
}

TEST_F(RequesterTest, OpenRequestsCarryTheirFieldsInWireOrder) {
  uint32_t h = OpenLoggedIn();
  uint32_t ds = 0;
  peer_.Queue(Code(0) + U32(0xABCD));
  ASSERT_EQ(requester::TXSMTSOpenDataSetForBackup(h, 5, 6, &ds), 0);
  EXPECT_EQ(ds, 0xABCDu);
  EXPECT_EQ(Seen().back(), Request(6, U32(5) + U32(6)));
  peer_.Queue(Code(0) + U32(0xBCDE));
  ASSERT_EQ(requester::TXSMTSOpenDataSetForRestore(h, 7, nullptr, 8, &ds), 0);
  EXPECT_EQ(ds, 0xBCDEu);
  // The wire order differs from the parameter order: open mode 8 comes first, then parent 7, then
  // a 32-bit 0 for the null names.
  EXPECT_EQ(Seen().back(), Request(7, U32(8) + U32(7) + U32(0)));
}

TEST_F(RequesterTest, CloseDataSetClearsTheVariableEvenWhenTheRequestFails) {
  uint32_t h = OpenLoggedIn();
  uint32_t ds = 0x42;
  peer_.Queue(Code(-131081));
  EXPECT_EQ(requester::TXSMTSCloseDataSet(h, &ds), -131081);
  EXPECT_EQ(ds, 0u);
  // The request carries the old handle although the caller's variable is already 0, because the
  // value was copied before clearing.
  EXPECT_EQ(Seen().back(), Request(27, U32(0x42)));
}

TEST_F(RequesterTest, NameSpaceInfoTakesSeparatorBlocksAndClearsThemOnFailure) {
  uint32_t h = OpenLoggedIn();
  uint8_t* first = nullptr;
  uint8_t* second = Block(6, 0x55);  // too small for "/" and its NUL
  uint8_t* small = second;
  uint16_t reverse = 9;
  // Separator texts have a 16-bit length that does not count itself, unlike the scan blocks, and
  // no terminator on the wire.
  peer_.Queue(Code(0) + U16(1) + U16(1) + ":" + U16(4) + "/abc");
  ASSERT_EQ(requester::TXSMTSGetNameSpaceTypeInfo(h, 4, &reverse, &first, &second), 0);
  EXPECT_EQ(Seen().back(), Request(26, U32(4)));
  EXPECT_EQ(reverse, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(first) + 2, ":");
  EXPECT_EQ(requester::BlockSize(first), 129);
  // The 6-byte block has 4 bytes after its size word, while the four characters and their
  // terminator need 5, so a new block takes its place.
  EXPECT_NE(second, small);
  EXPECT_STREQ(reinterpret_cast<char*>(second) + 2, "/abc");
  // A block with room for the text and its NUL is reused.
  uint8_t* reused = first;
  peer_.Queue(Code(0) + U16(0) + U16(2) + "::" + U16(1) + "/");
  ASSERT_EQ(requester::TXSMTSGetNameSpaceTypeInfo(h, 4, &reverse, &first, &second), 0);
  // The first block was made with 1 + 128 = 129 bytes, leaving 127 after the size word, far more
  // than the 3 needed now.
  EXPECT_EQ(first, reused);
  EXPECT_STREQ(reinterpret_cast<char*>(first) + 2, "::");
  EXPECT_EQ(reverse, 0);
  peer_.Queue(Code(-131090));
  EXPECT_EQ(requester::TXSMTSGetNameSpaceTypeInfo(h, 4, &reverse, &first, &second), -131090);
  // On failure both texts become empty, but the blocks remain allocated and are released below.
  EXPECT_EQ(first[2], 0);
  EXPECT_EQ(second[2], 0);
  EXPECT_EQ(reverse, 0);
  requester::TXSMFree(&first);
  requester::TXSMFree(&second);
  EXPECT_EQ(first, nullptr);
  requester::TXSMFree(&first);  // already none: nothing happens
}

TEST_F(RequesterTest, ParseDataSetNameReturnsTwoPositionArrays) {
  uint32_t h = OpenLoggedIn();
  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  uint16_t count = 0;
  // Two arrays, each with its own count of 3: first 0, 4, 8, then 3, 7, 0.
  peer_.Queue(Code(0) + U16(3) + U16(0) + U16(4) + U16(8) + U16(3) + U16(3) + U16(7) + U16(0));
  ASSERT_EQ(requester::TXSMTSParseDataSetName(h, 0, "SYS:DIR/SUB", &count, &a, &b), 0);
  EXPECT_EQ(Seen().back(), Request(23, U32(0) + Text("SYS:DIR/SUB")));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(requester::BlockSize(a), 2 * 3 + 128);
  // The positions begin after the 2-byte size word, hence a + 2.
  EXPECT_EQ(requester::TXSMPosition(a + 2, 0), 0);
  EXPECT_EQ(requester::TXSMPosition(a + 2, 1), 4);
  EXPECT_EQ(requester::TXSMPosition(a + 2, 2), 8);
  EXPECT_EQ(requester::TXSMPosition(b + 2, 1), 7);
  requester::TXSMFree(&a);
  requester::TXSMFree(&b);
}

TEST_F(RequesterTest, TsaCodeTextsAreAskedForAndCutToTheBuffer) {
  uint32_t h = OpenLoggedIn();
  char text[requester::kDescribeTextSize];
  peer_.Queue(Code(0) + U16(12) + "No more data");
  ASSERT_EQ(requester::DescribeCompletionCode(h, -131118, text), 0);
  EXPECT_STREQ(text, "No more data");
  EXPECT_EQ(Seen().back(), Request(16, Code(-131118)));
  // Module 0xFFFA is the TSA too. A text of 400 characters is cut to 299;
  // the stream stays in step.
  peer_.Queue(Code(0) + U16(400) + std::string(400, 'L'));
  // The high half of -327681 is 0xFFFA and that of -131118 is 0xFFFD; both lead to a request to
  // the peer.
  ASSERT_EQ(requester::DescribeCompletionCode(h, -327681, text), 0);
  EXPECT_EQ(std::string(text), std::string(299, 'L'));
  peer_.Queue(Code(-131073));
  // Old text is put in the buffer to show that a failed call empties it.
  std::strcpy(text, "old");
  EXPECT_EQ(requester::DescribeCompletionCode(h, -131118, text), -131073);
  EXPECT_STREQ(text, "");
  peer_.Queue(Code(0) + U32(4));
  uint32_t ds = 0;
  // An ordinary call still works afterwards, which it could not if any of the 101 characters cut
  // from the long text were left in the stream.
  EXPECT_EQ(requester::TXSMTSOpenDataSetForBackup(h, 1, 1, &ds), 0);
  EXPECT_EQ(ds, 4u);
}

}  // namespace
