// Generation of the AES tables: powers and logarithms of the generator 3 give every product
// and inverse in GF(2^8); the round tables hold a column's products and its byte rotations.
#include "crypt/aes_tables.h"

namespace kiv {

AesTables aes_tables;

namespace {

inline uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
inline uint32_t rotl32(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

}  // namespace

void aes_make_tables() {
  AesTables& t = aes_tables;
  if (t.sbox[0] != 0) return;
  uint8_t power[256];
  uint8_t log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 256; i++) {
    power[i] = x;
    log[x] = uint8_t(i);
    x ^= uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
  }
  auto mul = [&](uint8_t a, uint8_t b) -> uint8_t {
    return (a != 0 && b != 0) ? power[(log[a] + log[b]) % 255] : 0;
  };
  auto inverse = [&](uint8_t a) -> uint8_t { return a != 0 ? power[255 - log[a]] : 0; };

  uint8_t r = 1;
  for (int i = 0; i < 30; i++) {
    t.rcon[i] = r;
    r = uint8_t((r << 1) ^ ((r & 0x80) ? 0x1B : 0));
  }

  uint8_t sbox[256];
  for (int i = 0; i < 256; i++) {
    const uint8_t inv = inverse(uint8_t(i));
    sbox[i] = uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    const uint8_t b = uint8_t(i);
    t.inv_sbox[i] = inverse(uint8_t(rotl8(b, 1) ^ rotl8(b, 3) ^ rotl8(b, 6) ^ 0x05));
  }

  for (int i = 0; i < 256; i++) {
    const uint8_t s = t.inv_sbox[i];
    const uint32_t dec = uint32_t(mul(0x0E, s)) | uint32_t(mul(0x09, s)) << 8 |
                         uint32_t(mul(0x0D, s)) << 16 | uint32_t(mul(0x0B, s)) << 24;
    const uint8_t b = uint8_t(i);
    const uint32_t conv = uint32_t(mul(0x0E, b)) | uint32_t(mul(0x09, b)) << 8 |
                          uint32_t(mul(0x0D, b)) << 16 | uint32_t(mul(0x0B, b)) << 24;
    const uint8_t e = sbox[i];
    const uint32_t enc = uint32_t(mul(0x02, e)) | uint32_t(e) << 8 | uint32_t(e) << 16 |
                         uint32_t(mul(0x03, e)) << 24;
    for (int k = 0; k < 4; k++) {
      t.decrypt[k][i] = rotl32(dec, 8 * k);
      t.key_convert[k][i] = rotl32(conv, 8 * k);
      t.encrypt[k][i] = rotl32(enc, 8 * k);
    }
  }
  // The S-box last: its entry 0 marks the whole set as built.
  for (int i = 255; i >= 0; i--) t.sbox[i] = sbox[i];
}

}  // namespace kiv
