// AES-128 key expansion and the table form of the cipher in CBC mode. A round is four table
// lookups and three XORs per column; the last round goes through the S-boxes alone.
#include "crypt/aes.h"

#include <cstring>

#include "crypt/aes_ni.h"
#include "crypt/aes_tables.h"
#include "crypt/cpu_features.h"
#include "platform/memory.h"

namespace kiv {

namespace {

// Assembles four bytes low byte first, so the state words do not depend on host byte order;
// byte_of(w, k) then returns the byte that sat at offset k, which is row k of that column.
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint8_t byte_of(uint32_t w, int k) { return uint8_t(w >> (8 * k)); }

// Builds the AES-128 schedule as 44 four-byte words written straight into the 11 round keys, with
// word i at byte offset 4 * i.
void expand_key(const uint8_t key[16], uint8_t round_keys[11][16]) {
  const AesTables& t = aes_tables;
  uint8_t* w = &round_keys[0][0];
  std::memcpy(w, key, 16);
  // Words 0 to 3 are the key itself. Each later word is word i - 4 XOR a transformed copy of word
  // i - 1.
  for (int i = 4; i < 44; i++) {
    uint8_t temp[4];
    std::memcpy(temp, w + 4 * (i - 1), 4);
    // Every fourth word gets the one-byte rotation, the S-box and the round constant in one pass.
    // For example, i = 4 uses rcon[0] and i = 40 uses rcon[9], so only ten constants are read.
    // `first` is saved because temp[0] is overwritten before its byte moves to temp[3].
    if (i % 4 == 0) {
      const uint8_t first = temp[0];
      temp[0] = uint8_t(t.sbox[temp[1]] ^ t.rcon[i / 4 - 1]);
      temp[1] = t.sbox[temp[2]];
      temp[2] = t.sbox[temp[3]];
      temp[3] = t.sbox[first];
    }
    for (int k = 0; k < 4; k++) w[4 * i + k] = uint8_t(w[4 * (i - 4) + k] ^ temp[k]);
  }
}

// One block through the equivalent inverse cipher.
void decrypt_block(const uint8_t rk[11][16], const uint8_t in[16], uint8_t out[16]) {
  const AesTables& t = aes_tables;
  const uint32_t(*td)[256] = t.decrypt;
  // Starts from round key 10 because decryption walks the schedule backwards. rk[1] to rk[9] must
  // already be in InvMixColumns form, as AesDecryptor::aes_init leaves them.
  uint32_t s0 = load_le32(in) ^ load_le32(rk[10]);
  uint32_t s1 = load_le32(in + 4) ^ load_le32(rk[10] + 4);
  uint32_t s2 = load_le32(in + 8) ^ load_le32(rk[10] + 8);
  uint32_t s3 = load_le32(in + 12) ^ load_le32(rk[10] + 12);
  for (int r = 9; r >= 1; r--) {
    // InvShiftRows: row k of column c comes from column c - k.
    const uint32_t t0 = td[0][byte_of(s0, 0)] ^ td[1][byte_of(s3, 1)] ^ td[2][byte_of(s2, 2)] ^
                        td[3][byte_of(s1, 3)] ^ load_le32(rk[r]);
    const uint32_t t1 = td[0][byte_of(s1, 0)] ^ td[1][byte_of(s0, 1)] ^ td[2][byte_of(s3, 2)] ^
                        td[3][byte_of(s2, 3)] ^ load_le32(rk[r] + 4);
    const uint32_t t2 = td[0][byte_of(s2, 0)] ^ td[1][byte_of(s1, 1)] ^ td[2][byte_of(s0, 2)] ^
                        td[3][byte_of(s3, 3)] ^ load_le32(rk[r] + 8);
    const uint32_t t3 = td[0][byte_of(s3, 0)] ^ td[1][byte_of(s2, 1)] ^ td[2][byte_of(s1, 2)] ^
                        td[3][byte_of(s0, 3)] ^ load_le32(rk[r] + 12);
    // All four new columns are computed before any old one is replaced, since every t reads all
    // four s.
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  const uint8_t* is = t.inv_sbox;
  // The final round has no InvMixColumns, so it applies the inverse S-box bytes directly, with the
  // same column pattern as the loop.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t(is[byte_of(a, 0)]) | uint32_t(is[byte_of(b, 1)]) << 8 |
           uint32_t(is[byte_of(c, 2)]) << 16 | uint32_t(is[byte_of(d, 3)]) << 24;
  };
  // out is a separate buffer from in, so the CBC caller can still read the ciphertext block to
  // chain it.
  store_le32(out, last(s0, s3, s2, s1) ^ load_le32(rk[0]));
  store_le32(out + 4, last(s1, s0, s3, s2) ^ load_le32(rk[0] + 4));
  store_le32(out + 8, last(s2, s1, s0, s3) ^ load_le32(rk[0] + 8));
  store_le32(out + 12, last(s3, s2, s1, s0) ^ load_le32(rk[0] + 12));
}

// One block through the forward cipher, in place.
void encrypt_block(const uint8_t rk[11][16], uint8_t block[16]) {
  const AesTables& t = aes_tables;
  const uint32_t(*te)[256] = t.encrypt;
  // Rounds run forward from round key 0, on the schedule exactly as expand_key produced it.
  uint32_t s0 = load_le32(block) ^ load_le32(rk[0]);
  uint32_t s1 = load_le32(block + 4) ^ load_le32(rk[0] + 4);
  uint32_t s2 = load_le32(block + 8) ^ load_le32(rk[0] + 8);
  uint32_t s3 = load_le32(block + 12) ^ load_le32(rk[0] + 12);
  for (int r = 1; r <= 9; r++) {
    // ShiftRows: row k of column c comes from column c + k.
    const uint32_t t0 = te[0][byte_of(s0, 0)] ^ te[1][byte_of(s1, 1)] ^ te[2][byte_of(s2, 2)] ^
                        te[3][byte_of(s3, 3)] ^ load_le32(rk[r]);
    const uint32_t t1 = te[0][byte_of(s1, 0)] ^ te[1][byte_of(s2, 1)] ^ te[2][byte_of(s3, 2)] ^
                        te[3][byte_of(s0, 3)] ^ load_le32(rk[r] + 4);
    const uint32_t t2 = te[0][byte_of(s2, 0)] ^ te[1][byte_of(s3, 1)] ^ te[2][byte_of(s0, 2)] ^
                        te[3][byte_of(s1, 3)] ^ load_le32(rk[r] + 8);
    const uint32_t t3 = te[0][byte_of(s3, 0)] ^ te[1][byte_of(s0, 1)] ^ te[2][byte_of(s1, 2)] ^
                        te[3][byte_of(s2, 3)] ^ load_le32(rk[r] + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  const uint8_t* sb = t.sbox;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t(sb[byte_of(a, 0)]) | uint32_t(sb[byte_of(b, 1)]) << 8 |
           uint32_t(sb[byte_of(c, 2)]) << 16 | uint32_t(sb[byte_of(d, 3)]) << 24;
  };
  // The last round uses the same ShiftRows pattern. For example, column 1 takes rows 0 to 3 from
  // s1, s2, s3 and s0.
  store_le32(block, last(s0, s1, s2, s3) ^ load_le32(rk[10]));
  store_le32(block + 4, last(s1, s2, s3, s0) ^ load_le32(rk[10] + 4));
  store_le32(block + 8, last(s2, s3, s0, s1) ^ load_le32(rk[10] + 8));
  store_le32(block + 12, last(s3, s0, s1, s2) ^ load_le32(rk[10] + 12));
}

}  // namespace

// Reads the once-probed CPUID result, so calling it on every CBC call costs little.
bool aes_has_ni() { return cpu_features().aes; }

AesDecryptor::AesDecryptor() {
  // Builds the shared tables on first use, because expand_key and both round functions read them.
  // Later calls return at once.
  aes_make_tables();
  use_ni = aes_has_ni();
}

AesDecryptor::~AesDecryptor() {
  secure_wipe(round_keys, sizeof(round_keys));
  secure_wipe(chain, sizeof(chain));
}

void AesDecryptor::aes_init(const uint8_t key[16], const uint8_t iv[16]) {
  // The IV is only the first chain value. Each CBC call leaves chain at its last ciphertext block,
  // so consecutive calls continue one stream.
  std::memcpy(chain, iv, 16);
  expand_key(key, round_keys);
  const uint32_t(*tk)[256] = aes_tables.key_convert;
  // Applies InvMixColumns through the key_convert tables to keys 1 to 9 only. That is the form
  // both the table rounds and the inverse AES instructions add after their mixing step. Keys 0 and
  // 10 stay as expanded.
  for (int r = 1; r <= 9; r++) {
    for (int c = 0; c < 16; c += 4) {
      const uint8_t* col = &round_keys[r][c];
      store_le32(&round_keys[r][c],
                 tk[0][col[0]] ^ tk[1][col[1]] ^ tk[2][col[2]] ^ tk[3][col[3]]);
    }
  }
}

int AesDecryptor::aes_decrypt_cbc(uint8_t* buffer, int32_t n) {
  // A null buffer or n <= 0 returns 0 and leaves chain unchanged.
  if (buffer == nullptr || n <= 0) return 0;
  // Trailing bytes past a multiple of 16 are neither decrypted nor counted. For example, n = 40
  // gives 2 blocks, and the call returns 32.
  const size_t blocks = size_t(n) / 16;
  // Both checks must hold. Tests clear use_ni to force the table form, and aes_ni_decrypt_cbc may
  // only run when cpu_features().aes is set.
  if (use_ni && aes_has_ni()) {
    aes_ni_decrypt_cbc(round_keys, chain, buffer, blocks);
  } else {
    for (size_t b = 0; b < blocks; b++) {
      uint8_t* p = buffer + 16 * b;
      uint8_t plain[16];
      decrypt_block(round_keys, p, plain);
      for (int k = 0; k < 16; k++) {
        // The ciphertext becomes the next chain value before the plaintext overwrites it.
        const uint8_t c = p[k];
        p[k] = uint8_t(plain[k] ^ chain[k]);
        chain[k] = c;
      }
    }
  }
  return int(blocks * 16);
}

AesEncryptor::AesEncryptor() {
  aes_make_tables();
  use_ni = aes_has_ni();
}

AesEncryptor::~AesEncryptor() {
  secure_wipe(round_keys, sizeof(round_keys));
  secure_wipe(chain, sizeof(chain));
}

void AesEncryptor::aes_init(const uint8_t key[16], const uint8_t iv[16]) {
  std::memcpy(chain, iv, 16);
  // Unlike the decryptor, the encryptor keeps the expanded schedule unconverted, since the forward
  // rounds use it as is.
  expand_key(key, round_keys);
}

int AesEncryptor::aes_encrypt_cbc(uint8_t* buffer, int32_t n) {
  if (buffer == nullptr || n <= 0) return 0;
  const size_t blocks = size_t(n) / 16;
  if (use_ni && aes_has_ni()) {
    aes_ni_encrypt_cbc(round_keys, chain, buffer, blocks);
  } else {
    for (size_t b = 0; b < blocks; b++) {
      uint8_t* p = buffer + 16 * b;
      // This is the CBC step. The chain value is XORed into the plaintext, the block is encrypted
      // in place, and the resulting ciphertext becomes the next chain value.
      for (int k = 0; k < 16; k++) p[k] = uint8_t(p[k] ^ chain[k]);
      encrypt_block(round_keys, p);
      std::memcpy(chain, p, 16);
    }
  }
  return int(blocks * 16);
}

}  // namespace kiv
