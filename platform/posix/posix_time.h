// Conversions between the system file time (100 ns units since 1601, UTC) and POSIX
// time values. Internal to the POSIX backend.
#pragma once
#include <time.h>

#include <cstdint>

namespace kiv {

struct timespec file_time_to_timespec(uint64_t ft);
uint64_t timespec_to_file_time(const struct timespec& ts);

}  // namespace kiv
