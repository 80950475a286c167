// The SHA-1 compression function over whole 64-byte blocks, in a portable and a SHA-NI form.
// When schedule is not null (it then equals data), each block is overwritten after use with
// its schedule words W[64]..W[79] as little-endian 32-bit words.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

void sha1_blocks_portable(uint32_t state[5], const uint8_t* data, size_t blocks,
                          uint8_t* schedule);
// Only to be called when cpu_features().sha holds.
void sha1_blocks_shani(uint32_t state[5], const uint8_t* data, size_t blocks,
                       uint8_t* schedule);

}  // namespace kiv
