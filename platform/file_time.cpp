// FileTime: local calendar fields plus the 100 ns part below the second. The DOS packing is
// plain bit work; the system conversions go through the backend (local <-> UTC and the
// calendar split of a 64-bit file time).
#include "platform/file_time.h"

namespace kiv {

namespace {

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int day_of_year(int year, int month, int day) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int n = day - 1;
  for (int m = 1; m < month && m <= 12; m++) n += kDays[m - 1];
  if (month > 2 && is_leap(year)) n++;
  return n;
}

}  // namespace

void FileTime::from_system_time(uint64_t utc) {
  uint64_t local = file_time_to_local(utc);
  SystemTimeFields f;
  uint64_t whole_second;
  if (!file_time_to_fields(local, &f)) {
    year = 0;  // a file time the system cannot split: treat the time as absent
    return;
  }
  year = f.year;
  month = f.month;
  day = f.day;
  hour = f.hour;
  minute = f.minute;
  second = f.second;
  weekday = f.weekday;
  day_of_year = kiv::day_of_year(f.year, f.month, f.day);
  f.milliseconds = 0;
  fraction = fields_to_file_time(f, &whole_second) ? static_cast<int32_t>(local - whole_second) : 0;
}

uint64_t FileTime::to_system_time() const {
  SystemTimeFields f = {year, month, day, hour, minute, second, 0, 0};
  uint64_t local;
  // Fields that form no date convert to 0, which callers treat like an absent time.
  if (!fields_to_file_time(f, &local)) return 0;
  if (fraction > 0) local += static_cast<uint64_t>(fraction);
  return local_file_time_to_utc(local);
}

void FileTime::from_dos(uint32_t d) {
  second = static_cast<int32_t>((d & 0x1F) * 2);
  minute = static_cast<int32_t>((d >> 5) & 0x3F);
  hour = static_cast<int32_t>((d >> 11) & 0x1F);
  day = static_cast<int32_t>((d >> 16) & 0x1F);
  month = static_cast<int32_t>((d >> 21) & 0x0F);
  year = static_cast<int32_t>((d >> 25) + 1980);
  fraction = 0;
}

uint32_t FileTime::to_dos() const {
  return static_cast<uint32_t>(second / 2) | static_cast<uint32_t>(minute) << 5 |
         static_cast<uint32_t>(hour) << 11 | static_cast<uint32_t>(day) << 16 |
         static_cast<uint32_t>(month) << 21 | static_cast<uint32_t>(year - 1980) << 25;
}

bool same_time(const FileTime& a, const FileTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.fraction == b.fraction;
}

bool later_than(const FileTime& a, const FileTime& b) { return a.to_u64() > b.to_u64(); }

bool later_or_same(const FileTime& a, const FileTime& b) {
  return later_than(a, b) || same_time(a, b);
}

}  // namespace kiv
