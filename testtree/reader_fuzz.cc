// Feeds arbitrary bytes as a test definition file to the reader: sections,
// entries, tokens, entry heads and every value reader, on a DOS workstation
// whose drive C: is a scratch directory. Keyword texts come from the program's
// message file when KX_BUILD_DIR names a build (otherwise every keyword is
// unknown, which still drives the fault paths).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dos/dos.h"
#include "msgfile/msgfile.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "testtree/entry.h"
#include "testtree/reader.h"

namespace {

std::string g_file;  // host path of the definition file

bool Start() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "kx-reader-fuzz";
  fs::create_directories(dir / "c" / "KX" / "D");
  std::ofstream(dir / "c" / "KX" / "F.DAT") << "x";
  const fs::path ini = dir / "workstation.ini";
  std::ofstream(ini) << "[dos]\ndrive C = " << (dir / "c").string()
                     << "\ndrive Z = /\ncurrent = C:\\\n";
  setenv("TX_WORKSTATION", ini.c_str(), 1);
  dos::StartupError error;
  if (!dos::Startup(&error)) std::abort();
  if (const char* build = std::getenv("KX_BUILD_DIR")) {
    const std::string program = dos::DosPathOfHost(std::string(build) + "/bin") + "\\KELVADEX.EXE";
    msgfile::SetLoadDirectory(program.c_str());
    msgfile::OpenMessageFile(1, "KELVADEX.MSG");
  }
  runlog::g_settings.local_dos_version = 622;
  runlog::g_settings.log_detail_level = 3;
  std::strcpy(runlog::g_settings.test_root_path, "KX");
  g_file = (dir / "c" / "F.DEF").string();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  std::ofstream(g_file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const int slot = runlog::OpenDefinitionFile("F.DEF");
  if (slot < 0) return 0;
  // The section is named by the first header's first character, so inputs
  // reach entries without knowing a name.
  for (const char* name : {"S", "s", ""}) {
    if (testtree::FindSection(slot, name) != 1) continue;
    int entries = 0;
    while (testtree::NextEntry(slot) == 1 && ++entries < 1000) {
      testtree::TreeEntry entry;
      testtree::ParseEntryHead(entry, slot);
      const uint32_t line = testtree::CurrentLine(slot);
      switch (line % 7) {
        case 0:
          testtree::ReadDate(slot);
          break;
        case 1:
          testtree::ReadTime(slot);
          break;
        case 2:
          testtree::ReadServerAttributes(entry, slot);
          break;
        case 3:
          testtree::ReadDosAttributes(entry, slot);
          break;
        case 4:
          testtree::ReadSpaceLimit(entry, slot);
          break;
        case 5:
          testtree::ReadRightsMask(entry, slot);
          break;
        default: {
          char token[testtree::kTokenSize];
          while (testtree::NextToken(slot, token, sizeof token, 0) == 1) testtree::ParseSize(token);
        }
      }
    }
  }
  runlog::CloseFileSlot(slot);
  return 0;
}
