// The one representation of a file time: local calendar fields plus the part below a second,
// converted to and from the system's UTC file time (100 ns units since 1601) and DOS format.
#pragma once
#include <cstdint>

namespace kiv {

struct FileTime {
  int32_t year = 0;  // 0: the time is absent
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t fraction = 0;  // 100 ns units below the second
  int32_t weekday = 0;
  int32_t day_of_year = 0;

  bool is_set() const { return year != 0; }
  void from_system_time(uint64_t utc);
  uint64_t to_system_time() const;
  uint64_t to_u64() const { return year == 0 ? 0 : to_system_time(); }
  void from_dos(uint32_t d);
  uint32_t to_dos() const;
};

bool same_time(const FileTime& a, const FileTime& b);
bool later_than(const FileTime& a, const FileTime& b);
bool later_or_same(const FileTime& a, const FileTime& b);

// Backend: local <-> UTC file time conversions and calendar splitting.
struct SystemTimeFields {
  int year, month, day, hour, minute, second, milliseconds, weekday;
};
uint64_t file_time_to_local(uint64_t utc);
uint64_t local_file_time_to_utc(uint64_t local);
bool file_time_to_fields(uint64_t t, SystemTimeFields* out);
bool fields_to_file_time(const SystemTimeFields& f, uint64_t* out);
uint64_t current_file_time();  // now, UTC

}  // namespace kiv
