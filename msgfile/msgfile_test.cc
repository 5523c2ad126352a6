#include "msgfile/msgfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "msgfile/msgsource.h"
#include "tests/support/tempdir.h"

namespace msgfile {

namespace {

using testsupport::TempDir;

// A message file with the given texts (numbers without a text read as empty).
std::string MessageFile(const std::map<int, std::string>& texts) {
  std::vector<MessageEntry> entries;
  for (const auto& [number, text] : texts) {
    MessageEntry e;
    e.number = number;
    e.text = text;
    entries.push_back(e);
  }
  return BuildMessageFile(entries, "Test messages\r\n");
}

// Records the error boxes the catalogue raises.
struct Box {
  int16_t message;
  int severity;
  long argument;
};
std::vector<Box>* g_boxes = nullptr;
void RecordBox(int16_t message, int severity, long argument) {
  if (g_boxes) g_boxes->push_back({message, severity, argument});
}

// Every test gets a fresh workstation whose drive C: is a temporary directory
// (current, at its root), no PATH and no TXLANGUAGE, and an empty catalogue.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::StartupError error;
    ASSERT_TRUE(dos::Startup(&error)) << error.reason;
    dos::MountDrive(2, dos::MakeLocalBackend(dir_.path()));
    ASSERT_EQ(dos::SetCurrentDrive(2), 0);
    dos::SetEnv("TXLANGUAGE", nullptr);
    dos::SetEnv("PATH", nullptr);
    CloseAllMessageFiles();
    SetMessageBufferSize(2048);
    SetMessageHooks(MessageHooks());
    g_boxes = &boxes_;
  }
  void TearDown() override {
    CloseAllMessageFiles();
    SetMessageBufferSize(2048);
    SetMessageHooks(MessageHooks());
    g_boxes = nullptr;
    dos::Shutdown();
  }

  // Writes a file below the drive's root (host path relative to it).
  void Put(const std::string& relative, const std::string& content) {
    testsupport::WriteHostFile(dir_.Sub(relative), content);
  }
  std::string Find(const char* name) {
    char path[kMessagePathSize];
    std::memset(path, 'x', sizeof path);
    int rc = FindMessageFile(name, path);
    EXPECT_EQ(rc == 0, path[0] != '\0') << "a failed search must leave the path empty";
    return rc == 0 ? std::string(path) : "<not found>";
  }

  TempDir dir_;
  std::vector<Box> boxes_;
};

TEST_F(CatalogueTest, TwoEntryFileGivesBothTexts) {
  // Header "H", the mark, six bytes, index {8, 11}, then "ab" and "c".
  std::string file("H\x1A" "123456", 8);
  file += std::string("\x08\x00\x00\x00\x0B\x00\x00\x00", 8);
  file += std::string("ab\0c\0", 5);
  Put("KX/TWO.MSG", file);
  SetLoadDirectory("C:\\KX\\KELVADEX.EXE");
  ASSERT_EQ(OpenMessageFile(1, "TWO.MSG"), 1);
  EXPECT_STREQ(GetMessageText(1, 0), "ab");
  EXPECT_STREQ(GetMessageText(1, 1), "c");
  EXPECT_STREQ(GetMessage(0), "ab");
  EXPECT_STREQ(GetMessage(1), "c");
  EXPECT_STREQ(MessageFilePath(1), "C:\\KX\\TWO.MSG");
}

TEST_F(CatalogueTest, TextsAreCutToTheBufferSizeInForce) {
  std::string long_text(3000, 'x');
  long_text[2046] = 'A';
  long_text[254] = 'B';
  Put("KX/KELVADEX.MSG", MessageFile({{5, long_text}, {6, "short"}}));
  Put("KX/VORTELIX.MSG", MessageFile({{7, long_text}, {573, "Version 4.01"}}));
  SetLoadDirectory("C:\\KX\\KELVADEX.EXE");
  ASSERT_EQ(OpenMessageFile(1, "Kelvadex.msg"), 1);

  std::string before = GetMessage(5);
  EXPECT_EQ(before.size(), 2047u);
  EXPECT_EQ(before.back(), 'A');

  // The screen services' start-up: 256 from now on, for every slot.
  SetMessageBufferSize(256);
  ASSERT_EQ(OpenMessageFile(0, "VORTELIX.MSG"), 0);
  std::string after = GetMessage(5);
  EXPECT_EQ(after.size(), 255u);
  EXPECT_EQ(after.back(), 'B');
  EXPECT_EQ(std::string(GetMessage(LibraryMessage(7))).size(), 255u);
  EXPECT_STREQ(GetMessage(6), "short");

  // A larger size later never reads past the 256-byte buffer of slot 0.
  SetMessageBufferSize(2048);
  EXPECT_EQ(std::string(GetMessage(LibraryMessage(7))).size(), 255u);
  EXPECT_EQ(std::string(GetMessage(5)).size(), 2047u);
}

TEST_F(CatalogueTest, SlotsAreChosenAndRefusedByTheirRules) {
  Put("KX/A.MSG", MessageFile({{1, "one"}}));
  SetLoadDirectory("C:\\KX\\KELVADEX.EXE");
  EXPECT_STREQ(GetMessageText(3, 1), "");  // nothing opened there
  for (int expected = 1; expected <= 4; ++expected) {
    EXPECT_EQ(OpenMessageFile(-1, "A.MSG"), expected);
  }
  EXPECT_EQ(OpenMessageFile(-1, "A.MSG"), -5);  // 1 to 4 taken
  EXPECT_EQ(OpenMessageFile(1, "A.MSG"), -6);   // in use
  EXPECT_EQ(OpenMessageFile(5, "A.MSG"), -5);   // no such slot
  EXPECT_EQ(OpenMessageFile(0, "A.MSG"), 0);    // only on request
  EXPECT_EQ(OpenMessageFile(-1, "MISSING.MSG"), -1);
  EXPECT_STREQ(GetMessageText(3, 1), "one");
  EXPECT_STREQ(GetMessageText(7, 1), "");

  CloseMessageFile(3);
  EXPECT_STREQ(GetMessageText(3, 1), "");
  EXPECT_STREQ(MessageFilePath(3), "");
  EXPECT_EQ(OpenMessageFile(-1, "A.MSG"), 3);  // the first free one again

  // After the toolkit's shutdown every number is empty.
  CloseAllMessageFiles();
  EXPECT_STREQ(GetMessage(1), "");
  EXPECT_STREQ(GetMessage(LibraryMessage(1)), "");
  EXPECT_STREQ(GetMessageText(0, 1), "");
  // The next open sets the table up again.
  EXPECT_EQ(OpenMessageFile(-1, "A.MSG"), 1);
}

TEST_F(CatalogueTest, GetMessageDispatchesByNumberClass) {
  Put("KX/KELVADEX.MSG", MessageFile({{0, "zero"}, {5, "five"}, {32767, "last"}}));
  Put("KX/VORTELIX.MSG", MessageFile({{5, "library five"}, {573, "Version 4.01"}}));
  SetLoadDirectory("C:\\KX\\KELVADEX.EXE");
  ASSERT_EQ(OpenMessageFile(1, "KELVADEX.MSG"), 1);

  // Library messages read nothing while slot 0 is closed.
  EXPECT_STREQ(GetMessage(LibraryMessage(5)), "");
  ASSERT_EQ(OpenMessageFile(0, "VORTELIX.MSG"), 0);

  EXPECT_STREQ(GetMessage(0), "zero");
  EXPECT_STREQ(GetMessage(5), "five");
  EXPECT_STREQ(GetMessage(32767), "last");
  EXPECT_STREQ(GetMessage(-1), "");
  EXPECT_STREQ(GetMessage(LibraryMessage(5)), "library five");
  EXPECT_EQ(static_cast<uint16_t>(LibraryMessage(573)), 0x823D);
  EXPECT_STREQ(GetMessage(static_cast<int16_t>(0x823D)), "Version 4.01");
  // A number with the top bit set reads slot 0 whatever slot is named.
  EXPECT_STREQ(GetMessageText(1, 0x8005), "library five");
  EXPECT_STREQ(GetMessageText(1, 5), "five");
}

TEST_F(CatalogueTest, RegisteredTextsAreBoundOnlyToTheirNumbers) {
  SetMessageHooks(MessageHooks{RecordBox, nullptr});
  static const char kComposed[] = "composed at run time";
  static const char kOther[] = "other";
  EXPECT_STREQ(GetMessage(-12), "");
  RegisterMessageText(-12, kComposed);
  EXPECT_EQ(GetMessage(-12), kComposed);  // that very text
  RegisterMessageText(-2, kOther);
  RegisterMessageText(-42, kOther);
  EXPECT_EQ(GetMessage(-2), kOther);
  EXPECT_EQ(GetMessage(-42), kOther);
  EXPECT_TRUE(boxes_.empty());

  for (int16_t refused : {int16_t{-1}, int16_t{-43}, int16_t{0}, int16_t{5}}) {
    boxes_.clear();
    RegisterMessageText(refused, kOther);
    ASSERT_EQ(boxes_.size(), 1u) << refused;
    EXPECT_EQ(boxes_[0].message, LibraryMessage(88));
    EXPECT_EQ(boxes_[0].severity, 2);
    EXPECT_EQ(boxes_[0].argument, refused);
  }
  EXPECT_STREQ(GetMessage(-1), "");
  EXPECT_STREQ(GetMessage(-43), "");  // still library message 0x7FD5, slot 0 closed

  RegisterMessageText(-12, nullptr);
  RegisterMessageText(-2, nullptr);
  RegisterMessageText(-42, nullptr);
  EXPECT_STREQ(GetMessage(-12), "");
}

struct LoadCase {
  const char* program;
  const char* current_directory;  // on drive C:, nullptr for the root
  const char* load;
};

TEST_F(CatalogueTest, LoadDirectoryComesFromTheProgramPath) {
  ASSERT_EQ(dos::MakeDirectory("C:\\WORK"), 0);
  const LoadCase cases[] = {
      {"C:\\KX\\KELVADEX.EXE", nullptr, "C:\\KX\\"},
      {"C:\\KX.V1\\BIN\\KELVADEX.EXE", nullptr, "C:\\KX.V1\\BIN\\"},
      {"C:/KX/KELVADEX.EXE", nullptr, "C:/KX/"},
      {"KELVADEX.EXE", nullptr, "C:\\"},
      {"KELVADEX.EXE", "\\WORK", "C:\\WORK\\"},
      {"C:KELVADEX.EXE", "\\WORK", "C:\\WORK\\"},
      {"KELVADEX", "\\WORK", "C:\\WORK\\"},  // no "." at all
      {"C:\\KELVADEX.EXE", "\\WORK", "C:\\"},
  };
  for (const LoadCase& c : cases) {
    ASSERT_EQ(dos::ChangeDirectory(c.current_directory ? c.current_directory : "C:\\"), 0);
    SetLoadDirectory(c.program);
    EXPECT_STREQ(GetLoadDirectory(), c.load) << c.program;
  }
}

TEST_F(CatalogueTest, LanguageDirectoriesAreTriedInListOrder) {
  Put("kx/nls/german/kelvadex.msg", MessageFile({{1, "deutsch"}}));
  Put("kx/nls/english/kelvadex.msg", MessageFile({{1, "english"}}));
  SetLoadDirectory("C:\\KX\\KELVADEX.EXE");

  dos::SetEnv("TXLANGUAGE", "FRENCH,GERMAN");
  EXPECT_EQ(Find("Kelvadex.msg"), "C:\\KX\\NLS\\GERMAN\\KELVADEX.MSG");
  dos::SetEnv("TXLANGUAGE", ",french , german");
  EXPECT_EQ(Find("Kelvadex.msg"), "C:\\KX\\NLS\\GERMAN\\KELVADEX.MSG");
  dos::SetEnv("TXLANGUAGE", "ENGLISH,GERMAN");
  EXPECT_EQ(Find("Kelvadex.msg"), "C:\\KX\\NLS\\ENGLISH\\KELVADEX.MSG");
  ASSERT_EQ(OpenMessageFile(1, "Kelvadex.msg"), 1);
  EXPECT_STREQ(GetMessage(1), "english");
  EXPECT_STREQ(MessageFilePath(1), "C:\\KX\\NLS\\ENGLISH\\KELVADEX.MSG");

  // Unset, the file is still found by the scan of the NLS directories.
  dos::SetEnv("TXLANGUAGE", nullptr);
  std::string scanned = Find("Kelvadex.msg");
  EXPECT_TRUE(scanned == "C:\\KX\\NLS\\GERMAN\\KELVADEX.MSG" ||
              scanned == "C:\\KX\\NLS\\ENGLISH\\KELVADEX.MSG")
      << scanned;
}

TEST_F(CatalogueTest, ParentOfTheLoadDirectoryIsSearchedForEveryLanguage) {
  // The program runs from C:\KX\BIN; NLS lies beside BIN.
  Put("KX/NLS/ENGLISH/KELVADEX.MSG", MessageFile({{1, "english"}}));
  Put("KX/NLS/GERMAN/OTHER.MSG", MessageFile({{1, "other"}}));
  Put("KX/BIN/KELVADEX.MSG", MessageFile({{1, "beside the program"}}));
  SetLoadDirectory("C:\\KX\\BIN\\KELVADEX.EXE");

  dos::SetEnv("TXLANGUAGE", "GERMAN,ENGLISH");
  EXPECT_EQ(Find("KELVADEX.MSG"), "C:\\KX\\NLS\\ENGLISH\\KELVADEX.MSG");
  EXPECT_EQ(Find("OTHER.MSG"), "C:\\KX\\NLS\\GERMAN\\OTHER.MSG");

  // Without languages the load directory comes first, then the parent's NLS.
  dos::SetEnv("TXLANGUAGE", nullptr);
  EXPECT_EQ(Find("KELVADEX.MSG"), "C:\\KX\\BIN\\KELVADEX.MSG");
  EXPECT_EQ(Find("OTHER.MSG"), "C:\\KX\\NLS\\GERMAN\\OTHER.MSG");
}

TEST_F(CatalogueTest, SearchFindsNamesAsGivenOnPathAndDirectlyInNls) {
  Put("KX/NLS/DIRECT.MSG", MessageFile({{1, "direct"}}));
  Put("TOOLS/ONPATH.MSG", MessageFile({{1, "path"}}));
  Put("HERE.MSG", MessageFile({{1, "current"}}));
  Put("ELSE/ABS.MSG", MessageFile({{1, "absolute"}}));
  Put("KX/NLS/ENGLISH/SUB/NOTHERE.MSG", "x");
  testsupport::WriteHostFile(dir_.Sub("KX/NLS/DIR.MSG/x"), "a directory, not a file");
  SetLoadDirectory("C:\\KX\\KELVADEX.EXE");
  dos::SetEnv("PATH", "C:\\NOPE;;C:\\TOOLS");

  EXPECT_EQ(Find("DIRECT.MSG"), "C:\\KX\\NLS\\DIRECT.MSG");  // via "NLS\."
  EXPECT_EQ(Find("ONPATH.MSG"), "C:\\TOOLS\\ONPATH.MSG");
  EXPECT_EQ(Find("HERE.MSG"), "C:\\HERE.MSG");
  EXPECT_EQ(Find("C:\\ELSE\\ABS.MSG"), "C:\\ELSE\\ABS.MSG");
  EXPECT_EQ(Find("NOTHERE.MSG"), "<not found>");
  EXPECT_EQ(Find("DIR.MSG"), "<not found>");
  EXPECT_EQ(Find("*.MSG"), "<not found>");
  EXPECT_EQ(Find(""), "<not found>");
  EXPECT_EQ(OpenMessageFile(-1, "NOTHERE.MSG"), -1);
}

TEST_F(CatalogueTest, DamagedFilesGiveEmptyTextsAndNeverReadOutside) {
  SetLoadDirectory("C:\\KX\\KELVADEX.EXE");
  struct Case {
    const char* name;
    std::string content;
    int open;           // expected result of the open
    uint16_t number;    // fetched when the open succeeds
    const char* text;   // expected text
  };
  std::string index_beyond("H\x1A" "123456" "\x00\x10\x00\x00" "\x04\x00\x00\x00", 16);
  std::string no_nul("H\x1A" "123456" "\x04\x00\x00\x00" "abc", 15);
  std::string huge_entry("H\x1A" "123456" "\xF0\xFF\xFF\xFF", 12);
  const Case cases[] = {
      {"EMPTY.MSG", "", -4, 0, ""},
      {"NOMARK.MSG", std::string(600, 'h'), -4, 0, ""},
      {"LATEMARK.MSG", std::string(410, 'h') + "\x1A" + std::string(20, '\0'), -4, 0, ""},
      {"EDGEMARK.MSG", std::string(409, 'h') + std::string("\x1A" "123456" "\x04\x00\x00\x00" "ok", 13),
       1, 0, "ok"},
      {"BEYOND.MSG", index_beyond, 1, 0, ""},  // text offset past the end
      {"SHORT.MSG", index_beyond, 1, 2, ""},  // index entry past the end of the file
      {"NONUL.MSG", no_nul, 1, 0, "abc"},     // last text cut off without its NUL
      {"HUGE.MSG", huge_entry, 1, 0, ""},     // offset beyond 32 bits
      {"MAXNUM.MSG", no_nul, 1, 32767, ""},
  };
  for (const Case& c : cases) {
    Put(std::string("KX/") + c.name, c.content);
    int slot = OpenMessageFile(-1, c.name);
    EXPECT_EQ(slot, c.open) << c.name;
    if (slot >= 0) {
      EXPECT_STREQ(GetMessageText(slot, c.number), c.text) << c.name;
      CloseMessageFile(slot);
    }
  }
}

// A drive whose file reads can re-enter the catalogue, as code reached from a
// failing read would, and then fail.
struct Reentry {
  int reenter_depth = 0;  // reads nested up to this depth fetch message 5 again
  bool fail = false;      // reads fail (after re-entering)
  int depth = 0;
  std::vector<std::string> seen;  // texts the nested fetches got
};
Reentry* g_reentry = nullptr;

class ReentrantFile : public dos::BackendFile {
 public:
  explicit ReentrantFile(std::unique_ptr<dos::BackendFile> inner) : inner_(std::move(inner)) {}
  uint16_t Read(void* buf, uint32_t n, uint32_t* got) override {
    Reentry* r = g_reentry;
    if (r != nullptr && r->depth < r->reenter_depth) {
      ++r->depth;
      r->seen.push_back(GetMessage(5));
      --r->depth;
    }
    if (r != nullptr && r->fail) return dos::kGeneralFailure;
    return inner_->Read(buf, n, got);
  }
  uint16_t Write(const void* b, uint32_t n, uint32_t* put) override {
    return inner_->Write(b, n, put);
  }
  uint16_t Seek(int64_t o, dos::SeekOrigin origin, uint32_t* pos) override {
    return inner_->Seek(o, origin, pos);
  }
  uint16_t GetDateTime(uint16_t* d, uint16_t* t) override { return inner_->GetDateTime(d, t); }
  uint16_t SetDateTime(uint16_t d, uint16_t t) override { return inner_->SetDateTime(d, t); }
  uint16_t Flush() override { return inner_->Flush(); }
  uint16_t Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<dos::BackendFile> inner_;
};

class ReentrantDrive : public dos::DriveBackend {
 public:
  explicit ReentrantDrive(const std::string& host) : inner_(dos::MakeLocalBackend(host)) {}
  uint16_t Open(const std::string& path, uint8_t mode, Disposition disp, uint8_t attributes,
                std::unique_ptr<dos::BackendFile>* file) override {
    std::unique_ptr<dos::BackendFile> inner;
    uint16_t rc = inner_->Open(path, mode, disp, attributes, &inner);
    if (rc == 0) *file = std::make_unique<ReentrantFile>(std::move(inner));
    return rc;
  }
  uint16_t FileKey(const std::string& p, std::string* k) override { return inner_->FileKey(p, k); }
  uint16_t GetEntry(const std::string& p, dos::DirEntry* e) override {
    return inner_->GetEntry(p, e);
  }
  uint16_t SetAttributes(const std::string& p, uint8_t a) override {
    return inner_->SetAttributes(p, a);
  }
  uint16_t Delete(const std::string& p) override { return inner_->Delete(p); }
  uint16_t Rename(const std::string& f, const std::string& t) override {
    return inner_->Rename(f, t);
  }
  uint16_t MakeDirectory(const std::string& p) override { return inner_->MakeDirectory(p); }
  uint16_t RemoveDirectory(const std::string& p) override { return inner_->RemoveDirectory(p); }
  uint16_t List(const std::string& d, std::vector<dos::DirEntry>* out) override {
    return inner_->List(d, out);
  }
  uint16_t Resolve(const std::string& p, std::string* s) override { return inner_->Resolve(p, s); }
  uint16_t FreeSpace(dos::DiskFree* out) override { return inner_->FreeSpace(out); }
  bool EnforcesSharing() const override { return inner_->EnforcesSharing(); }
  bool IsNetwork() const override { return inner_->IsNetwork(); }
  std::string HostRoot() const override { return inner_->HostRoot(); }

 private:
  std::unique_ptr<dos::DriveBackend> inner_;
};

void FatalShutdownHook() { std::fputs("fatal shutdown hook ran\n", stderr); }

class NestedFetchTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // Message 5 lies far behind the index, so every fetch of it reaches the
    // drive however the DOS layer buffers.
    Put("M/KELVADEX.MSG",
        MessageFile({{1, "one"}, {3, std::string(400000, 'p')}, {5, "five"}}));
    dos::MountDrive(12, std::make_unique<ReentrantDrive>(dir_.Sub("M")));
    SetLoadDirectory("M:\\KELVADEX.EXE");
    ASSERT_EQ(OpenMessageFile(1, "KELVADEX.MSG"), 1);
    SetMessageHooks(MessageHooks{RecordBox, FatalShutdownHook});
    g_reentry = &reentry_;
  }
  void TearDown() override {
    g_reentry = nullptr;
    CatalogueTest::TearDown();
  }
  Reentry reentry_;
};

TEST_F(NestedFetchTest, FetchesNestedLessThanThreeDeepReturnTheEmptyText) {
  reentry_.reenter_depth = 1;  // two fetches in progress at most
  reentry_.fail = true;
  EXPECT_STREQ(GetMessage(5), "");
  ASSERT_FALSE(reentry_.seen.empty());
  EXPECT_EQ(reentry_.seen[0], "");

  // Three deep with texts that can be read: the innermost fetch gets its
  // text and the program goes on. (The outer fetches read on from where the
  // nested ones left the shared handle, so their texts are not judged.)
  reentry_ = Reentry();
  reentry_.reenter_depth = 2;
  GetMessage(5);
  ASSERT_FALSE(reentry_.seen.empty());
  EXPECT_EQ(reentry_.seen[0], "five");

  reentry_ = Reentry();
  EXPECT_STREQ(GetMessage(1), "one");
}

TEST_F(NestedFetchTest, AnEmptyTextThreeFetchesDeepEndsTheProgram) {
  std::string out = dir_.Sub("stdout.txt");
  EXPECT_EXIT(
      {
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::exit(5);
        reentry_.reenter_depth = 2;
        reentry_.fail = true;
        GetMessage(5);
        std::exit(0);  // not reached
      },
      ::testing::ExitedWithCode(1), "fatal shutdown hook ran");
  EXPECT_EQ(testsupport::ReadHostFile(out),
            "Unable to access the message file \"M:\\KELVADEX.MSG\".\r\n");
}

TEST(CatalogueStartTest, OpenFailsUntilTheLoadDirectoryIsSet) {
  // A fresh process, so that no earlier test has set the load directory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir dir;
        dos::StartupError error;
        if (!dos::Startup(&error)) std::exit(3);
        dos::MountDrive(2, dos::MakeLocalBackend(dir.path()));
        dos::SetCurrentDrive(2);
        testsupport::WriteHostFile(dir.Sub("A.MSG"), MessageFile({{0, "x"}}));
        int before = OpenMessageFile(1, "A.MSG");
        SetLoadDirectory("C:\\KELVADEX.EXE");
        int after = OpenMessageFile(1, "A.MSG");
        std::exit(before == -7 && after == 1 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

TEST_F(CatalogueTest, DriverFileIsTakenFromTheCurrentDirectoryThenPathThenTheProgram) {
  // The program runs from C:\KX\BIN and ships its driver file in NLS\ENGLISH
  // and beside itself; a script driver file on PATH is taken before both.
  Put("KX/NLS/ENGLISH/IBM_PC_RUN.OVL", "driver = curses\n");
  Put("KX/BIN/IBM_PC_RUN.OVL", "driver = curses\n");
  Put("TOOLS/IBM_PC_RUN.OVL", "driver = script\n");
  SetLoadDirectory("C:\\KX\\BIN\\KELVADEX.EXE");
  ASSERT_EQ(dos::MakeDirectory("C:\\WORK"), 0);
  ASSERT_EQ(dos::ChangeDirectory("C:\\WORK"), 0);
  auto find = [](const char* name) {
    char path[kMessagePathSize];
    return FindDriverFile(name, path) == 0 ? std::string(path) : "<not found>";
  };

  dos::SetEnv("PATH", "C:\\NOPE;C:\\TOOLS");
  EXPECT_EQ(find("IBM_PC_RUN.OVL"), "C:\\TOOLS\\IBM_PC_RUN.OVL");
  Put("WORK/IBM_PC_RUN.OVL", "driver = script\n");
  EXPECT_EQ(find("IBM_PC_RUN.OVL"), "C:\\WORK\\IBM_PC_RUN.OVL");
  ASSERT_EQ(dos::ChangeDirectory("C:\\"), 0);
  dos::SetEnv("PATH", nullptr);
  EXPECT_EQ(find("IBM_PC_RUN.OVL"), "C:\\KX\\BIN\\IBM_PC_RUN.OVL");
  ASSERT_EQ(dos::Delete("C:\\KX\\BIN\\IBM_PC_RUN.OVL"), 0);
  EXPECT_EQ(find("IBM_PC_RUN.OVL"), "C:\\KX\\NLS\\ENGLISH\\IBM_PC_RUN.OVL");
  EXPECT_EQ(find("OTHER_RUN.OVL"), "<not found>");
}

}  // namespace msgfile
