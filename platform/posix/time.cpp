// Time conversions of the POSIX backend: the calendar split of a file time is plain
// arithmetic (proleptic Gregorian, as the system's), local time comes from the C library's
// time-zone rules for the moment being converted.
#include <time.h>

#include "platform/file_time.h"
#include "platform/posix/posix_time.h"

namespace kiv {

namespace {

// File time ticks are 100 ns each.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
constexpr int64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
// 134774 days is 11644473600 seconds divided by 86400.
constexpr int64_t kUnixEpochDays = 134774;

// C++ division truncates toward zero, so one is subtracted when the signs differ and a remainder
// exists. floor_div(-1, 7) gives -1 where -1 / 7 gives 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
int64_t days_from_civil(int64_t y, int m, int d) {
  // The year is taken to start on 1 March so the leap day falls last. Tracing 1970-01-01: y
  // becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* y, int* m, int* d) {
  // This shifts the day count to start at 0000-03-01, so era, year of era and day of year can be
  // taken with non-negative arithmetic.
  z += 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

int64_t unix_seconds(uint64_t ft) {
  // Whole seconds since 1970. Floor division keeps sub-second ticks from rounding a moment toward
  // the epoch.
  return floor_div(static_cast<int64_t>(ft), kTicksPerSecond) - kUnixEpochSeconds;
}

}  // namespace

struct timespec file_time_to_timespec(uint64_t ft) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(unix_seconds(ft));
  // The ticks below one second, at 100 ns each.
  ts.tv_nsec = static_cast<long>((static_cast<int64_t>(ft) % kTicksPerSecond) * 100);
  return ts;
}

uint64_t timespec_to_file_time(const struct timespec& ts) {
  int64_t ticks = (static_cast<int64_t>(ts.tv_sec) + kUnixEpochSeconds) * kTicksPerSecond +
                  ts.tv_nsec / 100;
  // A moment before 1601 has no file time and is clamped to 0.
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

uint64_t file_time_to_local(uint64_t utc) {
  time_t t = static_cast<time_t>(unix_seconds(utc));
  struct tm tm;
  if (!localtime_r(&t, &tm)) return utc;
  // tm_gmtoff is the offset east of UTC in effect at that moment, including daylight saving. For
  // example, +3600 adds 36000000000 ticks.
  int64_t local = static_cast<int64_t>(utc) + static_cast<int64_t>(tm.tm_gmtoff) * kTicksPerSecond;
  return local < 0 ? 0 : static_cast<uint64_t>(local);
}

uint64_t local_file_time_to_utc(uint64_t local) {
  SystemTimeFields f;
  if (!file_time_to_fields(local, &f)) return local;
  struct tm tm = {};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // A value of -1 lets mktime itself decide whether daylight saving applies to the given
  // wall-clock time.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  // mktime's -1 is also a valid second; the fields above are checked, so take it as is.
  int64_t below_second = static_cast<int64_t>(local % kTicksPerSecond);
  // Sub-second ticks are carried over unchanged, because mktime works in whole seconds.
  int64_t utc = (static_cast<int64_t>(t) + kUnixEpochSeconds) * kTicksPerSecond + below_second;
  return utc < 0 ? 0 : static_cast<uint64_t>(utc);
}

bool file_time_to_fields(uint64_t t, SystemTimeFields* out) {
  // Values from 2^63 up would turn negative as int64_t.
  if (t >= 0x8000000000000000ull) return false;  // the system refuses these too
  int64_t ticks = static_cast<int64_t>(t);
  int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  int64_t y;
  int m, d;
  civil_from_days(days - kUnixEpochDays, &y, &m, &d);
  out->year = static_cast<int>(y);
  out->month = m;
  out->day = d;
  out->hour = static_cast<int>(rest / (kTicksPerSecond * 3600));
  out->minute = static_cast<int>(rest / (kTicksPerSecond * 60) % 60);
  out->second = static_cast<int>(rest / kTicksPerSecond % 60);
  out->milliseconds = static_cast<int>(rest / 10000 % 1000);
  // Day 0 (1601-01-01) gives 1, so 0 stands for Sunday and 6 for Saturday.
  out->weekday = static_cast<int>((days + 1) % 7);  // 1601-01-01 was a Monday
  return true;
}

bool fields_to_file_time(const SystemTimeFields& f, uint64_t* out) {
  // The range accepted is 1601 up to year 30827, with a real calendar day and clock time. For
  // example, 29 February is accepted only in leap years.
  if (f.year < 1601 || f.year > 30827 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > days_in_month(f.year, f.month) || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
      f.minute > 59 || f.second < 0 || f.second > 59 || f.milliseconds < 0 ||
      f.milliseconds > 999)
    return false;
  int64_t days = days_from_civil(f.year, f.month, f.day) + kUnixEpochDays;
  // Each field is widened through days, which is int64_t, so the product cannot overflow for any
  // accepted year.
  int64_t seconds = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
  *out = static_cast<uint64_t>(seconds * kTicksPerSecond + f.milliseconds * 10000ll);
  return true;
}

uint64_t current_file_time() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return timespec_to_file_time(ts);
}

}  // namespace kiv
