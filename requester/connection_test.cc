/*
 * Drives the opening, logging in, logging out and closing of connections against a scripted peer,
 * and compares completion codes, the requests that reached the peer and the fields of the
 * connection record. Replies are queued on the peer before the call that consumes them, in the
 * order the requests will come; where one answer has to serve many requests, a handler replies
 * instead. A log-in takes two requests, one for a key (0xF004) and one with the enciphered
 * password (0), so the key reply is queued first. Opening has already sent the attach request
 * (0xF008), which Seen(1) passes over.
 */
#include <functional>

#include "wire/cipher.h"
#include "requester/test_peer.h"

namespace {

using namespace reqtest;

TEST_F(RequesterTest, OpenFindsTheKvrqInTheBinderyAndAttaches) {
  uint32_t h = Open(4096);
  EXPECT_EQ(h, 1u);
  // The service name splits at its dot: the TSA part travels in the attach request, while the
  // server part goes to the bindery lookup checked below.
  EXPECT_EQ(Seen(), (std::vector<std::string>{Request(0xF008, Text("TSA"))}));
  // The server part is upper-cased and looked up as type 0x023F.
  std::vector<std::string> want = {"GetDefaultConnection", "ScanBinderyObject SERVER 0x23F",
                                   "ReadPropertyValue SERVER 0x23F NET_ADDRESS 1",
                                   // the identity the KVRQ must prove
                                   "GetDefaultConnection"};
  EXPECT_EQ(fs_.calls, want);
  EXPECT_EQ(requester::FindRecord(h)->max_transfer, 4096u);
  // The transport reports no unit size (-1): sends and receives use 0x7FFF.
  EXPECT_EQ(requester::FindRecord(h)->transport_unit, 0x7FFFu);
  EXPECT_EQ(requester::FindRecord(h)->transport_type, 1u);
  uint8_t addr[12];
  peer_.Address(addr);
  EXPECT_EQ(std::memcmp(requester::FindRecord(h)->address, addr, 12), 0);
}

// The last column separates failures found before the transport is opened (0) from those that cost
// a connection (1). A refusal code sent by the peer at attach is not passed on: -65545 becomes
// -65552, the same result as an announced transfer size of 0.
TEST_F(RequesterTest, OpenFailuresLeaveNoHandle) {
  struct Case {
    const char* name;
    const char* service;
    std::function<void(RequesterTest*)> arrange;
    int32_t code;
    int connections;  // transport connections the peer accepted
  };
  const Case cases[] = {
      {"no dot", "SERVERTSA", [](RequesterTest*) {}, -65538, 0},
      {"no default connection", "SERVER.TSA",
       [](RequesterTest* t) { t->fs_.default_connection = 0; }, -65537, 0},
      {"unknown server", "OTHER.TSA", [](RequesterTest*) {}, -65546, 0},
      {"no address property", "SERVER.TSA",
       [](RequesterTest* t) { t->fs_.fail["ReadPropertyValue"] = 0x89FB; }, -65546, 0},
      {"attach refused", "SERVER.TSA",
       [](RequesterTest* t) { t->peer_.Queue(Code(-65545)); }, -65552, 1},
      {"attach announces no transfer size", "SERVER.TSA",
       [](RequesterTest* t) { t->peer_.Queue(AttachReply(0)); }, -65552, 1},
      {"peer hangs up at attach", "SERVER.TSA", [](RequesterTest*) {}, -65540, 1},
      {"allocation fails", "SERVER.TSA",
       [](RequesterTest*) {
         requester::GetServices().allocate = [](size_t) -> void* { return nullptr; };
       },
       -65539, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so what the previous case arranged must be undone. The third
    // case expects -65546, which it could not reach with the default connection still 0 from the
    // second.
    Reset();
    // Taken as a baseline, so that the comparison below counts this case's connections alone.
    int accepted = peer_.ConnectionsAccepted();
    c.arrange(this);
    // Starts at a value other than 0, so that the check below proves the failed open wrote 0.
    uint32_t h = 99;
    EXPECT_EQ(requester::OpenServiceConnection(c.service, &h), c.code);
    // With no default connection (-65537) the value left in the handle is not checked; the other
    // failures must zero it.
    if (c.code != -65537) {
      EXPECT_EQ(h, 0u);
    }
    EXPECT_EQ(peer_.ConnectionsAccepted() - accepted, c.connections);
  }
}

TEST_F(RequesterTest, OpenFailsWhenNoListenerAnswers) {
  uint8_t addr[12];
  transport::MakeAddress(0x7F000001, peer_.port(), 0x7C90, addr);
  transport::ScriptedPeer other(0x1234);  // a listener for another service
  ASSERT_TRUE(other.Start());
  other.Address(addr);
  // SERVER now leads to the other listener, so the lookup succeeds and the failure has to come
  // from the transport.
  fs_.bindery.clear();
  fs_.AddObject("SERVER", 0x023F, "NET_ADDRESS", addr, 10);
  uint32_t h = 5;
  EXPECT_EQ(requester::OpenServiceConnection("SERVER.TSA", &h), -65540);
  EXPECT_EQ(h, 0u);
  // One refused hello shows that the attempt did reach the listener and was turned away there,
  // which gives -65540 and not the -65552 of a refused attach.
  EXPECT_EQ(other.HellosRefused(), 1);
}

TEST_F(RequesterTest, SixtyFourConnectionsFitAndTheSixtyFifthDoesNot) {
  // Each open needs an attach reply, so a handler gives the same one to every request and nothing
  // has to be queued 65 times.
  peer_.SetHandler([](const transport::ScriptedPeer::Request&) {
    return transport::ScriptedPeer::Reply{AttachReply(), false};
  });
  uint32_t handles[64];
  for (uint32_t i = 0; i < 64; ++i) {
    ASSERT_EQ(requester::OpenServiceConnection("SERVER.TSA", &handles[i]), 0) << i;
    // Handles are slot index plus 1, which keeps 0 free to mean no connection.
    EXPECT_EQ(handles[i], i + 1);
  }
  uint32_t h = 7;
  EXPECT_EQ(requester::OpenServiceConnection("SERVER.TSA", &h), -65551);
  EXPECT_EQ(h, 0u);
  // A freed slot is the lowest free one and is given out again.
  EXPECT_EQ(requester::CloseServiceConnection(&handles[9]), 0);
  EXPECT_EQ(handles[9], 0u);
  ASSERT_EQ(requester::OpenServiceConnection("SERVER.TSA", &h), 0);
  EXPECT_EQ(h, 10u);
}

// Every operation on a handle that names no connection gives -65537.
TEST_F(RequesterTest, InvalidAndFreedHandlesAreRefusedEverywhere) {
  uint32_t freed = OpenLoggedIn();
  // Closing zeroes the variable it is given, so a copy is closed and `freed` keeps the old number
  // for the loop.
  uint32_t copy = freed;
  ASSERT_EQ(requester::CloseServiceConnection(&copy), 0);
  size_t before = peer_.Requests().size();
  // 0 is the empty handle, 65 the first number above the 64 slots, 1000 far outside, and `freed` a
  // number in range whose slot is no longer used.
  for (uint32_t handle : {0u, 65u, 1000u, freed}) {
    SCOPED_TRACE(handle);
    uint32_t v = handle, seq = 0, ds = 3, got = 9;
    uint8_t* names = nullptr;
    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    uint16_t count = 0, rev = 0;
    uint8_t buf[4];
    char text[300];
    std::string pw = Password("x");
    uint8_t* list = nullptr;
    // A valid name list is passed, so a refusal of the scan or the restore cannot be blamed on the
    // list.
    ASSERT_EQ(requester::TXSMPutOneName(&list, 0, 0, 0, ":", "/", "SYS:A"), 0);
    EXPECT_EQ(requester::LogInToTarget(&v, "T", "U", Bytes(pw)), -65537);
    EXPECT_EQ(requester::LogOutOfTarget(&v), -65537);
    EXPECT_EQ(
        requester::TXSMTSScanDataSetBegin(handle, list, nullptr, nullptr, &seq, nullptr, &names),
        -65537);
    EXPECT_EQ(requester::TXSMTSScanNextDataSet(handle, &seq, nullptr, &names), -65537);
    EXPECT_EQ(requester::TXSMTSOpenDataSetForBackup(handle, 1, 0, &ds), -65537);
    EXPECT_EQ(requester::TXSMTSOpenDataSetForRestore(handle, 0, list, 0, &ds), -65537);
    EXPECT_EQ(requester::TXSMTSReadDataSet(handle, ds, 4, &got, buf), -65537);
    EXPECT_EQ(requester::TXSMTSWriteDataSet(handle, ds, 4, buf), -65537);
    EXPECT_EQ(requester::TXSMTSCloseDataSet(handle, &ds), -65537);
    // The data set handle started at 3 and reads 0 after the refused calls, whereas the connection
    // handle in `v` must keep its value through the refused log-in, log-out and close below.
    EXPECT_EQ(ds, 0u);
    EXPECT_EQ(requester::TXSMTSParseDataSetName(handle, 0, "SYS:A", &count, &a, &b), -65537);
    EXPECT_EQ(requester::TXSMTSGetNameSpaceTypeInfo(handle, 0, &rev, &a, &b), -65537);
    EXPECT_EQ(requester::DescribeCompletionCode(handle, -131118, text), -65537);
    EXPECT_EQ(requester::CloseServiceConnection(&v), -65537);
    EXPECT_EQ(v, handle);
    requester::TXSMFree(&list);
  }
  // The refusals are decided locally: no request has reached the peer since the count was taken.
  EXPECT_EQ(peer_.Requests().size(), before);
}

TEST_F(RequesterTest, OnlyLogInSlotsMayBeSelectedBeforeLogIn) {
  uint32_t h = Open();
  size_t before = peer_.Requests().size();
  uint32_t seq = 0, ds = 0, got = 0;
  uint8_t* names = nullptr;
  uint8_t buf[4];
  char text[300] = "untouched";
  EXPECT_EQ(requester::TXSMTSScanNextDataSet(h, &seq, nullptr, &names), -65537);
  EXPECT_EQ(requester::TXSMTSOpenDataSetForBackup(h, 1, 0, &ds), -65537);
  EXPECT_EQ(requester::TXSMTSReadDataSet(h, 1, 4, &got, buf), -65537);
  // -131118 is 0xFFFDFFD2, a code whose text has to come from the TSA, so it needs a logged-in
  // connection, unlike the built-in texts.
  EXPECT_EQ(requester::DescribeCompletionCode(h, -131118, text), -65537);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(peer_.Requests().size(), before);

  requester::ConnectionRecord* r = nullptr;
  for (int slot : {0, 12, 29, 30, 32, 33}) {
    EXPECT_EQ(requester::SelectOperation(h, slot, &r), 0) << slot;
  }
  // Log-out (1) and the last filled slot (34) are among those refused; they give the same -65537
  // as a bad handle.
  for (int slot : {1, 2, 10, 16, 27, 31, 34}) {
    EXPECT_EQ(requester::SelectOperation(h, slot, &r), -65537) << slot;
  }
  // Slot numbers beyond the table, or an entry whose number does not match.
  EXPECT_EQ(requester::SelectOperation(h, 49, &r), -65541);
  // Slot 12 was accepted above, so the changed number is the one reason for the refusal here.
  requester::MutableOperationForTesting(12)->number = 13;
  EXPECT_EQ(requester::SelectOperation(h, 12, &r), -65541);
}

TEST_F(RequesterTest, LogInSendsTheEncipheredPasswordAndNeverThePlainOne) {
  uint32_t h = Open();
  peer_.Queue(KeyReply());
  peer_.Queue(Code(0));
  std::string pw = Password("secret");
  ASSERT_EQ(requester::LogInToTarget(&h, "SERVER", "ADMIN", Bytes(pw)), 0);
  std::vector<std::string> seen = Seen(1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], Request(0xF004));
  // Header with the target length, target, user length, user, password block.
  std::string head = U16(7) + Text("SERVER") + U16(6) + Text("ADMIN");
  std::string login = seen[1];
  ASSERT_GT(login.size(), 6 + head.size());
  // The 19 filler characters take the place of the password block, whose bytes cannot be predicted
  // here. Only its size matters for the first six bytes: the 4-byte total length and the 2-byte
  // function number.
  EXPECT_EQ(login.substr(0, 6), Request(0, head + std::string(19, 'x')).substr(0, 6));
  EXPECT_EQ(login.substr(6, head.size()), head);
  std::string block = login.substr(6 + head.size());
  EXPECT_EQ(block.size(), 3u + 16u);  // 6 + 6 padding + 4 time = 16
  EXPECT_EQ(block.find("secret"), std::string::npos);
  uint8_t chars[128];
  size_t n = 0;
  uint32_t time = 0;
  // Deciphering the block must give back both the password and the clock value that was enciphered
  // with it.
  ASSERT_TRUE(cipher::DecryptPassword(kKey, Bytes(block), block.size(), chars, &n, &time));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chars), n), "secret");
  EXPECT_EQ(time, kClock);
  EXPECT_EQ(requester::FindRecord(h)->logged_in, 1u);
}

TEST_F(RequesterTest, LogInWithoutAKeyFailsInsteadOfSendingThePassword) {
  uint32_t h = Open();
  peer_.Queue(Code(-65541));
  std::string pw = Password("secret");
  // The peer's own code (-65541) is replaced by -65544, unable to encrypt the password, and the
  // log-in request is not sent.
  EXPECT_EQ(requester::LogInToTarget(&h, "SERVER", "ADMIN", Bytes(pw)), -65544);
  EXPECT_EQ(Seen(1), (std::vector<std::string>{Request(0xF004)}));
  EXPECT_EQ(requester::FindRecord(h)->logged_in, 0u);
  // The connection stays open for the caller to close.
  EXPECT_EQ(requester::CloseServiceConnection(&h), 0);
}

TEST_F(RequesterTest, LogInRefusalIsReturnedUnchanged) {
  uint32_t h = Open();
  peer_.Queue(KeyReply());
  peer_.Queue(Code(-131092));
  std::string pw = Password("bad");
  EXPECT_EQ(requester::LogInToTarget(&h, "SERVER", "ADMIN", Bytes(pw)), -131092);
  EXPECT_EQ(requester::FindRecord(h)->logged_in, 0u);
}

TEST_F(RequesterTest, RedirectReconnectsAttachesWithAnEmptyNameAndRetries) {
  transport::ScriptedPeer second;
  ASSERT_TRUE(second.Start());
  uint8_t addr[12];
  second.Address(addr);
  std::string address(reinterpret_cast<char*>(addr), 12);

  uint32_t h = Open();
  // The first peer answers the key request, turns the log-in away with the redirect code -131148,
  // and then gives the second peer's address in reply to request 30.
  peer_.Queue(KeyReply());
  peer_.Queue(Code(-131148));
  peer_.Queue(Code(0) + U32(1) + U16(12) + address);
  second.Queue(AttachReply(2048));
  second.Queue(KeyReply());
  second.Queue(Code(0));
  std::string pw = Password("secret");
  ASSERT_EQ(requester::LogInToTarget(&h, "SERVER", "ADMIN", Bytes(pw)), 0);
  // Seen(3) passes over attach, key and log-in, so its first entry is the request for the redirect
  // address.
  EXPECT_EQ(Seen(3).at(0), Request(30));
  std::vector<std::string> there;
  for (auto& r : second.Requests()) there.push_back(r.bytes);
  ASSERT_EQ(there.size(), 3u);
  EXPECT_EQ(there[0], Request(0xF008, Text("")));
  EXPECT_EQ(there[1], Request(0xF004));
  EXPECT_EQ(there[2].substr(4, 2), U16(0));
  // The same handle now describes the second peer: transfer size and address were both replaced.
  EXPECT_EQ(requester::FindRecord(h)->max_transfer, 2048u);
  EXPECT_EQ(std::memcmp(requester::FindRecord(h)->address, addr, 12), 0);
  // Later operations go to the new address.
  second.Queue(Code(0));
  EXPECT_EQ(requester::LogOutOfTarget(&h), 0);
  EXPECT_EQ(second.Requests().size(), 4u);
}

TEST_F(RequesterTest, ARedirectLoopIsBounded) {
  uint8_t addr[12];
  peer_.Address(addr);
  std::string address(reinterpret_cast<char*>(addr), 12);
  int logins = 0;
  peer_.SetHandler([&](const transport::ScriptedPeer::Request& r) {
    // The function number follows the 4-byte length, low byte first: 0x08 then 0xF0 reads as
    // 0xF008.
    uint16_t fn = static_cast<uint8_t>(r.bytes[4]) | static_cast<uint8_t>(r.bytes[5]) << 8;
    std::string reply;
    if (fn == 0xF008) reply = AttachReply();
    else if (fn == 0xF004) reply = KeyReply();
    else if (fn == 0) { ++logins; reply = Code(-131148); }
    else if (fn == 30) reply = Code(0) + U32(1) + U16(12) + address;
    return transport::ScriptedPeer::Reply{reply, false};
  });
  uint32_t h = 0;
  ASSERT_EQ(requester::OpenServiceConnection("SERVER.TSA", &h), 0);
  std::string pw = Password("secret");
  EXPECT_EQ(requester::LogInToTarget(&h, "SERVER", "ADMIN", Bytes(pw)), -131148);
  // The first attempt plus kMaxRedirects (4) retries make 5 log-ins; after that the last redirect
  // code goes to the caller.
  EXPECT_EQ(logins, requester::kMaxRedirects + 1);
  EXPECT_EQ(requester::CloseServiceConnection(&h), 0);
}

TEST_F(RequesterTest, RedirectToAnUnusableAddressFails) {
  uint32_t h = Open();
  peer_.Queue(KeyReply());
  peer_.Queue(Code(-131148));
  peer_.Queue(Code(0) + U32(2) + U16(12) + std::string(12, '\0'));
  std::string pw = Password("secret");
  // -65550 is the code whose text says that the protocol selected by the redirector is not
  // available.
  EXPECT_EQ(requester::LogInToTarget(&h, "SERVER", "ADMIN", Bytes(pw)), -65550);
  // Without a redirect operation the redirect is not supported.
  peer_.Queue(KeyReply());
  peer_.Queue(Code(-131148));
  // No reply to request 30 is queued this time: with the slot's operation gone, -65541 takes the
  // place of the peer's redirect code.
  requester::MutableOperationForTesting(30)->operation = nullptr;
  EXPECT_EQ(requester::LogInToTarget(&h, "SERVER", "ADMIN", Bytes(pw)), -65541);
}

TEST_F(RequesterTest, LogOutNeedsALogInAndKeepsTheConnectionOnFailure) {
  uint32_t h = Open();
  EXPECT_EQ(requester::LogOutOfTarget(&h), -65537);
  EXPECT_EQ(requester::LogOutOfTarget(nullptr), -65537);
  peer_.Queue(KeyReply());
  peer_.Queue(Code(0));
  std::string pw = Password("secret");
  ASSERT_EQ(requester::LogInToTarget(&h, "SERVER", "ADMIN", Bytes(pw)), 0);
  peer_.Queue(Code(-131100));
  EXPECT_EQ(requester::LogOutOfTarget(&h), -131100);
  // A failed log-out leaves the record logged in, so the caller can try again, as the next lines
  // do.
  EXPECT_EQ(requester::FindRecord(h)->logged_in, 1u);
  peer_.Queue(Code(0));
  EXPECT_EQ(requester::LogOutOfTarget(&h), 0);
  EXPECT_EQ(Seen().back(), Request(1));
  EXPECT_EQ(requester::FindRecord(h)->logged_in, 0u);
  EXPECT_EQ(h, 1u);  // the handle stays valid until closed
  EXPECT_EQ(requester::CloseServiceConnection(&h), 0);
  EXPECT_EQ(h, 0u);
  // The successful close set `h` to 0, so a second close is refused as an invalid handle.
  EXPECT_EQ(requester::CloseServiceConnection(&h), -65537);
}

}  // namespace
