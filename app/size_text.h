// File sizes as the replace prompt shows them: decimal digits grouped by three with the
// user's thousand separator (one character), no decimals.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// Writes the grouped number into out (capacity bytes, always terminated); a zero separator
// gives plain digits. Returns the length written.
size_t group_digits(uint64_t value, char separator, char* out, size_t capacity);

}  // namespace kiv
