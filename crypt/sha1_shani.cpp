// SHA-1 compression with the SHA extensions. Four rounds per instruction; the message
// registers end holding W[64]..W[79], which gives the in-place mode its write-back for free.
#include "crypt/cpu_features.h"
#include "crypt/sha1_blocks.h"

#if KIV_X86
#include <immintrin.h>
#endif

namespace kiv {

#if KIV_X86

// Group g covers rounds 4g..4g+3 and finds W[4g..4g+3] in m[g % 4]. While it runs, the
// schedule of later groups advances: message step 1 for the group three ahead, the XOR
// for the group two ahead and message step 2 for the next group.
#define KIV_SHA_GROUP(g, e_now, e_next)                                                   \
  e_now = _mm_sha1nexte_epu32(e_now, m[(g) % 4]);                                         \
  e_next = abcd;                                                                          \
  if ((g) >= 3 && (g) <= 18) m[((g) + 1) % 4] = _mm_sha1msg2_epu32(m[((g) + 1) % 4], m[(g) % 4]); \
  abcd = _mm_sha1rnds4_epu32(abcd, e_now, (g) / 5);                                       \
  if ((g) >= 1 && (g) <= 16) m[((g) + 3) % 4] = _mm_sha1msg1_epu32(m[((g) + 3) % 4], m[(g) % 4]); \
  if ((g) >= 2 && (g) <= 17) m[((g) + 2) % 4] = _mm_xor_si128(m[((g) + 2) % 4], m[(g) % 4]);

KIV_SIMD_ENTRY __attribute__((target("sha,ssse3,sse4.1"))) void sha1_blocks_shani(
    uint32_t state[5], const uint8_t* data, size_t blocks, uint8_t* schedule) {
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (; blocks != 0; blocks--, data += 64) {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i m[4];
    for (int i = 0; i < 4; i++) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              byte_swap);
    }
    __m128i e1;
    e0 = _mm_add_epi32(e0, m[0]);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    KIV_SHA_GROUP(1, e1, e0) KIV_SHA_GROUP(2, e0, e1) KIV_SHA_GROUP(3, e1, e0)
    KIV_SHA_GROUP(4, e0, e1) KIV_SHA_GROUP(5, e1, e0) KIV_SHA_GROUP(6, e0, e1)
    KIV_SHA_GROUP(7, e1, e0) KIV_SHA_GROUP(8, e0, e1) KIV_SHA_GROUP(9, e1, e0)
    KIV_SHA_GROUP(10, e0, e1) KIV_SHA_GROUP(11, e1, e0) KIV_SHA_GROUP(12, e0, e1)
    KIV_SHA_GROUP(13, e1, e0) KIV_SHA_GROUP(14, e0, e1) KIV_SHA_GROUP(15, e1, e0)
    KIV_SHA_GROUP(16, e0, e1) KIV_SHA_GROUP(17, e1, e0) KIV_SHA_GROUP(18, e0, e1)
    KIV_SHA_GROUP(19, e1, e0)
    e0 = _mm_sha1nexte_epu32(e0, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
    if (schedule != nullptr) {
      // Lanes hold the words in reverse order; reversing them gives W[64 + 4i + k] at k.
      for (int i = 0; i < 4; i++) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(schedule + 16 * i),
                         _mm_shuffle_epi32(m[i], 0x1B));
      }
      schedule += 64;
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#undef KIV_SHA_GROUP

#else

void sha1_blocks_shani(uint32_t state[5], const uint8_t* data, size_t blocks, uint8_t* schedule) {
  sha1_blocks_portable(state, data, blocks, schedule);
}

#endif

}  // namespace kiv
