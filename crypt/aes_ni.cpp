// AES-NI CBC. Decryption has no chain dependency between blocks, so several blocks run
// through the rounds side by side to cover the instruction latency; encryption cannot.
#include "crypt/aes_ni.h"

#include "crypt/cpu_features.h"

#if KIV_X86
#include <immintrin.h>
#endif

namespace kiv {

#if KIV_X86

namespace {

#define KIV_AESNI __attribute__((target("aes,sse4.1")))

// The 64-bit target has 16 vector registers: eight blocks plus keys fit without spilling.
#if defined(__x86_64__)
constexpr size_t kLanes = 8;
#else
constexpr size_t kLanes = 4;
#endif

KIV_AESNI inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KIV_AESNI inline void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

KIV_SIMD_ENTRY KIV_AESNI void aes_ni_decrypt_cbc(const uint8_t round_keys[11][16],
                                                 uint8_t chain[16], uint8_t* data,
                                                 size_t blocks) {
  __m128i k[11];
  for (int r = 0; r < 11; r++) k[r] = load(round_keys[r]);
  __m128i prev = load(chain);
  while (blocks >= kLanes) {
    __m128i c[kLanes], x[kLanes];
    for (size_t i = 0; i < kLanes; i++) {
      c[i] = load(data + 16 * i);
      x[i] = _mm_xor_si128(c[i], k[10]);
    }
    for (int r = 9; r >= 1; r--) {
      for (size_t i = 0; i < kLanes; i++) x[i] = _mm_aesdec_si128(x[i], k[r]);
    }
    for (size_t i = 0; i < kLanes; i++) x[i] = _mm_aesdeclast_si128(x[i], k[0]);
    store(data, _mm_xor_si128(x[0], prev));
    for (size_t i = 1; i < kLanes; i++) store(data + 16 * i, _mm_xor_si128(x[i], c[i - 1]));
    prev = c[kLanes - 1];
    data += 16 * kLanes;
    blocks -= kLanes;
  }
  for (; blocks != 0; blocks--, data += 16) {
    const __m128i c = load(data);
    __m128i x = _mm_xor_si128(c, k[10]);
    for (int r = 9; r >= 1; r--) x = _mm_aesdec_si128(x, k[r]);
    x = _mm_aesdeclast_si128(x, k[0]);
    store(data, _mm_xor_si128(x, prev));
    prev = c;
  }
  store(chain, prev);
}

KIV_SIMD_ENTRY KIV_AESNI void aes_ni_encrypt_cbc(const uint8_t round_keys[11][16],
                                                 uint8_t chain[16], uint8_t* data,
                                                 size_t blocks) {
  __m128i k[11];
  for (int r = 0; r < 11; r++) k[r] = load(round_keys[r]);
  __m128i x = load(chain);
  for (; blocks != 0; blocks--, data += 16) {
    x = _mm_xor_si128(_mm_xor_si128(x, load(data)), k[0]);
    for (int r = 1; r <= 9; r++) x = _mm_aesenc_si128(x, k[r]);
    x = _mm_aesenclast_si128(x, k[10]);
    store(data, x);
  }
  store(chain, x);
}

#else

void aes_ni_decrypt_cbc(const uint8_t (*)[16], uint8_t*, uint8_t*, size_t) {}
void aes_ni_encrypt_cbc(const uint8_t (*)[16], uint8_t*, uint8_t*, size_t) {}

#endif

}  // namespace kiv
