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

// The 64-bit target has 16 vector registers: eight blocks in flight plus a round key fit.
// The lanes are spelled out so that the blocks live in registers at every optimisation level.
#if defined(__x86_64__)
constexpr size_t kLanes = 8;
#define KIV_EACH_LANE(OP) OP(0) OP(1) OP(2) OP(3) OP(4) OP(5) OP(6) OP(7)
#define KIV_EACH_LATER_LANE_DOWN(OP) OP(7) OP(6) OP(5) OP(4) OP(3) OP(2) OP(1)
#else
constexpr size_t kLanes = 4;
#define KIV_EACH_LANE(OP) OP(0) OP(1) OP(2) OP(3)
#define KIV_EACH_LATER_LANE_DOWN(OP) OP(3) OP(2) OP(1)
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
#define KIV_START(i) __m128i x##i = _mm_xor_si128(load(data + 16 * i), k[10]);
#define KIV_ROUND(i) x##i = _mm_aesdec_si128(x##i, key);
#define KIV_LAST(i) x##i = _mm_aesdeclast_si128(x##i, k[0]);
// The ciphertext is read again from memory rather than held in registers; storing from the
// last block back keeps each block readable until its successor is written.
#define KIV_STORE(i) store(data + 16 * i, _mm_xor_si128(x##i, load(data + 16 * (i - 1))));
    KIV_EACH_LANE(KIV_START)
    for (int r = 9; r >= 1; r--) {
      const __m128i key = k[r];
      KIV_EACH_LANE(KIV_ROUND)
    }
    KIV_EACH_LANE(KIV_LAST)
    const __m128i last = load(data + 16 * (kLanes - 1));
    KIV_EACH_LATER_LANE_DOWN(KIV_STORE)
    store(data, _mm_xor_si128(x0, prev));
    prev = last;
    data += 16 * kLanes;
    blocks -= kLanes;
#undef KIV_START
#undef KIV_ROUND
#undef KIV_LAST
#undef KIV_STORE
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
