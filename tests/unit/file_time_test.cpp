// FileTime: the DOS packing, comparisons, and the round trip through the system's UTC file
// time with the local time zone on both sides.
#include <gtest/gtest.h>

#include "platform/file_time.h"

namespace {

TEST(FileTime, DosRoundTripAndFields) {
  const uint32_t values[] = {0x00210000, 0x5A8E6C21, 0x4A21500F, 0xFF9FBF7D, 0x28210000};
  for (uint32_t d : values) {
    kiv::FileTime t;
    t.from_dos(d);
    EXPECT_EQ(t.to_dos(), d) << std::hex << d;
    EXPECT_EQ(t.fraction, 0);
  }
  kiv::FileTime t;
  t.from_dos(0x5A8E6C21);
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.month, 4);
  EXPECT_EQ(t.day, 14);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 33);
  EXPECT_EQ(t.second, 2);
  t.second = 3;  // odd seconds are lost
  EXPECT_EQ(t.to_dos(), 0x5A8E6C21u);
}

TEST(FileTime, AbsentTimesConvertToZero) {
  kiv::FileTime absent;
  EXPECT_FALSE(absent.is_set());
  EXPECT_EQ(absent.to_u64(), 0u);
  kiv::FileTime zero_dos;
  zero_dos.from_dos(0);  // 1980-00-00: set, but no date
  EXPECT_TRUE(zero_dos.is_set());
  EXPECT_EQ(zero_dos.to_u64(), 0u);
}

TEST(FileTime, SystemRoundTripKeepsTheUtcTime) {
  const uint64_t utc[] = {
      132000000000000000ull,  // 2019
      132000000001234567ull,  // with a fraction
      125911584000000000ull,  // 2000-01-01
      116444736000000000ull,  // 1970-01-01
      133800000000000000ull,  // 2025
  };
  for (uint64_t u : utc) {
    kiv::FileTime t;
    t.from_system_time(u);
    ASSERT_TRUE(t.is_set());
    EXPECT_EQ(t.to_system_time(), u) << u;
    EXPECT_EQ(t.fraction, static_cast<int32_t>(u % 10000000)) << u;
    EXPECT_GE(t.day_of_year, 0);
    EXPECT_LE(t.day_of_year, 365);
    EXPECT_GE(t.weekday, 0);
    EXPECT_LE(t.weekday, 6);
  }
}

TEST(FileTime, CalendarDetails) {
  // Fields made from a DOS time convert to the system time and back unchanged.
  kiv::FileTime leap;
  leap.from_dos((44u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u);
  ASSERT_EQ(leap.year, 2024);
  kiv::FileTime back;
  back.from_system_time(leap.to_system_time());
  EXPECT_TRUE(kiv::same_time(back, leap));
  EXPECT_EQ(back.day_of_year, 365);  // Dec 31 of a leap year, counted from 0
  EXPECT_EQ(back.weekday, 2);        // a Tuesday

  kiv::FileTime march;
  march.from_dos((21u << 25) | (3u << 21) | (1u << 16) | (12u << 11));  // 2001-03-01 12:00
  back.from_system_time(march.to_system_time());
  EXPECT_EQ(back.day_of_year, 59);  // not a leap year
}

TEST(FileTime, Comparisons) {
  kiv::FileTime a, b;
  a.from_dos(0x5A8E6C21);
  b.from_dos(0x5A8E6C22);
  EXPECT_TRUE(kiv::later_than(b, a));
  EXPECT_FALSE(kiv::later_than(a, b));
  EXPECT_FALSE(kiv::later_than(a, a));
  EXPECT_TRUE(kiv::later_or_same(a, a));
  EXPECT_FALSE(kiv::same_time(a, b));
  b = a;
  b.fraction = 1;
  EXPECT_FALSE(kiv::same_time(a, b));
  EXPECT_TRUE(kiv::later_than(b, a));
}

}  // namespace
