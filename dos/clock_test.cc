#include <gtest/gtest.h>

#include <cstdint>

#include "dos/dos.h"

namespace {

// The log-in time record of a host time agrees with the DOS date and time
// of the same moment, and names the weekday of the calendar.
TEST(ConnectionTime, HoldsTheLocalDateTimeAndWeekday) {
  struct Case {
    uint16_t year;
    uint8_t month, day, hour, minute, second, weekday;
  };
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, 2},       // the first DOS day, a Tuesday
      {2000, 2, 29, 23, 59, 58, 2},   // a leap day
      {2024, 12, 29, 12, 30, 14, 0},  // a Sunday
      {2038, 1, 23, 3, 14, 8, 6},     // a Saturday, past 32-bit seconds
  };
  for (const Case& c : cases) {
    const uint16_t date = static_cast<uint16_t>((c.year - 1980) << 9 | c.month << 5 | c.day);
    const uint16_t time = static_cast<uint16_t>(c.hour << 11 | c.minute << 5 | c.second / 2);
    uint8_t t[7];
    dos::PackConnectionTime(dos::UnpackDosTime(date, time), t);
    SCOPED_TRACE(c.year);
    EXPECT_EQ(t[0], c.year - 1900);
    EXPECT_EQ(t[1], c.month);
    EXPECT_EQ(t[2], c.day);
    EXPECT_EQ(t[3], c.hour);
    EXPECT_EQ(t[4], c.minute);
    EXPECT_EQ(t[5], c.second);
    EXPECT_EQ(t[6], c.weekday);
  }
}

}  // namespace
