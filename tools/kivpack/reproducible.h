// Reproducible builds: with SOURCE_DATE_EPOCH set (seconds since 1970, UTC), no time that
// kivpack writes is later than it, so that the same tree gives the same bytes.
#pragma once
#include <cstdint>

#include "platform/file_time.h"

namespace kiv_tools {

// The value of SOURCE_DATE_EPOCH; false when it is not set or no number.
bool source_date_epoch(uint64_t* seconds);

// A file's time, clamped to SOURCE_DATE_EPOCH when that is set and earlier.
kiv::FileTime clamp_to_source_date(const kiv::FileTime& t);

}  // namespace kiv_tools
