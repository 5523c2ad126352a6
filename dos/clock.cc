// Date and time, and the code page 437 country case map.
#include <sys/time.h>

#include <ctime>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {
namespace {

// Upper-case map of code page 437 (country 001) for bytes 0x80-0xA7; bytes
// from 0xA8 up map to themselves.
constexpr uint8_t kHighUpper[0x28] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80,  // 80-87
    0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,  // 88-8F
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55,  // 90-97
    0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,  // 98-9F
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7,  // A0-A7
};

struct timeval Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv;
}

}  // namespace

uint8_t UpperCase(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  // The table holds 0x28 entries, so the bound must stay at 0xA8. Byte 0x82 reads entry 2 and
  // gives 0x45, a plain E; several bytes share a result, so the map cannot be undone.
  if (c >= 0x80 && c < 0xA8) return kHighUpper[c - 0x80];
  return c;
}

// Works in place up to the NUL. Each byte gives one byte and none becomes zero, so the length
// stays the same.
void UpperCaseString(char* s) {
  for (; *s; ++s) *s = static_cast<char>(UpperCase(static_cast<uint8_t>(*s)));
}

std::string UpperCaseString(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(UpperCase(static_cast<uint8_t>(c)));
  return out;
}

Date GetDate() {
  struct timeval tv = Now();
  time_t t = tv.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  return Date{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
              static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_wday)};
}

Time GetTime() {
  struct timeval tv = Now();
  time_t t = tv.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  // Both parts come from one reading of the clock, so the hundredths belong to the second shown;
  // 456789 microseconds give 45.
  return Time{static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
              static_cast<uint8_t>(tm.tm_sec), static_cast<uint8_t>(tv.tv_usec / 10000)};
}

namespace internal {

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  // Equal sizes are what make b[i] valid in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperCase(static_cast<uint8_t>(a[i])) != UpperCase(static_cast<uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace internal

// The date holds years since 1980 in the top 7 bits, then 4 bits of month and 5 of day. The time
// holds 5 bits of hour, 6 of minute and 5 of seconds halved, so 15 seconds comes back as 14.
void PackDosTime(int64_t host_seconds, uint16_t* date, uint16_t* time) {
  time_t t = static_cast<time_t>(host_seconds);
  struct tm tm;
  // tm_year counts from 1900, so 80 is 1980. An earlier year would make the subtraction below
  // negative.
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    *date = (1 << 5) | 1;  // 1980-01-01 00:00:00, the earliest DOS time
    *time = 0;
    return;
  }
  // 207 - 80 is 127, the most that 7 bits hold.
  if (tm.tm_year > 207) {  // after 2107: the latest DOS time
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

void PackConnectionTime(int64_t host_seconds, uint8_t out[7]) {
  time_t t = static_cast<time_t>(host_seconds);
  struct tm tm = {};
  localtime_r(&t, &tm);
  out[0] = static_cast<uint8_t>(tm.tm_year);
  out[1] = static_cast<uint8_t>(tm.tm_mon + 1);
  out[2] = static_cast<uint8_t>(tm.tm_mday);
  out[3] = static_cast<uint8_t>(tm.tm_hour);
  out[4] = static_cast<uint8_t>(tm.tm_min);
  out[5] = static_cast<uint8_t>(tm.tm_sec);
  out[6] = static_cast<uint8_t>(tm.tm_wday);
}

// Date 0x599D and time 0x63C7 give 2024-12-29 12:30:14, read as local time.
int64_t UnpackDosTime(uint16_t date, uint16_t time) {
  struct tm tm = {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  // Lets mktime work out whether summer time applies; the zero left by the initializer would claim
  // that it does not.
  tm.tm_isdst = -1;
  // mktime carries fields that are out of range instead of refusing them, so month 0 becomes
  // December of the year before.
  return static_cast<int64_t>(mktime(&tm));
}

}  // namespace dos
