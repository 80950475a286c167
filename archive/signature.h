// The 7-byte archive signature. It is never stored whole in a program image: the module
// searches its own file for the archive behind it and would otherwise find its own copy.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

void make_signature(uint8_t out[7]);
bool is_signature(const uint8_t* bytes);  // 7 bytes

}  // namespace kiv
