// Texts of compared values.
#include "testtree/values.h"

#include "msgfile/format.h"
#include "msgfile/msgfile.h"
#include "runlog/settings.h"
#include "testtree/keywords.h"

namespace testtree {

namespace {

using namespace tree_msg;

// Turns packed binary values into readable text; nothing is kept between calls. Attribute words
// are matched against tables of bit and message number, and the order of the rows sets the order
// of the keywords. The target kind picks the table, and the server list is split in two so that a
// numeric field can be named between its halves.
struct ListRow {
  uint32_t bit;
  int16_t message;
};

constexpr ListRow kServerListBefore[] = {
    {0x1, 264},       {0x40000, 279}, {0x20000, 284}, {0x20, 268},      {0x2, 271},
    {0x4, 273},       {0x1000, 275},  {0x8, 277},     {0x80000, 281},   {0x800000, 286},
    {0x2000000, 288}, {0x10000, 290}, {0x80, 292},    {0x8000000, 294},
};
constexpr ListRow kServerListAfter[] = {{0x2000, 304}, {0x800, 308}};
constexpr ListRow kLocalList[] = {{0x1, 335}, {0x2, 271}, {0x4, 337}, {0x20, 268}};

void AddKeyword(std::string* text, int16_t message) {
  char keyword[32];
  KeywordText(message, keyword, sizeof keyword);
  if (!text->empty()) *text += ' ';
  *text += keyword;
}

}  // namespace

std::string AttributeListText(uint32_t word) {
  std::string text;
  // These two bits have no keyword, so a word holding nothing else counts as empty.
  if ((word & ~(0x10u | 0x40000000u)) == 0) {
    AddKeyword(&text, kNoAttribute);
    return text;
  }
  if (runlog::IsLocalTarget()) {
    for (const ListRow& r : kLocalList) {
      if (word & r.bit) AddKeyword(&text, r.message);
    }
    return text;
  }
  for (const ListRow& r : kServerListBefore) {
    if (word & r.bit) AddKeyword(&text, r.message);
  }
  // Three bits form one number, not flags: 0x300 gives 3 and so message 298, while 0 adds nothing.
  const uint32_t level = (word & 0x700) >> 8;
  if (level != 0) AddKeyword(&text, static_cast<int16_t>(295 + level));
  for (const ListRow& r : kServerListAfter) {
    if (word & r.bit) AddKeyword(&text, r.message);
  }
  return text;
}

// Bit 0x0004 has no letter and shows only in the hex: 0x01DB gives "RWCE-FMS (01DB)".
std::string RightsMaskText(uint16_t mask) {
  static constexpr struct {
    uint16_t bit;
    char letter;
  } kLetters[] = {{0x0001, 'R'}, {0x0002, 'W'}, {0x0008, 'C'}, {0x0010, 'E'},
                  {0x0020, 'A'}, {0x0040, 'F'}, {0x0080, 'M'}, {0x0100, 'S'}};
  std::string letters;
  for (const auto& l : kLetters) letters += (mask & l.bit) != 0 ? l.letter : '-';
  return kxfmt::Format("%s (%04X)", letters, mask);
}

std::string SpaceLimitText(uint32_t units) {
  if (units == 0) return "no limit";
  return kxfmt::Format("%lu bytes", static_cast<uint64_t>(units) * 4);
}

// Fields are not range-checked: 0x5A21 gives "2025-01-01", but 0 gives "1980-00-00".
std::string DosDateText(uint16_t date) {
  return kxfmt::Format("%04u-%02u-%02u", 1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F);
}

// Seconds are stored halved, so the text is always even: 0x6C2F gives "13:33:30".
std::string DosTimeText(uint16_t time) {
  return kxfmt::Format("%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
}

std::string DosDateTimeText(uint16_t date, uint16_t time) {
  return DosDateText(date) + " " + DosTimeText(time);
}

}  // namespace testtree
