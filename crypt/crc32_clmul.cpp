// CRC-32 by carry-less multiplication: 128-bit lanes of the message are folded forward over
// a fixed distance with PCLMULQDQ, then one lane is reduced to 32 bits (Barrett). The fold
// constants are x^(d+32) and x^(d-32) modulo the polynomial, bit-reflected and shifted by one.
#include "crypt/cpu_features.h"
#include "crypt/crc32.h"

#if KIV_X86
#include <immintrin.h>
#endif

namespace kiv {

#if KIV_X86

namespace {

#define KIV_CLMUL __attribute__((target("pclmul,sse4.1")))

// Folds lane x forward over the distance its constant pair k stands for, onto data d.
KIV_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i d) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), d);
}

KIV_CLMUL inline __m128i load(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// p is 16-byte aligned and size is at least 64.
KIV_SIMD_ENTRY KIV_CLMUL uint32_t fold_aligned(uint32_t crc, const uint8_t*& p, size_t& size) {
  const __m128i k512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  size -= 64;
#if defined(__x86_64__)
  // Eight lanes hide the multiply latency better; only the 64-bit target has the registers.
  if (size >= 192) {
    const __m128i k1024 = _mm_set_epi64x(0x14a7fe880, 0x1e88ef372);
    __m128i x4 = load(p), x5 = load(p + 16), x6 = load(p + 32), x7 = load(p + 48);
    p += 64;
    size -= 64;
    while (size >= 128) {
      x0 = fold(x0, k1024, load(p));
      x1 = fold(x1, k1024, load(p + 16));
      x2 = fold(x2, k1024, load(p + 32));
      x3 = fold(x3, k1024, load(p + 48));
      x4 = fold(x4, k1024, load(p + 64));
      x5 = fold(x5, k1024, load(p + 80));
      x6 = fold(x6, k1024, load(p + 96));
      x7 = fold(x7, k1024, load(p + 112));
      p += 128;
      size -= 128;
    }
    x0 = fold(x0, k512, x4);
    x1 = fold(x1, k512, x5);
    x2 = fold(x2, k512, x6);
    x3 = fold(x3, k512, x7);
  }
#endif
  while (size >= 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
    p += 64;
    size -= 64;
  }
  __m128i x = fold(x0, k128, x1);
  x = fold(x, k128, x2);
  x = fold(x, k128, x3);
  while (size >= 16) {
    x = fold(x, k128, load(p));
    p += 16;
    size -= 16;
  }
  // 128 -> 64 bits, appending the 32 zero bits the CRC definition implies.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x = _mm_xor_si128(_mm_clmulepi64_si128(k128, x, 0x01), _mm_srli_si128(x, 8));
  // 64 -> 32 bits with x^64 mod P.
  const __m128i k64 = _mm_set_epi64x(0, 0x163cd6124);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00),
                    _mm_srli_si128(x, 4));
  // Barrett reduction with the reflected polynomial and floor(x^64 / P).
  const __m128i poly_mu = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly_mu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly_mu, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(t, x), 1));
}

}  // namespace

uint32_t crc32_update_clmul(uint32_t crc, const void* data, size_t size) {
  if (!crc32_has_clmul()) return crc32_update_slice8(crc, data, size);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const size_t head = (16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15;
  if (size < head + 64) return crc32_update_slice8(crc, data, size);
  crc = crc32_update_slice8(crc, p, head);
  p += head;
  size -= head;
  crc = fold_aligned(crc, p, size);
  return crc32_update_slice8(crc, p, size);
}

#else

uint32_t crc32_update_clmul(uint32_t crc, const void* data, size_t size) {
  return crc32_update_slice8(crc, data, size);
}

#endif

}  // namespace kiv
