/*
 * Checks the user database through its public methods, with real files in a temporary directory
 * where modes and contents matter. The tests cover saving and loading, password changes and
 * removal, refusal by file mode, a missing file and malformed lines. Verifiers come from
 * SetPassword and differ between runs, so the tests compare them with each other and not with
 * fixed values.
 */
#include "server/userdb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/tempdir.h"

namespace server {
namespace {

TEST(UserDatabaseTest, SavedDatabaseIsPrivateAndReadsBack) {
  testsupport::TempDir dir;
  UserDatabase db;
  std::string error;
  ASSERT_TRUE(db.SetPassword("alice", "pw-1", &error)) << error;
  ASSERT_TRUE(db.SetPassword("BOB", "pw-2", &error)) << error;
  std::string path = dir.Sub("users");
  ASSERT_TRUE(db.Save(path, &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No password in the file.
  std::string text = testsupport::ReadHostFile(path);
  EXPECT_EQ(text.find("pw-1"), std::string::npos);

  UserDatabase back;
  ASSERT_TRUE(back.Load(path, false, &error)) << error;
  ASSERT_NE(back.Find("Alice"), nullptr);
  const User* bob = back.Find("bob");
  ASSERT_NE(bob, nullptr);
  // The ids are given in order of adding: alice gets 0x10001 and BOB 0x10002.
  EXPECT_NE(back.Find("alice")->id, bob->id);
  EXPECT_EQ(bob->verifier.stored_key, db.Find("BOB")->verifier.stored_key);
  EXPECT_EQ(bob->verifier.salt, db.Find("BOB")->verifier.salt);
}

TEST(UserDatabaseTest, NewPasswordKeepsTheIdAndRemoveForgets) {
  UserDatabase db;
  std::string error;
  ASSERT_TRUE(db.SetPassword("ALICE", "one", &error));
  uint32_t id = db.Find("ALICE")->id;
  scram::Key old_key = db.Find("ALICE")->verifier.stored_key;
  ASSERT_TRUE(db.SetPassword("alice", "two", &error));
  // The lower-case name must find the existing entry and not add a second one.
  EXPECT_EQ(db.users().size(), 1u);
  EXPECT_EQ(db.Find("ALICE")->id, id);
  EXPECT_NE(db.Find("ALICE")->verifier.stored_key, old_key);
  EXPECT_TRUE(db.Remove("Alice"));
  // The first call took the entry away, so the same name in another case finds nothing.
  EXPECT_FALSE(db.Remove("ALICE"));
  EXPECT_EQ(db.Find("ALICE"), nullptr);
}

TEST(UserDatabaseTest, ReadableByOthersIsRefused) {
  testsupport::TempDir dir;
  UserDatabase db;
  std::string error;
  ASSERT_TRUE(db.SetPassword("ALICE", "one", &error));
  std::string path = dir.Sub("users");
  ASSERT_TRUE(db.Save(path, &error));
  // Each mode adds one permission to 0600: group read, others read, group write.
  for (mode_t mode : {0640, 0604, 0620}) {
    chmod(path.c_str(), mode);
    UserDatabase back;
    EXPECT_FALSE(back.Load(path, false, &error)) << std::oct << mode;
    // The text shows that the mode check refused the file, not some other failure.
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
  }
}

TEST(UserDatabaseTest, MissingFileIsEmptyOnlyWhenAllowed) {
  UserDatabase db;
  std::string error;
  EXPECT_TRUE(db.Load("/nonexistent/users", true, &error));
  EXPECT_TRUE(db.users().empty());
  EXPECT_FALSE(db.Load("/nonexistent/users", false, &error));
}

TEST(UserDatabaseTest, BadLinesAreRefusedWithTheirNumber) {
  UserDatabase good;
  std::string error;
  ASSERT_TRUE(good.SetPassword("ALICE", "x", &error));
  // Dropping everything up to the first newline removes the header and leaves the single user
  // line.
  std::string line = good.Format().substr(good.Format().find('\n') + 1);
  line.pop_back();  // the line without its newline
  // Splits the good line at its blanks, puts `v` in field `n` (0 to 5) and joins it again, so a
  // case differs from a valid line in one field.
  auto replace_field = [&](int n, const std::string& v) {
    std::vector<std::string> f;
    size_t i = 0;
    // At the last field j becomes line.size(), so i ends one past it and the loop stops.
    while (i <= line.size()) {
      size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      f.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    f[n] = v;
    std::string out;
    for (size_t k = 0; k < f.size(); ++k) out += (k ? " " : "") + f[k];
    return out;
  };
  const std::string cases[] = {
      "ALICE 10001",            // too few fields
      line + " extra",          // too many
      replace_field(0, "A*B"),  // bad name
      replace_field(1, "0"),    // id 0
      replace_field(1, "xyz"),  // id not hex
      replace_field(2, "0"),    // no iterations
      replace_field(3, "abc"),  // odd hex salt
      replace_field(4, "00"),   // short key
  };
  for (const std::string& c : cases) {
    UserDatabase db;
    EXPECT_FALSE(db.Parse("# header\n" + c + "\n", &error)) << c;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  }
  UserDatabase twice;
  // Either line alone is valid; the repeated name and id cause the refusal.
  EXPECT_FALSE(twice.Parse(line + "\n" + line + "\n", &error));
  UserDatabase ok;
  // The unchanged line parses, which ties the refusals above to the changed fields.
  EXPECT_TRUE(ok.Parse(line + "\n", &error)) << error;
}

}  // namespace
}  // namespace server
