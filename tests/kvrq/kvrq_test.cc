// The KVRQ and TSA through the real requester: log-in, scans, backup of every
// data set, restore, and the SIDF as the comparison reads it.
#include "server/kvrq.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/files_testing.h"
#include "fsclient/fake_fileserver.h"
#include "requester/requester.h"
#include "server/entry_record.h"
#include "server/kvrq_testing.h"
#include "tests/support/tempdir.h"
#include "transport/transport.h"

namespace {

using server::EntryRecord;

// Both Capture and Restore move data in pieces of this size. Capture also relies on it to find the
// end of a data set: a read that gives fewer bytes than this is the last one.
constexpr uint32_t kChunk = 30000;

// The requester takes a password as a bare pointer, so its length travels in front of the
// characters as two bytes, low byte first. "secret" becomes 06 00 followed by its six characters,
// and an empty password is just 00 00.
std::string Password(const std::string& text) {
  std::string s;
  s.push_back(static_cast<char>(text.size() & 0xFF));
  s.push_back(static_cast<char>(text.size() >> 8));
  return s + text;
}
// The pointer looks into the string itself, so the string must stay alive and unchanged while the
// pointer is in use. That is why callers keep the password in a named local instead of passing a
// temporary.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// One data set as Capture read it. Restore uses the name only to work out a new target name; the
// bytes in sidf are written back unchanged.
struct DataSet {
  std::string name;
  bool parent = false;
  std::string sidf;
};

// Opening read-only works for directories as well as files, so the tests can use this on SUB as
// well as on HELLO.TXT. A symbolic link is not followed.
EntryRecord RecordOf(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  struct stat st;
  fstat(fd, &st);
  EntryRecord r = server::ReadEntryRecord(fd, st);
  close(fd);
  return r;
}
// A failed ASSERT returns from this helper only. The failure is recorded, but the calling test
// carries on with its next statement.
void SetRecord(const std::string& path, const EntryRecord& r) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(server::WriteEntryRecord(fd, r), 0) << path;
  close(fd);
}
void SetModify(const std::string& path, time_t t) {
  // UTIME_OMIT leaves the access time as it is; the modify time becomes exactly t seconds with no
  // fraction.
  struct timespec ts[2] = {{0, UTIME_OMIT}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

// Runs a KVRQ in this process and lets the real requester find it. SetUp fills context_, starts
// listener_ on it and puts the listener's address into the fake file server's bindery, where the
// requester looks up SERVER. Tests then work through one connection at a time, held in handle_,
// and check the results on the host files under volume_.
class KvrqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(users_.SetPassword("ADMIN", "secret", &error)) << error;
    context_.server_name = "SERVER";
    context_.users = &users_;
    context_.users_mu = &users_mu_;
    // The grant is made to the user's id, so ADMIN must already be in the database when this line
    // runs.
    ASSERT_TRUE(
        kvrqtest::GrantVolumeRoot("SYS", volume_.path(), users_.Find("ADMIN")->id));
    ASSERT_TRUE(context_.volumes.Add("SYS", volume_.path()));
    // Must come before the address is built, because the listener's port is part of it.
    ASSERT_TRUE(listener_.Start());
    uint8_t addr[12];
    transport::MakeAddress(0x7F000001, listener_.port(), 0x7C90, addr);
    // The buffer has 12 bytes, but the property value is only the first 10.
    fs_.AddObject("SERVER", 0x023F, "NET_ADDRESS", addr, 10);
  }
  void TearDown() override {
    // Google Test calls TearDown even after a fatal failure in the test body, so a connection left
    // open by a test that stopped halfway is closed here, before the listener goes away.
    if (handle_) {
      requester::LogOutOfTarget(&handle_);
      requester::CloseServiceConnection(&handle_);
    }
    listener_.Stop();
  }

  int32_t Connect(const std::string& user = "ADMIN", const std::string& password = "secret",
                  const std::string& target = "SERVER") {
    // The attach goes to SERVER.TSA whatever the target argument says; target is used only in the
    // log-in. A wrong target therefore tests the check made at log-in, not the bindery lookup. If
    // the log-in is refused, the connection stays open in handle_ and the caller or TearDown has
    // to close it.
    int32_t rc = requester::OpenServiceConnection("SERVER.TSA", &handle_);
    if (rc != 0) return rc;
    std::string pw = Password(password);
    return requester::LogInToTarget(&handle_, target.c_str(), user.c_str(), Bytes(pw));
  }

  // Scans `path` and reads every data set in chunks, as a capture does.
  int32_t Capture(const std::string& path, std::vector<DataSet>* out) {
    // Lets tests reuse one vector for several captures. After an error it holds the data sets that
    // were completely read and closed before it.
    out->clear();
    uint8_t* resource = nullptr;
    int32_t rc = requester::TXSMPutOneName(&resource, 0, 0, 0, ":", "/", path.c_str());
    if (rc != 0) return rc;
    uint8_t control[64] = {64, 0, 61, 0, 0x00, 0x40, 0x00, 0x00};
    uint32_t sequence = 0;
    uint8_t* info = nullptr;
    uint8_t* names = nullptr;
    rc = requester::TXSMTSScanDataSetBegin(handle_, resource, control, nullptr, &sequence, &info,
                                           &names);
    std::vector<uint8_t> buffer(kChunk);
    // rc steers the whole loop. It stays 0 while there is another data set, and it ends the loop
    // either with a real error or with kTsaNoMoreDataSets from the scan at the bottom.
    while (rc == 0) {
      requester::TXSMName name;
      rc = requester::TXSMGetOneName(names, &name);
      if (rc != 0) break;
      DataSet ds;
      ds.name.assign(name.name, name.name_length);
      // Byte 26 of the scan information is nonzero for a directory and zero for a file, as the
      // depth-first scan test expects.
      ds.parent = info[26] != 0;
      uint32_t data_set = 0;
      rc = requester::TXSMTSOpenDataSetForBackup(handle_, sequence, 1, &data_set);
      if (rc != 0) break;
      uint32_t got = 0;
      // Reads at least once and stops at the first short read. A data set of 75000 bytes takes
      // reads of 30000, 30000 and 15000. One of exactly 60000 bytes fills two reads and needs a
      // third to learn that nothing is left.
      do {
        rc = requester::TXSMTSReadDataSet(handle_, data_set, kChunk, &got, buffer.data());
        if (rc == 0) ds.sidf.append(reinterpret_cast<char*>(buffer.data()), got);
      } while (rc == 0 && got == kChunk);
      // kTsaNoMoreData is a normal end here, met when the previous read happened to finish the
      // data set exactly. Other codes end the capture, and this data set is not added to out.
      if (rc != 0 && rc != requester::kTsaNoMoreData) break;
      rc = requester::TXSMTSCloseDataSet(handle_, &data_set);
      if (rc != 0) break;
      out->push_back(ds);
      // Moves sequence, info and names on to the next data set together, so the top of the loop
      // reads a matching set.
      rc = requester::TXSMTSScanNextDataSet(handle_, &sequence, &info, &names);
    }
    requester::TXSMFree(&resource);
    requester::TXSMFree(&info);
    requester::TXSMFree(&names);
    // Running out of data sets is how a complete scan ends, so the caller sees it as success.
    return rc == requester::kTsaNoMoreDataSets ? 0 : rc;
  }

  // Writes the data sets back under `target` ("" for their own names),
  // naming each as the restore does: the target followed by the stored
  // name's components beyond the first data set's depth.
  int32_t Restore(const std::vector<DataSet>& sets, const std::string& target) {
    uint8_t* list = nullptr;
    uint8_t *first = nullptr, *second = nullptr, *sep1 = nullptr, *sep2 = nullptr;
    uint16_t target_count = 0, strip = 0, reverse = 0;
    int32_t rc = 0;
    for (size_t i = 0; i < sets.size() && rc == 0; ++i) {
      const DataSet& ds = sets[i];
      // Stays null when target is empty. The KVRQ then gets no name from the caller and has only
      // the one stored in the data set to go by.
      const uint8_t* names = nullptr;
      if (!target.empty()) {
        rc = requester::TXSMTSGetNameSpaceTypeInfo(handle_, 0, &reverse, &sep1, &sep2);
        if (rc != 0) break;
        // The target is parsed once, for its component count alone. The positions left in first
        // and second are overwritten just below by those of the data set's own name.
        if (i == 0) {
          rc = requester::TXSMTSParseDataSetName(handle_, 0, target.c_str(), &target_count, &first,
                                                 &second);
          if (rc != 0) break;
        }
        uint16_t count = 0;
        rc =
            requester::TXSMTSParseDataSetName(handle_, 0, ds.name.c_str(), &count, &first, &second);
        if (rc != 0) break;
        std::string name = target;
        // Fixed by the first data set, the top of the captured tree, and kept for the rest. If
        // "sys:dst\" and "SYS:SRC\" both count two components, strip is 2: the first set is named
        // "sys:dst\" itself, and "SYS:SRC\HELLO.TXT" with three components becomes
        // "sys:dst\HELLO.TXT".
        if (i == 0) strip = count > target_count ? target_count : count;
        if (count > strip) name += ds.name.substr(requester::TXSMPosition(first + 2, strip));
        // The separators come from the target's name space, not from constants. Their text starts
        // two bytes into the buffers, hence the + 2.
        rc = requester::TXSMPutOneName(&list, 0, 0, reverse, reinterpret_cast<char*>(sep1 + 2),
                                       reinterpret_cast<char*>(sep2 + 2), name.c_str());
        if (rc != 0) break;
        names = list;
      }
      uint32_t data_set = 0;
      rc = requester::TXSMTSOpenDataSetForRestore(handle_, 0, names, 0x81, &data_set);
      if (rc != 0) break;
      for (size_t at = 0; at < ds.sidf.size() && rc == 0; at += kChunk) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, ds.sidf.size() - at));
        rc = requester::TXSMTSWriteDataSet(handle_, data_set, n, Bytes(ds.sidf) + at);
      }
      // The data set is closed even after a failed write, so its handle is not left open. The
      // write's code is the one returned; the close code counts only if the writes went well.
      int32_t close_rc = requester::TXSMTSCloseDataSet(handle_, &data_set);
      if (rc == 0) rc = close_rc;
    }
    for (uint8_t** p : {&list, &first, &second, &sep1, &sep2}) requester::TXSMFree(p);
    return rc;
  }

  // Takes a host path with forward slashes, "SRC/SUB", for what the requester calls "SYS:SRC\SUB".
  std::string Host(const std::string& relative) const { return volume_.Sub(relative); }

  // A small tree: files of 0, 11 and 70001 bytes (the last takes three
  // chunks), a subdirectory with a file, and metadata on each.
  void MakeTree(const std::string& top) {
    mkdir(Host(top).c_str(), 0755);
    mkdir(Host(top + "/SUB").c_str(), 0755);
    testsupport::WriteHostFile(Host(top + "/EMPTY.TXT"), "");
    testsupport::WriteHostFile(Host(top + "/HELLO.TXT"), "hello world");
    std::string big;
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256
    // is 1. Data from the wrong offset is then less likely to look right.
    for (int i = 0; i < 70001; ++i) big.push_back(static_cast<char>(i * 7 + i / 251));
    testsupport::WriteHostFile(Host(top + "/BIG.BIN"), big);
    testsupport::WriteHostFile(Host(top + "/SUB/INNER.DAT"), "inner");
    EntryRecord r;
    r.attributes = 0x20 | 0x02 | 0x1000;  // archive, hidden, a server bit
    // Packed DOS date and time: the year counted from 1980 at bit 25, month at 21, day at 16, hour
    // at 11, minute at 5, and seconds in units of two, so the final 5 means ten seconds.
    r.creation = (45u << 25 | 3u << 21 | 14u << 16) | (10u << 11 | 20u << 5 | 5u);
    r.rights_mask = 0x00FB;
    r.owner_id = 0x00010001;
    SetRecord(Host(top + "/HELLO.TXT"), r);
    // r is reused, so INNER.DAT keeps the creation time and owner given to HELLO.TXT and differs
    // only in attributes and rights mask.
    r.attributes = 0x01 | 0x04;  // read-only, system
    r.rights_mask = 0x0100;
    SetRecord(Host(top + "/SUB/INNER.DAT"), r);
    // Brings the host's write bits in line with the read-only attribute in the record. The restore
    // test compares those bits too.
    chmod(Host(top + "/SUB/INNER.DAT").c_str(), 0444);
    EntryRecord d;
    d.attributes = 0x10;
    d.maximum_space = 4096;
    d.rights_mask = 0x001F;
    d.owner_id = 0x00010002;
    SetRecord(Host(top + "/SUB"), d);
    // Set after the contents are written, since writing a file moves its modify time to the
    // present. Both times are even, so they fit DOS times exactly.
    SetModify(Host(top + "/HELLO.TXT"), 1500000000);
    SetModify(Host(top + "/BIG.BIN"), 1600000002);
  }

  testsupport::TempDir volume_;
  server::UserDatabase users_;
  std::mutex users_mu_;
  server::KvrqContext context_;
  // Holds a pointer to context_, which in turn points at users_ and users_mu_. Members are
  // destroyed in reverse order, so the listener must stay declared after all three.
  kvrqtest::Listener listener_{&context_};
  fsclient::FakeFileServer fs_;
  // Refers to fs_ by address and so must be declared after it. A test may assign a new value to
  // fs_, but the object has to remain the same one.
  fsclient::FakeFileServerScope fs_scope_{&fs_};
  // Zero means no connection, which is what TearDown tests.
  uint32_t handle_ = 0;
};

// User and target names match without regard to case, while the password must match exactly. A
// wrong password, an unknown user and a wrong target all give the same code, so a refusal does not
// tell which of them was at fault.
TEST_F(KvrqTest, LogInChecksUserPasswordAndTarget) {
  struct Case {
    const char* user;
    const char* password;
    const char* target;
    int32_t code;
  } const cases[] = {
      {"ADMIN", "secret", "SERVER", 0},
      {"admin", "secret", "server", 0},
      {"ADMIN", "Secret", "SERVER", tsa::kTsaLogInRefused},
      {"ADMIN", "", "SERVER", tsa::kTsaLogInRefused},
      {"NOBODY", "secret", "SERVER", tsa::kTsaLogInRefused},
      {"ADMIN", "secret", "OTHER", tsa::kTsaLogInRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password + "@" + c.target);
    EXPECT_EQ(Connect(c.user, c.password, c.target), c.code);
    if (c.code != 0) {
      // A refused connection serves nothing of the TSA.
      uint16_t reverse = 0;
      uint8_t *a = nullptr, *b = nullptr;
      EXPECT_EQ(requester::TXSMTSGetNameSpaceTypeInfo(handle_, 0, &reverse, &a, &b),
                requester::kTxInvalidConnection);
    } else {
      EXPECT_EQ(requester::LogOutOfTarget(&handle_), 0);
    }
    // Closed in every round, refused or not, because the next Connect stores a new connection in
    // handle_.
    EXPECT_EQ(requester::CloseServiceConnection(&handle_), 0);
  }
}

TEST_F(KvrqTest, RedirectedLogInIsMadeAtTheOtherAddress) {
  // This KVRQ sends every log-in on to a second one.
  server::KvrqContext front;
  // The front context has neither users nor volumes. A log-in and a capture that succeed must
  // therefore have been served by the fixture's own listener.
  front.redirect = true;
  transport::MakeAddress(0x7F000001, listener_.port(), 0x7C90, front.redirect_address.data());
  kvrqtest::Listener front_listener(&front);
  ASSERT_TRUE(front_listener.Start());
  uint8_t addr[12];
  transport::MakeAddress(0x7F000001, front_listener.port(), 0x7C90, addr);
  // Empties the bindery first, so that SERVER has only the front listener's address.
  fs_ = fsclient::FakeFileServer();
  fs_.AddObject("SERVER", 0x023F, "NET_ADDRESS", addr, 10);

  EXPECT_EQ(Connect(), 0);
  std::vector<DataSet> sets;
  MakeTree("SRC");
  EXPECT_EQ(Capture("SYS:SRC\\HELLO.TXT", &sets), 0);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].name, "SYS:SRC\\HELLO.TXT");
  requester::LogOutOfTarget(&handle_);
  // The connection is closed here and not left to TearDown, because front and its listener are
  // locals that are gone by then.
  requester::CloseServiceConnection(&handle_);
  front_listener.Stop();
}

TEST_F(KvrqTest, AttachToAnUnknownServiceFails) {
  EXPECT_EQ(requester::OpenServiceConnection("SERVER.BACKUP", &handle_),
            requester::kTxAttachFailed);
  EXPECT_EQ(handle_, 0u);
}

TEST_F(KvrqTest, RepeatedWrongPasswordsDropTheConnection) {
  ASSERT_EQ(requester::OpenServiceConnection("SERVER.TSA", &handle_), 0);
  std::string wrong = Password("wrong");
  // All the attempts go over one connection, since the limit being tested belongs to the
  // connection.
  for (int i = 0; i < server::kMaxLogInFailures; ++i)
    EXPECT_EQ(requester::LogInToTarget(&handle_, "SERVER", "ADMIN", Bytes(wrong)),
              tsa::kTsaLogInRefused);
  std::string right = Password("secret");
  // The code differs from the refusals above: even the right password no longer gets as far as
  // being checked, because the connection is gone.
  EXPECT_EQ(requester::LogInToTarget(&handle_, "SERVER", "ADMIN", Bytes(right)),
            requester::kTxCannotEncrypt);
}

// The KVRQ shares the file service's throttle: a locked-out name is refused
// before its password is deciphered or its verifier derived, and refusals
// are logged without the password.
TEST_F(KvrqTest, LogInsAreThrottledBeforeThePasswordIsChecked) {
  server::LoginThrottle throttle;
  throttle.Configure({0, 1000, 2, 30});
  auto now = server::LoginThrottle::Clock::time_point(std::chrono::seconds(100));
  // Time moves only when the test changes now, so the lockout can run out without waiting.
  throttle.SetClockForTesting([&] { return now; });
  std::string log;
  context_.throttle = &throttle;
  context_.log = [&](const std::string& line) { log += line + "\n"; };
  std::string wrong = Password("wrong-pw"), right = Password("secret");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(requester::OpenServiceConnection("SERVER.TSA", &handle_), 0);
    EXPECT_EQ(requester::LogInToTarget(&handle_, "SERVER", "ADMIN", Bytes(wrong)),
              tsa::kTsaLogInRefused);
    // A new connection for each wrong password shows that the throttle counts failures by name
    // across connections, apart from the limit on a single connection.
    requester::CloseServiceConnection(&handle_);
  }
  ASSERT_EQ(requester::OpenServiceConnection("SERVER.TSA", &handle_), 0);
  EXPECT_EQ(requester::LogInToTarget(&handle_, "SERVER", "ADMIN", Bytes(right)),
            tsa::kTsaLogInRefused);
  // A copy taken before the final log-in, which would otherwise be counted among the admitted
  // ones.
  server::LoginThrottle::Counters c = throttle.counters();
  EXPECT_EQ(c.admitted, 2u);  // the third was not checked at all
  EXPECT_EQ(c.locked, 1u);
  // One second past the 30-second lockout. The same password on the same connection is now
  // accepted, so only the lockout had stood in its way.
  now += std::chrono::seconds(31);
  EXPECT_EQ(requester::LogInToTarget(&handle_, "SERVER", "ADMIN", Bytes(right)), 0);
  EXPECT_NE(log.find("KVRQ: log-in refused for ADMIN from 127.0.0.1: locked out"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("wrong-pw"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  // throttle is a local, while context_ and the listener live on until after the test body. The
  // pointer must not outlast it.
  context_.throttle = nullptr;
}

TEST_F(KvrqTest, RefusedLogInEndsTheEarlierOne) {
  ASSERT_EQ(Connect(), 0);
  std::string wrong = Password("wrong");
  // A second log-in on a connection already logged in. Its failure must take away what the first
  // one gained, or the TSA call below would still be served.
  EXPECT_EQ(requester::LogInToTarget(&handle_, "SERVER", "ADMIN", Bytes(wrong)),
            tsa::kTsaLogInRefused);
  // The requester still thinks it is logged in; the KVRQ does not serve it.
  uint16_t reverse = 0;
  uint8_t *a = nullptr, *b = nullptr;
  EXPECT_EQ(requester::TXSMTSGetNameSpaceTypeInfo(handle_, 0, &reverse, &a, &b),
            requester::kTxInvalidConnection);
  requester::TXSMFree(&a);
  requester::TXSMFree(&b);
}

TEST_F(KvrqTest, ScanGivesTheDirectoryThenItsEntriesDepthFirst) {
  MakeTree("SRC");
  ASSERT_EQ(Connect(), 0);
  std::vector<DataSet> sets;
  ASSERT_EQ(Capture("SYS:SRC\\", &sets), 0);
  std::vector<std::string> names;
  std::vector<bool> parents;
  for (const auto& s : sets) {
    names.push_back(s.name);
    parents.push_back(s.parent);
  }
  // The order matters as well as the names: a directory comes before what it contains, so Restore,
  // which writes in this order, has made the directory when its files arrive. A trailing backslash
  // marks a directory.
  EXPECT_EQ(names, (std::vector<std::string>{"SYS:SRC\\", "SYS:SRC\\BIG.BIN", "SYS:SRC\\EMPTY.TXT",
                                             "SYS:SRC\\HELLO.TXT", "SYS:SRC\\SUB\\",
                                             "SYS:SRC\\SUB\\INNER.DAT"}));
  EXPECT_EQ(parents, (std::vector<bool>{true, false, false, false, true, false}));
  // The big file's data set took more than two chunks and holds its bytes.
  EXPECT_GT(sets[1].sidf.size(), 2 * kChunk);
  EXPECT_NE(sets[1].sidf.find(testsupport::ReadHostFile(Host("SRC/BIG.BIN"))), std::string::npos);
}

TEST_F(KvrqTest, ScanOfAMissingPathOrVolumeFails) {
  ASSERT_EQ(Connect(), 0);
  std::vector<DataSet> sets;
  EXPECT_EQ(Capture("SYS:NOWHERE\\", &sets), tsa::kTsaPathNotFound);
  // An unknown volume gives the same code as a missing directory. A name without a volume part, as
  // in the next case, is refused as malformed instead.
  EXPECT_EQ(Capture("VOL2:X", &sets), tsa::kTsaPathNotFound);
  EXPECT_EQ(Capture("NOVOLUME", &sets), tsa::kTsaInvalidName);
  char text[requester::kDescribeTextSize] = {};
  EXPECT_EQ(requester::DescribeCompletionCode(handle_, tsa::kTsaPathNotFound, text), 0);
  EXPECT_STREQ(text, "The path does not exist on the target.");
}

TEST_F(KvrqTest, RestoreUnderAnotherPathGivesBackBytesAndMetadata) {
  MakeTree("SRC");
  ASSERT_EQ(Connect(), 0);
  std::vector<DataSet> sets;
  ASSERT_EQ(Capture("SYS:SRC\\", &sets), 0);
  // The volume is found in lower case although it was added as "SYS", and the new directory keeps
  // the case given here, which is why the host paths below say "dst".
  ASSERT_EQ(Restore(sets, "sys:dst\\"), 0);

  for (const char* f : {"EMPTY.TXT", "HELLO.TXT", "BIG.BIN", "SUB/INNER.DAT"}) {
    SCOPED_TRACE(f);
    const std::string src = Host(std::string("SRC/") + f), dst = Host(std::string("dst/") + f);
    EXPECT_EQ(testsupport::ReadHostFile(dst), testsupport::ReadHostFile(src));
    struct stat a, b;
    ASSERT_EQ(stat(src.c_str(), &a), 0);
    ASSERT_EQ(stat(dst.c_str(), &b), 0);
    EXPECT_EQ(a.st_mtime / 2, b.st_mtime / 2);  // DOS times count two seconds
    EXPECT_EQ(a.st_mode & 0222, b.st_mode & 0222);
  }
  for (const char* e : {"HELLO.TXT", "SUB", "SUB/INNER.DAT", "BIG.BIN"}) {
    SCOPED_TRACE(e);
    EntryRecord a = RecordOf(Host(std::string("SRC/") + e));
    EntryRecord b = RecordOf(Host(std::string("dst/") + e));
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_EQ(a.creation, b.creation);
    EXPECT_EQ(a.rights_mask, b.rights_mask);
    EXPECT_EQ(a.maximum_space, b.maximum_space);
    EXPECT_EQ(a.owner_id, b.owner_id);
  }
}

// The data set flow of a run: a master capture, the tree restored in place
// (as a product would), a verification capture, and the comparison.
class KvrqCompareTest : public KvrqTest {
 protected:
  std::string Store(const std::string& file, const std::vector<DataSet>& sets) {
    std::string all;
    // The data sets are joined in scan order with nothing between them, giving one file for the
    // comparison to read.
    for (const auto& s : sets) all += s.sidf;
    return files_.Write(file, all);
  }
  sidftest::Files files_;
};

TEST_F(KvrqCompareTest, ACaptureComparesEqualToItselfAndToItsRestore) {
  MakeTree("DS1");
  ASSERT_EQ(Connect(), 0);
  std::vector<DataSet> master, again;
  ASSERT_EQ(Capture("SYS:DS1\\", &master), 0);
  const std::string m = Store("MASTER.DAT", master);
  compare::CompareOutcome outcome;
  // Comparing the capture with itself first shows that the comparison can read it at all, so a
  // later mismatch points at the restore.
  EXPECT_EQ(compare::CompareDataSetFiles(m.c_str(), m.c_str(), &outcome), compare::kComparePassed)
      << files_.log();
  EXPECT_FALSE(outcome.format_error);

  // Empty the directory and restore it under its own names.
  chmod(Host("DS1/SUB/INNER.DAT").c_str(), 0644);
  // Files go first because rmdir needs SUB to be empty. DS1 itself stays, so the restore also
  // covers a directory that already exists.
  for (const char* f : {"DS1/SUB/INNER.DAT", "DS1/EMPTY.TXT", "DS1/HELLO.TXT", "DS1/BIG.BIN"})
    ASSERT_EQ(unlink(Host(f).c_str()), 0) << f;
  ASSERT_EQ(rmdir(Host("DS1/SUB").c_str()), 0);
  ASSERT_EQ(Restore(master, ""), 0);
  ASSERT_EQ(Capture("SYS:DS1\\", &again), 0);
  const std::string v = Store("DS1RES.DAT", again);
  // Leaves only the second comparison's report to be shown if it fails.
  files_.ClearLog();
  EXPECT_EQ(compare::CompareDataSetFiles(m.c_str(), v.c_str(), &outcome), compare::kComparePassed)
      << files_.log();
}

TEST_F(KvrqCompareTest, LostMetadataIsADifference) {
  MakeTree("DS1");
  ASSERT_EQ(Connect(), 0);
  std::vector<DataSet> master, after;
  ASSERT_EQ(Capture("SYS:DS1\\", &master), 0);
  const std::string m = Store("MASTER.DAT", master);
  struct Fault {
    const char* what;
    const char* path;
    const char* field;  // the name the report gives
  } const faults[] = {
      {"hidden", "DS1/HELLO.TXT", "HIDDEN FLAG"},
      {"rights", "DS1/SUB", "INHERITED RIGHTS MASK"},
      {"bytes", "DS1/BIG.BIN", "Data stream does not match"},
  };
  // Every round makes one change, captures the tree again and undoes the change. The single master
  // capture stays valid for the next round only if the undo is complete.
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    const std::string path = Host(f.path);
    EntryRecord saved = RecordOf(path);
    std::string saved_bytes;
    if (std::string(f.what) == "hidden") {
      EntryRecord r = saved;
      r.attributes &= ~0x02u;
      SetRecord(path, r);
    } else if (std::string(f.what) == "rights") {
      EntryRecord r = saved;
      r.rights_mask = 0x0001;
      SetRecord(path, r);
    } else {
      saved_bytes = testsupport::ReadHostFile(path);
      std::string changed = saved_bytes;
      // Beyond the first 30000-byte chunk, so a comparison that looked only at the start would
      // miss it. The length does not change.
      changed[40000] ^= 0x55;
      struct stat st;
      stat(path.c_str(), &st);
      testsupport::WriteHostFile(path, changed);
      // Puts the old modify time back, so that the changed byte is the difference found and not
      // the time of writing.
      SetModify(path, st.st_mtime);
    }
    ASSERT_EQ(Capture("SYS:DS1\\", &after), 0);
    const std::string v = Store("AFTER.DAT", after);
    files_.ClearLog();
    EXPECT_EQ(compare::CompareDataSetFiles(m.c_str(), v.c_str()), compare::kCompareFailed);
    EXPECT_NE(files_.log().find(f.field), std::string::npos) << files_.log();
    // Only the "bytes" fault fills saved_bytes. The modify time read here is already the original
    // one, put back when the fault was made, and it is kept across this second write.
    if (!saved_bytes.empty()) {
      struct stat st;
      stat(path.c_str(), &st);
      testsupport::WriteHostFile(path, saved_bytes);
      SetModify(path, st.st_mtime);
    }
    SetRecord(path, saved);
  }
}

TEST_F(KvrqTest, MalformedRestoreStreamIsRefused) {
  ASSERT_EQ(Connect(), 0);
  uint8_t* list = nullptr;
  ASSERT_EQ(requester::TXSMPutOneName(&list, 0, 0, 0, ":", "\\", "SYS:BAD.TXT"), 0);
  uint32_t data_set = 0;
  ASSERT_EQ(requester::TXSMTSOpenDataSetForRestore(handle_, 0, list, 0x81, &data_set), 0);
  // A file data set whose trailer comes without a data stream.
  const std::string garbage(
      "\x12\x03"
      "ABC\x0E\x00\x0F\x00",
      9);
  // The length of 9 is given explicitly because the zero bytes would otherwise end the string
  // early. The literal is split after \x03 because A, B and C are hex digits and would be read as
  // part of that escape.
  EXPECT_EQ(requester::TXSMTSWriteDataSet(handle_, data_set, static_cast<uint32_t>(garbage.size()),
                                          Bytes(garbage)),
            tsa::kTsaFormatError);
  // The close reports the format error again, so a caller that checks only the close still learns
  // that the restore failed.
  EXPECT_EQ(requester::TXSMTSCloseDataSet(handle_, &data_set), tsa::kTsaFormatError);
  // A handle that names nothing.
  EXPECT_EQ(requester::TXSMTSWriteDataSet(handle_, 77, 3, Bytes(garbage)), tsa::kTsaInvalidHandle);
  uint32_t got = 0;
  uint8_t buf[16];
  // Reading with an unknown handle fails in the same way as writing with one.
  EXPECT_EQ(requester::TXSMTSReadDataSet(handle_, 77, sizeof buf, &got, buf),
            tsa::kTsaInvalidHandle);
  requester::TXSMFree(&list);
  // The connection still serves.
  char text[requester::kDescribeTextSize] = {};
  EXPECT_EQ(requester::DescribeCompletionCode(handle_, requester::kTsaNoMoreData, text), 0);
  EXPECT_STREQ(text, "There is no more data in the data set.");
}

}  // namespace
