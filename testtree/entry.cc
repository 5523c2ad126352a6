// Entry heads, path composition, dates, times and the keyword readers.
#include "testtree/entry.h"

#include <cstring>

#include "dos/dos.h"
#include "runlog/settings.h"
#include "testtree/dates.h"
#include "testtree/keywords.h"
#include "testtree/report.h"

namespace testtree {

namespace {

using namespace tree_msg;

// One row of an attribute keyword table: tokens that set and clear bits.
struct AttributeRow {
  // The message number whose text is the keyword, as IsKeyword takes it.
  int16_t keyword;
  uint32_t set;
  uint32_t clear;
};

// A row with neither bits to set nor to clear makes its keyword valid without effect. Rows 296 to
// 302 set values of one three-bit field (0x700) and clear nothing, so two of them on a line are
// ORed together.
constexpr AttributeRow kServerAttributes[] = {
    {264, 0x60001, 0},   {266, 0x60001, 0},   {265, 0, 0x60001},   {267, 0, 0x60001},
    {268, 0x20, 0},      {269, 0, 0x20},      {270, 0, 0},         {271, 0x2, 0},
    {272, 0, 0x2},       {273, 0x4, 0},       {274, 0, 0x4},       {275, 0x1000, 0},
    {276, 0, 0x1000},    {277, 0x8, 0},       {278, 0, 0x8},       {279, 0x40000, 0},
    {280, 0, 0x40000},   {281, 0x80000, 0},   {282, 0, 0x80000},   {284, 0x20000, 0},
    {283, 0, 0x20000},   {286, 0x800000, 0},  {285, 0, 0x800000},  {288, 0x2000000, 0},
    {287, 0, 0x2000000}, {290, 0x10000, 0},   {289, 0, 0x10000},   {292, 0x80, 0},
    {291, 0, 0x80},      {294, 0x8000000, 0}, {293, 0, 0x8000000}, {295, 0, 0},
    {296, 0x100, 0},     {297, 0x200, 0},     {298, 0x300, 0},     {299, 0x400, 0},
    {300, 0x500, 0},     {301, 0x600, 0},     {302, 0x700, 0},     {304, 0x2000, 0},
    {303, 0, 0x2000},    {308, 0x800, 0},     {309, 0, 0x800},
};

constexpr AttributeRow kDosAttributes[] = {
    {kDosReadOnly, 0x01, 0}, {kDosReadWrite, 0, 0x01}, {kArchive, 0x20, 0},
    {kNoArchive, 0, 0x20},   {kHidden, 0x02, 0},       {kNoHidden, 0, 0x02},
    {kDosSystem, 0x04, 0},   {kDosNoSystem, 0, 0x04},
};

struct RightsRow {
  const char* token;  // upper-cased
  uint16_t set;
  uint16_t clear;
};

// Bit 0x0004 has no row, so no token can change it in the mask.
constexpr RightsRow kRights[] = {
    {"+R", 0x0001, 0}, {"-R", 0, 0x0001}, {"+W", 0x0002, 0}, {"-W", 0, 0x0002},
    {"+C", 0x0008, 0}, {"-C", 0, 0x0008}, {"+E", 0x0010, 0}, {"-E", 0, 0x0010},
    {"+A", 0x0020, 0}, {"-A", 0, 0x0020}, {"+F", 0x0040, 0}, {"-F", 0, 0x0040},
    {"+M", 0x0080, 0}, {"-M", 0, 0x0080}, {"+S", 0x0100, 0}, {"-S", 0, 0x0100},
};

constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Applies attribute keywords until the line has no further token.
template <size_t N>
void ReadAttributeKeywords(TreeEntry& entry, int slot, const AttributeRow (&table)[N]) {
  char token[kTokenSize];
  while (NextToken(slot, token, sizeof token, 1) == 1) {
    const AttributeRow* row = nullptr;
    // Keywords of the table are tried first; only a token that matches none of them is offered to
    // ReadDateToken.
    for (const AttributeRow& r : table) {
      if (IsKeyword(token, r.keyword)) {
        row = &r;
        break;
      }
    }
    if (row == nullptr && ReadDateToken(token, entry, CurrentLine(slot))) {
      // A DATE= or TIME= token with a bad value also counts as read, so the fault has to be asked
      // for here. Without this the loop would go on and take the tokens after it.
      if (DefinitionFault()) return;
      continue;
    }
    if (row == nullptr) {
      ReportDefinitionFault(kBadKeyword, CurrentLine(slot), token);
      return;
    }
    // Clearing comes before setting, and tokens apply from left to right: from 0x20, READONLY
    // gives 0x21 and a following READWRITE gives 0x20 again.
    entry.info.attributes = (entry.info.attributes & ~row->clear) | row->set;
  }
}

// Value of the leading digits of a token (held at 99999 so nothing overflows)
// and the number of digits.
int LeadingNumber(const char* p, int* digits) {
  int value = 0;
  int n = 0;
  for (; p[n] >= '0' && p[n] <= '9'; ++n) {
    // Digits beyond the limit are still counted though no longer added: "1234567" gives the value
    // 123456 and 7 digits. ReadTime relies on the true count to refuse a field that is too wide.
    if (value < 99999) value = value * 10 + (p[n] - '0');
  }
  *digits = n;
  return value;
}

// A component of a path token that is dots only and at least two long
// ("..", "...") climbs out of its directory.
bool HasClimbingComponent(const char* p) {
  while (*p != '\0') {
    size_t n = 0;
    bool dots_only = true;
    for (; p[n] != '\0' && p[n] != '\\' && p[n] != '/'; ++n) {
      if (p[n] != '.') dots_only = false;
    }
    // An empty component, as before a leading "\", also has dots_only set, so the length must be
    // tested as well. A single "." stays in its directory and is allowed.
    if (dots_only && n >= 2) return true;
    p += n;
    // Steps over the separator but not over the terminator, which ends the outer loop.
    if (*p != '\0') ++p;
  }
  return false;
}

}  // namespace

namespace {

// PathKind with the search's record.
int FindKind(const char* path, dos::FindData* data) {
  if (path == nullptr || path[0] == '\0') return 2;
  // Hidden and system items are asked for too, so that one of them is not taken for a free name.
  // Any failure of the search counts as nothing there.
  if (dos::FindFirst(path, dos::kAttrHidden | dos::kAttrSystem | dos::kAttrDirectory, data) !=
      dos::kOk) {
    return 2;
  }
  return (data->attributes & dos::kAttrDirectory) != 0 ? 1 : 0;
}

}  // namespace

int PathKind(const char* path, uint8_t* attributes) {
  dos::FindData data;
  const int kind = FindKind(path, &data);
  // The record is filled only by a successful search, so the caller's byte stays as it was when
  // nothing exists.
  if (attributes != nullptr && kind != 2) *attributes = data.attributes;
  return kind;
}

int PathKind(const char* path, TreeEntry& entry) {
  dos::FindData data;
  const int kind = FindKind(path, &data);
  // For a missing item the found_ fields keep their former values; the returned kind tells whether
  // they mean anything.
  if (kind != 2) {
    entry.found_attributes = data.attributes;
    entry.found_size = data.size;
    entry.found_date = data.date;
    entry.found_time = data.time;
    entry.found_link = data.is_link;
  }
  return kind;
}

namespace {

// PathKind with the file read at once into entry.at_once.
int ReadKind(const char* path, TreeEntry& entry) {
  if (path == nullptr || path[0] == '\0') return 2;
  // The caller must have set entry.at_once. The result goes into that buffer, and the found_
  // fields are filled from it just as PathKind fills them from a search.
  if (dos::ReadAtOnce(path, kReadAtOnceBytes, entry.at_once) != dos::kOk) return 2;
  const dos::DirEntry& e = entry.at_once->entry;
  entry.found_attributes = e.attributes;
  entry.found_size = e.size;
  entry.found_date = e.date;
  entry.found_time = e.time;
  entry.found_link = e.is_link;
  return (e.attributes & dos::kAttrDirectory) != 0 ? 1 : 0;
}

}  // namespace

void SplitEntryPath(const char* path, char* directory, char* name) {
  const char* last = std::strrchr(path, '\\');
  if (last == nullptr) {
    directory[0] = '\0';
    std::strcpy(name, path);
    return;
  }
  // For "\KX\A\B.DAT" the last "\" is at 5, so five characters "\KX\A" go to directory and "B.DAT"
  // to name.
  const size_t n = static_cast<size_t>(last - path);
  std::memmove(directory, path, n);
  directory[n] = '\0';
  std::strcpy(name, last + 1);
}

std::string DriveRelativeServerPath(const std::string& path) {
  std::string relative = path;
  const std::string part = runlog::g_settings.root_path;
  // With the root part "VOL1:APPS", "VOL1:APPS\K1" becomes "\K1" here and "K1" after the loop
  // below. A path that does not begin with the root part loses only its volume.
  if (!part.empty() && relative.size() >= part.size() &&
      dos::EqualIgnoringCase(relative.substr(0, part.size()), part)) {
    relative.erase(0, part.size());
  } else if (const size_t colon = relative.find(':'); colon != std::string::npos) {
    relative.erase(0, colon + 1);
  }
  while (!relative.empty() && relative.front() == '\\') relative.erase(0, 1);
  return relative;
}

std::string DriveRelativeTestRoot() {
  std::string root = runlog::g_settings.test_root_path;
  // Only a server path has a volume or a root part to take off; a local one loses just its leading
  // "\".
  if (!runlog::IsLocalTarget()) return DriveRelativeServerPath(root);
  while (!root.empty() && root.front() == '\\') root.erase(0, 1);
  return root;
}

int ComposeEntryPath(const char* token, char* out, size_t size) {
  // An empty token has no first character to drop, and skipping one would pass its terminator.
  const char* rest = token[0] != '\0' ? token + 1 : token;
  // The checks look at the text after the placeholder, so the placeholder itself may be any
  // character. Nothing is written to out until they and the length test have passed.
  if (HasClimbingComponent(rest) || std::strpbrk(rest, ":*?") != nullptr) return kHeadBadPath;
  const std::string relative = DriveRelativeTestRoot();
  const char* root = relative.c_str();  // the root part is taken from the drive's root
  const size_t need = 1 + std::strlen(root) + std::strlen(rest);
  // The count leaves out the terminator, so a result as long as the buffer is already too long.
  if (need >= size) return kHeadBadPath;
  out[0] = '\\';
  std::strcpy(out + 1, root);
  // The rest brings its own separator: ".\NEW.DAT" below KX gives "\KX\NEW.DAT", and "." alone
  // names the root "\KX".
  std::strcat(out, rest);
  dos::UpperCaseString(out);
  return 0;
}

// The keyword and the path are read first, then the item is looked up, and keyword and finding
// together settle kind and code. A missing keyword or path does not end the parse, because the
// lookup may still change the code.
int ParseEntryHead(TreeEntry& entry, int slot) {
  int code = kHeadUsable;
  if (NextToken(slot, entry.type_keyword, sizeof entry.type_keyword, 1) == 0) code = kHeadNoKeyword;
  // A token can fail with a fault already reported; going on would add a second report for the
  // same entry.
  if (DefinitionFault()) return kHeadBadPath;
  char token[kPathTokenSize];
  if (NextToken(slot, token, sizeof token, 1) == 0) {
    if (DefinitionFault()) return kHeadBadPath;
    code = kHeadNoPath;
  } else if (ComposeEntryPath(token, entry.path, sizeof entry.path) != 0) {
    // ComposeEntryPath answers both refusals with one code, so its path tests are repeated here to
    // choose the message.
    const bool leaves = HasClimbingComponent(token + 1) || std::strpbrk(token + 1, ":*?");
    ReportDefinitionFault(leaves ? kPathLeavesRoot : kPathTooLong, CurrentLine(slot), token);
    return kHeadBadPath;
  }
  const char* keyword = entry.type_keyword;
  const bool creates_file =
      IsKeyword(keyword, kFile) || IsKeyword(keyword, kSparseFile) || IsKeyword(keyword, kOpenFile);
  const bool creates_directory = IsKeyword(keyword, kDirectory);
  // A sparse file is left out and only searched for, even when a buffer is present.
  const bool reads_file = entry.at_once != nullptr &&
                          (IsKeyword(keyword, kFile) || IsKeyword(keyword, kOpenFile));
  // Emptied for each entry, so that the checks cannot take the bytes of an earlier file for those
  // of this one.
  if (entry.at_once != nullptr) *entry.at_once = dos::FileAtOnce();
  // Returns before any lookup, so the kind here rests on the keyword alone, even if a directory
  // has that name.
  if (entry.search_at_create && IsKeyword(keyword, kFile)) {
    entry.kind = 1;
    entry.search_attributes = 0x8006;
    return code;
  }
  const int kind = reads_file ? ReadKind(entry.path, entry) : PathKind(entry.path, entry);
  entry.found_kind = kind;
  if (creates_file || kind == 0) {
    entry.kind = 1;
    entry.search_attributes = 0x8006;
  }
  // Tested after the file case so that a directory wins: FILE on an existing directory gets kind
  // 2, and so does DIR on an existing file.
  if (creates_directory || kind == 1) {
    entry.kind = 2;
    entry.search_attributes = 0x0016;
  }
  // This also replaces kHeadNoPath, since an empty path finds nothing: SPACE alone gives
  // kHeadNoItem, FILE alone keeps kHeadNoPath.
  if (kind == 2 && !creates_file && !creates_directory) code = kHeadNoItem;
  return code;
}

uint32_t ReadDate(int slot) {
  char token[kTokenSize];
  if (NextToken(slot, token, sizeof token, 1) == 0) {
    // No token may mean the end of the line or a fault already reported; only the first is
    // reported here.
    if (!DefinitionFault()) ReportDefinitionFault(kNoDate, CurrentLine(slot));
    return 0;
  }
  uint32_t month = 0;
  for (uint32_t i = 0; i < 12; ++i) {
    if (EqualIgnoringAzCase(token, kMonths[i])) month = i + 1;
  }
  if (month == 0) {
    ReportDefinitionFault(kBadMonth, CurrentLine(slot), token);
    return 0;
  }
  if (NextToken(slot, token, sizeof token, 1) == 0) {
    if (!DefinitionFault()) ReportDefinitionFault(kNoDate, CurrentLine(slot));
    return 0;
  }
  int digits = 0;
  // A token without leading digits gives 0 and fails the range test. Text after the digits is
  // ignored, so "2," reads as 2.
  const int day = LeadingNumber(token, &digits);
  if (day < 1 || day > 31) {
    ReportDefinitionFault(kBadDay, CurrentLine(slot), token);
    return 0;
  }
  if (NextToken(slot, token, sizeof token, 1) == 0) {
    if (!DefinitionFault()) ReportDefinitionFault(kNoDate, CurrentLine(slot));
    return 0;
  }
  const int year = LeadingNumber(token, &digits);
  if (year < 1980 || year > 2020) {
    ReportDefinitionFault(kBadYear, CurrentLine(slot), token);
    return 0;
  }
  // Jan 2 1990 packs 10, 1 and 2 into 0x1422, and the shift makes it 0x14220000, leaving the low
  // half free for a time.
  const uint32_t packed =
      (static_cast<uint32_t>(year - 1980) << 9) | (month << 5) | static_cast<uint32_t>(day);
  return packed << 16;
}

uint32_t ReadTime(int slot) {
  char token[kTokenSize];
  if (NextToken(slot, token, sizeof token, 1) == 0) {
    if (!DefinitionFault()) ReportDefinitionFault(kNoTime, CurrentLine(slot));
    return 0;
  }
  // Each field has its fixed place: digits at `start` ending at `end`,
  // followed by ":" or the end of the token. A field after the token's end is
  // missing.
  struct Field {
    size_t start, end;
    int max;
    int16_t message;
  };
  constexpr Field kFields[] = {
      {0, 2, 23, kBadHour}, {3, 5, 59, kBadMinute}, {6, 8, 59, kBadSecond}};
  const size_t length = std::strlen(token);
  int values[3] = {};
  for (int i = 0; i < 3; ++i) {
    const Field& f = kFields[i];
    int digits = 0;
    // A start past the terminator is not read. For "12" the minute would start at 3 with a length
    // of 2, so the minute is reported as bad.
    const int value = f.start <= length ? LeadingNumber(token + f.start, &digits) : 0;
    // The digits must end exactly at the field's end, which demands two of them. It also means
    // that token[f.end] is read only when the digits reach up to it.
    const bool placed = f.start <= length && f.start + static_cast<size_t>(digits) == f.end &&
                        (token[f.end] == ':' || token[f.end] == '\0');
    if (!placed || value > f.max) {
      ReportDefinitionFault(f.message, CurrentLine(slot), token);
      return 0;
    }
    values[i] = value;
  }
  // Seconds are halved and an odd one is lost: 23:59:59 gives 0xBF7D, the same as 23:59:58. The
  // TIME= token of a file entry refuses odd seconds instead.
  return (static_cast<uint32_t>(values[0]) << 11) | (static_cast<uint32_t>(values[1]) << 5) |
         static_cast<uint32_t>(values[2] / 2);
}

int ReadServerAttributes(TreeEntry& entry, int slot) {
  // Set before the tokens are read, so it holds for an empty list as well.
  entry.change_mask = 0x2;
  ReadAttributeKeywords(entry, slot, kServerAttributes);
  return 1;
}

int ReadDosAttributes(TreeEntry& entry, int slot) {
  ReadAttributeKeywords(entry, slot, kDosAttributes);
  return 1;
}

int ReadSpaceLimit(TreeEntry& entry, int slot) {
  entry.change_mask = 0x2000;
  char token[kTokenSize] = {};
  if (NextToken(slot, token, sizeof token, 1) == 0) {
    if (!DefinitionFault()) ReportDefinitionFault(kNoSpaceLimit, CurrentLine(slot));
    return 1;
  }
  const int32_t value = ParseSize(token);
  // The limit is kept as a quarter of the given size, so a size that four does not divide cannot
  // be held: 400 is kept as 100, 402 is refused.
  if (value % 4 != 0) {
    ReportDefinitionFault(kBadSpaceLimit, CurrentLine(slot), token);
    return 1;
  }
  entry.info.maximum_space = static_cast<uint32_t>(value / 4);
  return 1;
}

int ReadRightsMask(TreeEntry& entry, int slot) {
  entry.change_mask = 0x1000;
  char token[kTokenSize];
  while (NextToken(slot, token, sizeof token, 1) == 1) {
    const RightsRow* row = nullptr;
    for (const RightsRow& r : kRights) {
      // The match is exact, so a letter without its sign is unknown. No token stands twice in the
      // table, so running on after a match changes nothing.
      if (std::strcmp(token, r.token) == 0) row = &r;
    }
    if (row == nullptr) {
      ReportDefinitionFault(kBadKeyword, CurrentLine(slot), token);
      return 1;
    }
    entry.info.inherited_rights_mask =
        static_cast<uint16_t>((entry.info.inherited_rights_mask & ~row->clear) | row->set);
  }
  return 1;
}

int ReadCreationDate(TreeEntry& entry, int slot) {
  entry.change_mask = 0x4;
  const uint32_t d = ReadDate(slot);
  // After a fault the 0 from ReadDate is no date; storing it would wipe the date half.
  if (DefinitionFault()) return 1;
  entry.info.creation_date_time = (d & 0xFFFF0000u) | (entry.info.creation_date_time & 0xFFFFu);
  return 1;
}

int ReadCreationTime(TreeEntry& entry, int slot) {
  entry.change_mask = 0x8;
  const uint32_t t = ReadTime(slot);
  if (DefinitionFault()) return 1;
  // Only the low half is replaced, so the creation date and time entries can come in either order.
  entry.info.creation_date_time = (entry.info.creation_date_time & 0xFFFF0000u) | (t & 0xFFFFu);
  return 1;
}

}  // namespace testtree
