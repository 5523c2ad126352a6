// An installed tree: cmake --install into a temporary prefix, then whole
// batch runs of the installed programs, started through their links in
// <prefix>/bin from directories of their own, with nothing of the build on
// PATH: on a local target, and on the installed tessarad, where the data set
// category takes its stored data sets from beside the installed program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/program_run.h"
#include "tests/support/tempdir.h"
#include "tests/support/tessarad_process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::RunToEnd;
using testsupport::TempDir;

TEST(InstalledTree, HoldsTheProgramsDataFilesAndManualPagesAndRunsBatchRuns) {
  const std::string build = testsupport::BuildDir();
  TempDir prefix;
  const ProgramResult install =
      RunToEnd({"/bin/sh", "-c", "cmake --install \"$0\" --prefix \"$1\"", build, prefix.path()},
               prefix.path());
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const fs::path root(prefix.path());
  for (const char* file :
       {"bin/kelvadex", "bin/tessarad", "bin/sidfdump", "bin/sidfdiff", "bin/msgc",
        "lib/kelvadex/kelvadex", "lib/kelvadex/KXLOCAL.DEF", "lib/kelvadex/KXSERVER.DEF",
        "lib/kelvadex/KXSERV4.DEF", "lib/kelvadex/IBM_PC_RUN.OVL",
        "lib/kelvadex/NLS/ENGLISH/KELVADEX.MSG", "lib/kelvadex/NLS/ENGLISH/VORTELIX.MSG",
        "lib/kelvadex/NLS/ENGLISH/KELVADEX.HEP", "lib/kelvadex/NLS/ENGLISH/VORTELIX.IDX",
        "lib/kelvadex/DATASETS/DS1.dat", "lib/kelvadex/DATASETS/DS2.idx",
        "share/man/man1/kelvadex.1", "share/man/man8/tessarad.8", "share/man/man1/sidfdump.1",
        "share/man/man1/sidfdiff.1", "share/man/man1/msgc.1"}) {
    EXPECT_TRUE(fs::exists(root / file)) << file;
  }
  EXPECT_TRUE(fs::is_symlink(root / "bin/kelvadex"));

  TempDir work;
  TempDir archive;
  const std::string tar = "tar --xattrs --xattrs-include='user.*'";
  const ProgramResult run = RunToEnd(
      {(root / "bin/kelvadex").string(), "--batch", "--quiet", "--product", "tar", "--backup",
       tar + " --sparse -cpf " + archive.Sub("k1.tar") + " -C {dir} .", "--restore",
       tar + " -xpf " + archive.Sub("k1.tar") + " -C {dir}"},
      work.path(), {{"PATH", "/usr/bin:/bin"}, {"TX_WORKSTATION", ""}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(fs::path(work.path()) / "KELVADEX.LOG"));

  // The current directory of the server run, the volume's root, holds no
  // stored data set.
  testsupport::TessaradProcess server(
      testsupport::TessaradProcess::Options{.name = "FS1", .program = (root / "bin/tessarad")});
  const std::string password = testsupport::RandomPassword();
  ASSERT_EQ(server.AddUser("OPERATOR", password), 0) << server.Output();
  ASSERT_TRUE(server.Start()) << server.Output();
  TempDir config;
  const std::string workstation =
      testsupport::WriteServerWorkstation(config.path(), server, "OPERATOR", password);
  const ProgramResult data_sets = RunToEnd(
      {(root / "bin/kelvadex").string(), "--batch", "--product", "tar", "--categories",
       "data-sets", "--workstation", workstation, "--server-dir", server.VolumeDir(),
       "--password-file", config.Sub("FS1.password"), "--backup",
       tar + " -cpf " + archive.Sub("ds.tar") + " -C {dir} .", "--restore",
       tar + " -xpf " + archive.Sub("ds.tar") + " -C {dir}"},
      config.path(), {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(data_sets.status, 0) << data_sets.err
                                 << testsupport::ReadHostFile(server.VolumeDir() + "/KELVADEX.LOG");
  // Both stored data sets were restored and compared with their masters.
  EXPECT_THAT(data_sets.err, ::testing::HasSubstr(": 2 items, 0 differences in "));
  EXPECT_FALSE(fs::exists(fs::path(server.VolumeDir()) / "DS1.dat"));
}

}  // namespace
