/*
 * Exercises the login exchange against a running test server: the hello, the begin and proof
 * steps, the refusal codes, and what is answered with and without a login. The fixture gives each
 * test a fresh server and one connected client, so refusal counts and login state do not carry
 * over. Where a test needs single steps or reply fields, it builds requests with Writer and
 * decodes with Reader in field order.
 */
#include <gtest/gtest.h>

#include "wire/fsproto.h"
#include "server/test_client.h"
#include "server/test_server.h"

namespace server {
namespace {

using fsproto::Reader;
using fsproto::Writer;

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv_.ok()) << srv_.error();
    ASSERT_EQ(client_.Connect(srv_.port()), 0);
  }
  TestServer srv_;
  // Must stay below srv_: members are built in declaration order, and this initializer reads the
  // server's fingerprint.
  TestClient client_{srv_.fingerprint()};
};

TEST_F(LoginTest, HelloNamesTheServerAndTheConnection) {
  Writer w;
  w.U16(fsproto::kProtocolVersion);
  std::string reply;
  ASSERT_EQ(client_.Call(fsproto::kHello, w, &reply), 0);
  Reader r(reply);
  EXPECT_EQ(r.Str(), "TESTSRV");
  EXPECT_NE(r.U16(), 0);
  EXPECT_TRUE(r.Done());
}

TEST_F(LoginTest, RightPasswordLogsInAndTheServerProvesItself) {
  // Starts false, so the test passes only when LogIn reports a good server signature; code 0 alone
  // would not show that.
  bool signature_ok = false;
  ASSERT_EQ(client_.LogIn(srv_.user(), srv_.password(), &signature_ok), 0);
  EXPECT_TRUE(signature_ok);
  std::string reply;
  ASSERT_EQ(client_.Call(fsproto::kGetConnectionInfo, "", &reply), 0);
  Reader r(reply);
  EXPECT_EQ(r.Str(), "TESTSRV");
  EXPECT_EQ(r.Str(), "TESTUSER");
  EXPECT_NE(r.U32(), 0u);
}

TEST_F(LoginTest, WrongPasswordAndUnknownUserGetTheSameCode) {
  // Two refusals stay below the limit of three, so the last call is still answered instead of
  // finding the connection lost.
  EXPECT_EQ(client_.LogIn(srv_.user(), "wrong"), fsproto::kFsBadPassword);
  EXPECT_EQ(client_.LogIn("NOBODY", srv_.password()), fsproto::kFsBadPassword);
  // Still not logged in.
  EXPECT_EQ(client_.Call(fsproto::kGetConnectionInfo, ""), fsproto::kFsNotLoggedIn);
}

TEST_F(LoginTest, ConnectionEndsAfterThreeRefusedLogIns) {
  EXPECT_EQ(client_.LogIn(srv_.user(), "wrong-1"), fsproto::kFsBadPassword);
  EXPECT_EQ(client_.LogIn(srv_.user(), "wrong-2"), fsproto::kFsBadPassword);
  EXPECT_EQ(client_.LogIn("NOBODY", "wrong-3"), fsproto::kFsBadPassword);
  // This request needs no login, so the code comes from the ended connection.
  EXPECT_EQ(client_.Call(fsproto::kGetServerDescription, ""), fsproto::kFsConnectionLost);
  // A new connection may try again.
  ASSERT_EQ(client_.Connect(srv_.port()), 0);
  EXPECT_EQ(client_.LogIn(srv_.user(), srv_.password()), 0);
}

TEST_F(LoginTest, UnknownUserGetsAStableSalt) {
  // Sends a begin without a proof. The nonce is constant, which leaves the user name as the only
  // input that varies; a salt that changed between calls for one name would give away that the
  // user does not exist.
  auto salt_of = [&](const std::string& user) {
    Writer w;
    w.Str(user);
    std::string nonce(fsproto::kNonceSize, 'x');
    w.Bytes(nonce.data(), static_cast<uint32_t>(nonce.size()));
    std::string reply;
    EXPECT_EQ(client_.Call(fsproto::kLoginBegin, w, &reply), 0);
    Reader r(reply);
    std::string salt = r.Bytes();
    EXPECT_EQ(r.U32(), scram::kDefaultIterations);
    return salt;
  };
  std::string a = salt_of("NOBODY");
  EXPECT_EQ(a.size(), fsproto::kSaltSize);
  EXPECT_EQ(salt_of("NOBODY"), a);
  EXPECT_NE(salt_of("SOMEONE"), a);
}

TEST_F(LoginTest, ProofWithoutABeginIsRefused) {
  Writer w;
  std::string proof(32, 'p');
  w.Bytes(proof.data(), 32);
  EXPECT_EQ(client_.Call(fsproto::kLoginProof, w), fsproto::kFsBadRequest);
}

TEST_F(LoginTest, OperationsBeforeLogInAreRefusedButLookUpsAreNot) {
  Writer path;
  path.U16(0);
  path.Str("SYS:");
  EXPECT_EQ(client_.Call(fsproto::kAllocateDirHandle, path), fsproto::kFsNotLoggedIn);
  Writer open;
  open.Str("SYS:\\X");
  open.U8(2);
  open.U8(1);
  open.U8(0);
  EXPECT_EQ(client_.Call(fsproto::kOpen, open), fsproto::kFsNotLoggedIn);
  EXPECT_EQ(client_.Call(fsproto::kGetServerDescription, ""), 0);
  // Logging out again closes the way.
  ASSERT_EQ(client_.LogIn(srv_.user(), srv_.password()), 0);
  EXPECT_EQ(client_.Call(fsproto::kAllocateDirHandle, path), 0);
  EXPECT_EQ(client_.Call(fsproto::kLogout, ""), 0);
  // The same bytes were refused, accepted and are now refused again, so the login state decides.
  EXPECT_EQ(client_.Call(fsproto::kAllocateDirHandle, path), fsproto::kFsNotLoggedIn);
}

}  // namespace
}  // namespace server
