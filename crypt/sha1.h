// SHA-1 as the key setup uses it: the digest comes out as five 32-bit words, and with
// keep_input false whole blocks taken straight from the caller's buffer are overwritten there
// with the last 16 message schedule words (W[64]..W[79], native little-endian order).
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

struct Sha1 {
  uint32_t state[5];
  uint32_t count[2];  // bits fed so far: low word, high word
  uint8_t block[64];  // the incomplete block
};

void sha1_init(Sha1& ctx);
// With keep_input false, every 64-byte block transformed directly from data is overwritten
// with its schedule words; the head that completes a buffered block and the tail are not.
void sha1_update(Sha1& ctx, uint8_t* data, uint32_t size, bool keep_input);
// Read-only input: the same as keep_input true.
void sha1_update(Sha1& ctx, const uint8_t* data, uint32_t size);
// Writes the five state words and wipes the context.
void sha1_final(Sha1& ctx, uint32_t digest[5], bool keep_input);

// The SHA-NI path is used when the CPU has it; tests and benchmarks may switch it off to
// compare with the portable rounds. Returns whether the fast path is now in use.
bool sha1_has_shani();
bool sha1_use_shani(bool on);

}  // namespace kiv
