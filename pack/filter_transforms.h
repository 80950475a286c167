// The packer's side of the standard filters: each transform turns a block of an entry into
// the bytes that, run through the decoder's routine of the same type, give the block back.
#pragma once
#include <cstdint>

namespace kiv {

// Limits of the decoder's routines: larger blocks pass through them unchanged.
constexpr uint32_t kX86BlockLimit = 0x3C000;    // block length must stay below
constexpr uint32_t kDeltaBlockLimit = 0x1E000;  // byte_delta, rgb_predict, audio_predict

// x86_calls (jumps false) or x86_calls_jumps: relative 32-bit call (and jump) addresses
// become absolute, in place. pos = the block's position in the entry; pos + n stays below 2^31, where the
// decoder's mapping is one-to-one.
void x86_forward(uint8_t* block, uint32_t n, uint32_t pos, bool jumps);

// byte_delta with k channels: out gets channel 0's differences, then channel 1's, ...
void delta_forward(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t k);

// rgb_predict: r0 = row length + 3 (a multiple of 3, at least 3), r1 = offset of the first
// pixel triple (0..2).
void rgb_forward(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t r0, uint32_t r1);

// audio_predict with k byte channels (interleaved samples, one byte each).
void audio_forward(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t k);

}  // namespace kiv
