// Held-open files: the open-file entries of a section, opened with their DOS
// access and sharing modes, on a widened handle table.
#include "testtree/openfiles.h"

#include <cstring>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "testtree/entry.h"
#include "testtree/keywords.h"
#include "testtree/report.h"

namespace testtree {

namespace {

using namespace tree_msg;

struct ModeRow {
  int16_t keyword;
  uint8_t code;
};

constexpr ModeRow kAccess[] = {
    {kAccessRead, dos::kAccessRead},
    {kAccessWrite, dos::kAccessWrite},
    {kAccessReadWrite, dos::kAccessReadWrite},
};
constexpr ModeRow kSharing[] = {
    {kShareCompat, dos::kShareCompat},       {kShareDenyNone, dos::kShareDenyNone},
    {kShareDenyRead, dos::kShareDenyRead},   {kShareDenyAll, dos::kShareDenyAll},
    {kShareDenyWrite, dos::kShareDenyWrite},
};

// Reads one mode token and looks it up. A missing token gives the default;
// an unknown one is logged (message `unknown`) and gives the default too.
// `text` receives the keyword of the mode used.
template <size_t N>
uint8_t ReadMode(int slot, const ModeRow (&table)[N], int16_t default_keyword, int16_t unknown,
                 char* text, size_t size) {
  char token[kTokenSize];
  const ModeRow* use = nullptr;
  if (NextToken(slot, token, sizeof token, 1) == 1) {
    for (const ModeRow& r : table) {
      if (IsKeyword(token, r.keyword)) use = &r;
    }
    if (use == nullptr) runlog::LogPrint(2, msgfile::GetMessage(unknown), CurrentLine(slot), token);
  }
  if (use == nullptr) {
    for (const ModeRow& r : table) {
      if (r.keyword == default_keyword) use = &r;
    }
  }
  KeywordText(use->keyword, text, size);
  return use->code;
}

// The message for a failed open, by the class of the DOS error.
int16_t OpenFailureMessage(uint16_t error) {
  switch (error) {
    case 2:
    case 3:
    case 18:
    case 53:
    case 63:
    case 64:
    case 67:
      return kOpenNotFound;
    case 4:
      return kOpenTooMany;
    case 5:
    case 12:
    case 15:
    case 16:
    case 32:
    case 33:
    case 65:
      return kOpenDenied;
    default:
      return kOpenFailed;
  }
}

// The handle table fields of the program segment prefix: the 16-bit size
// directly followed by the 32-bit far address.
static_assert(dos::kPspHandleTableOffset == dos::kPspHandleCountOffset + 2);
uint8_t* PspFields() {
  const uint32_t psp = static_cast<uint32_t>(dos::PspSegment()) << 16;
  return dos::FarPointer(psp, dos::kPspHandleTableOffset + 4);
}

// The system's 91-byte table: emulated memory taken by WidenHandleTable and
// given back by RestoreHandleTable.
uint32_t g_wide_table = 0;
bool g_widened = false;
uint16_t g_saved_size = 0;
uint32_t g_saved_address = 0;

}  // namespace

int OpenTestFiles(int slot, const char* section, uint16_t* handles, uint16_t pass) {
  if (FindSection(slot, section) != 1) return 0;
  int used = 0;
  while (used < kOpenHandleListSize && handles[used] != 0) ++used;
  while (NextEntry(slot) == 1) {
    TreeEntry entry;
    const int code = ParseEntryHead(entry, slot);
    if (DefinitionFault()) return 0;
    if (code != kHeadUsable) {
      runlog::LogPrint(2, msgfile::GetMessage(kOpenHeadBad), code, CurrentLine(slot));
      runlog::OperatorErrorBox(kOpenHeadBad, 2, code, CurrentLine(slot));
      return 0;
    }
    if (!IsKeyword(entry.type_keyword, kOpenFile)) continue;
    char token[kTokenSize];
    bool has_phase = false;
    for (int i = 0; i < 5; ++i) has_phase = NextToken(slot, token, sizeof token, 1) == 1;
    if (DefinitionFault()) return 0;
    if (!has_phase || (IsKeyword(token, kPhaseBackup) && pass == runlog::kSecondOpenFilesPass) ||
        (IsKeyword(token, kPhaseRestore) && pass == runlog::kFirstOpenFilesPass)) {
      continue;
    }
    char access_text[kTokenSize];
    char sharing_text[kTokenSize];
    uint8_t mode =
        ReadMode(slot, kAccess, kAccessRead, kUnknownAccess, access_text, sizeof access_text);
    mode |= ReadMode(slot, kSharing, kShareDenyNone, kUnknownSharing, sharing_text,
                     sizeof sharing_text);
    if (DefinitionFault()) return 0;
    int handle = 0;
    const uint16_t error = dos::Open(entry.path, mode, &handle);
    if (error != dos::kOk) {
      const int16_t message = OpenFailureMessage(error);
      runlog::LogPrint(2, msgfile::GetMessage(message), entry.path);
      runlog::OperatorErrorBox(message, 2, entry.path);
      continue;
    }
    runlog::LogPrint(1, msgfile::GetMessage(kOpenHeld), entry.path, access_text, sharing_text);
    if (used < kOpenHandleListSize) {
      handles[used++] = static_cast<uint16_t>(handle);
    } else {
      dos::Close(handle);  // no room to hold it: never leave a handle behind
    }
  }
  return 1;
}

void WidenHandleTable() {
  if (g_widened) return;
  uint8_t* psp = PspFields();
  if (psp == nullptr) return;
  g_wide_table = dos::AllocateFar(kWideHandleTableSize);
  uint8_t* wide = dos::FarPointer(g_wide_table, kWideHandleTableSize);
  if (wide == nullptr) {
    if (g_wide_table != 0) dos::FreeFar(g_wide_table);
    g_wide_table = 0;
    return;
  }
  bytes::Reader fields(psp + dos::kPspHandleCountOffset, 6);
  uint16_t size = 0;
  uint32_t address = 0;
  fields.ReadU16LE(&size);
  fields.ReadU32LE(&address);
  std::memset(wide, 0xFF, kWideHandleTableSize);
  const uint16_t copy = size < kWideHandleTableSize ? size : kWideHandleTableSize;
  if (const uint8_t* old = dos::FarPointer(address, copy)) std::memcpy(wide, old, copy);
  g_saved_size = size;
  g_saved_address = address;
  bytes::Writer w(psp + dos::kPspHandleCountOffset, 6);
  w.WriteU16LE(kWideHandleTableSize);
  w.WriteU32LE(g_wide_table);
  g_widened = true;
}

void RestoreHandleTable() {
  if (!g_widened) return;
  uint8_t* psp = PspFields();
  if (psp == nullptr) return;
  bytes::Writer w(psp + dos::kPspHandleCountOffset, 6);
  w.WriteU16LE(g_saved_size);
  w.WriteU32LE(g_saved_address);
  dos::FreeFar(g_wide_table);
  g_wide_table = 0;
  g_widened = false;
}

}  // namespace testtree
