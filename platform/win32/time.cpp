// Time conversions of the Win32 backend: the system's own local time and calendar calls.
#include <windows.h>

#include "platform/file_time.h"
#include "platform/win32/win_names.h"

namespace kiv {

// Converts a UTC file time to local time using the system's time zone rules. If the system call
// fails, utc comes back unchanged.
uint64_t file_time_to_local(uint64_t utc) {
  FILETIME in = to_filetime(utc), out;
  return FileTimeToLocalFileTime(&in, &out) ? from_filetime(out) : utc;
}

// The reverse conversion. If the system call fails, local comes back unchanged.
uint64_t local_file_time_to_utc(uint64_t local) {
  FILETIME in = to_filetime(local), out;
  return LocalFileTimeToFileTime(&in, &out) ? from_filetime(out) : local;
}

// Splits a file time into calendar fields. When the system rejects the time, it returns false and
// leaves out untouched.
bool file_time_to_fields(uint64_t t, SystemTimeFields* out) {
  FILETIME ft = to_filetime(t);
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) return false;
  out->year = st.wYear;
  out->month = st.wMonth;
  out->day = st.wDay;
  out->hour = st.wHour;
  out->minute = st.wMinute;
  out->second = st.wSecond;
  out->milliseconds = st.wMilliseconds;
  out->weekday = st.wDayOfWeek;
  return true;
}

bool fields_to_file_time(const SystemTimeFields& f, uint64_t* out) {
  const int values[] = {f.year, f.month, f.day, f.hour, f.minute, f.second, f.milliseconds};
  // Each field is range-checked before it is narrowed to WORD. For example, a month of 65537 would
  // cast to 1 and pass as a valid month.
  for (int v : values)
    if (v < 0 || v > 0xFFFF) return false;  // would wrap into a different WORD
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(f.year);
  st.wMonth = static_cast<WORD>(f.month);
  st.wDay = static_cast<WORD>(f.day);
  st.wHour = static_cast<WORD>(f.hour);
  st.wMinute = static_cast<WORD>(f.minute);
  st.wSecond = static_cast<WORD>(f.second);
  st.wMilliseconds = static_cast<WORD>(f.milliseconds);
  FILETIME ft;
  // The system refuses calendar values such as month 13. out is written only on success.
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  *out = from_filetime(ft);
  return true;
}

// Gives the current UTC time as a 64-bit count, the same form the conversions above take.
uint64_t current_file_time() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return from_filetime(ft);
}

}  // namespace kiv
