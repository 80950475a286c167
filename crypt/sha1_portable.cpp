// The portable SHA-1 compression function: fully unrolled rounds over a 16-word ring of
// schedule words, which after round 79 holds exactly the words the in-place mode writes back.
#include "crypt/sha1_blocks.h"

namespace kiv {

namespace {

inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

// Rounds rename the five working variables instead of moving them: each macro call names
// them in the order of its round.
#define KIV_W(i) (w[(i) & 15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define KIV_R0(v, x, y, z, u, i) u += ((x & (y ^ z)) ^ z) + w[i] + 0x5A827999u + rol(v, 5); x = rol(x, 30);
#define KIV_R1(v, x, y, z, u, i) u += ((x & (y ^ z)) ^ z) + KIV_W(i) + 0x5A827999u + rol(v, 5); x = rol(x, 30);
#define KIV_R2(v, x, y, z, u, i) u += (x ^ y ^ z) + KIV_W(i) + 0x6ED9EBA1u + rol(v, 5); x = rol(x, 30);
#define KIV_R3(v, x, y, z, u, i) u += (((x | y) & z) | (x & y)) + KIV_W(i) + 0x8F1BBCDCu + rol(v, 5); x = rol(x, 30);
#define KIV_R4(v, x, y, z, u, i) u += (x ^ y ^ z) + KIV_W(i) + 0xCA62C1D6u + rol(v, 5); x = rol(x, 30);

// Five rounds bring the names back to their starting order.
#define KIV_FIVE(R, i) \
  R(a, b, c, d, e, i) R(e, a, b, c, d, i + 1) R(d, e, a, b, c, i + 2) \
  R(c, d, e, a, b, i + 3) R(b, c, d, e, a, i + 4)

void sha1_blocks_portable(uint32_t state[5], const uint8_t* data, size_t blocks,
                          uint8_t* schedule) {
  for (; blocks != 0; blocks--, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; i++) w[i] = load_be32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    KIV_FIVE(KIV_R0, 0) KIV_FIVE(KIV_R0, 5) KIV_FIVE(KIV_R0, 10)
    KIV_R0(a, b, c, d, e, 15) KIV_R1(e, a, b, c, d, 16) KIV_R1(d, e, a, b, c, 17)
    KIV_R1(c, d, e, a, b, 18) KIV_R1(b, c, d, e, a, 19)
    KIV_FIVE(KIV_R2, 20) KIV_FIVE(KIV_R2, 25) KIV_FIVE(KIV_R2, 30) KIV_FIVE(KIV_R2, 35)
    KIV_FIVE(KIV_R3, 40) KIV_FIVE(KIV_R3, 45) KIV_FIVE(KIV_R3, 50) KIV_FIVE(KIV_R3, 55)
    KIV_FIVE(KIV_R4, 60) KIV_FIVE(KIV_R4, 65) KIV_FIVE(KIV_R4, 70) KIV_FIVE(KIV_R4, 75)
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    if (schedule != nullptr) {
      for (int i = 0; i < 16; i++) store_le32(schedule + 4 * i, w[i]);
      schedule += 64;
    }
  }
}

}  // namespace kiv
