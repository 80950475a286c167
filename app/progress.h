// The percentage the start dialog's progress bar shows for a count of packed bytes read.
#pragma once
#include <cstdint>

namespace kiv {

// Only the low 32 bits of both counts are used. Past 1000000 both are shifted right by 8
// bits first, so that position * 100 stays within 32 bits.
int progress_percent(uint64_t total, uint64_t position);

}  // namespace kiv
