// SOURCE_DATE_EPOCH (see reproducible.h).
#include "tools/kivpack/reproducible.h"

#include <cstdlib>

namespace kiv_tools {

// The value must be a plain decimal number; "12s" fails on the characters after the digits.
// strtoull negates a leading minus instead of failing, so a leading minus is refused separately.
bool source_date_epoch(uint64_t* seconds) {
  const char* v = std::getenv("SOURCE_DATE_EPOCH");
  if (!v || !*v) return false;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (*end || v[0] == '-') return false;
  *seconds = n;
  return true;
}

kiv::FileTime clamp_to_source_date(const kiv::FileTime& t) {
  uint64_t seconds = 0;
  if (!t.is_set() || !source_date_epoch(&seconds)) return t;
  // 100 ns units since 1601, as the system keeps file times.
  const uint64_t limit = (seconds + 11644473600ull) * 10000000ull;
  // Times at or before the limit pass unchanged; only later times are replaced by the limit
  // itself.
  if (t.to_system_time() <= limit) return t;
  kiv::FileTime clamped;
  clamped.from_system_time(limit);
  return clamped;
}

}  // namespace kiv_tools
