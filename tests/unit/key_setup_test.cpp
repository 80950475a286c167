// Key setup: derivations checked against a plain re-implementation of the scheme (its own
// SHA-1, written from the description of the in-place mode), the keep_input split at 29
// characters with a salt, the four-slot cache and its eviction order, and the empty password.
#include "crypt/key_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypt/sha1.h"
#include "platform/encoding.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

// --- Reference: SHA-1 as the scheme describes it, one step at a time ---

uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// Schedule words are kept in the block as little-endian bytes, so these two helpers read and write
// them the same way on any host.
uint32_t get_le(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void put_le(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = uint8_t(v >> (8 * k));
}

// Holds the five chaining words at their SHA-1 starting values, the message length so far in bits,
// and the bytes of a partial block.
struct RefSha1 {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint64_t bits = 0;
  uint8_t buf[64] = {};
};

// Works on the block where it lies: big-endian words are turned into native ones in place,
// and each schedule word replaces the one sixteen places back.
void ref_transform(uint32_t h[5], uint8_t* block, bool keep_input) {
  // With keep_input the rounds run on a copy. Without it, the caller's bytes are overwritten with
  // schedule words, which matters only when ref_update hashes a block straight out of its data.
  uint8_t work[64];
  if (keep_input) {
    std::memcpy(work, block, 64);
    block = work;
  }
  // All four bytes are read before put_le writes them, so each big-endian word can be rewritten as
  // little-endian in the same place.
  for (int t = 0; t < 16; t++) {
    const uint8_t* p = block + 4 * t;
    put_le(block + 4 * t, uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // Slot t % 16 holds W[t-16] until it is replaced by W[t]. Slots (t-3), (t-8) and (t-14) mod 16
  // then hold W[t-3], W[t-8] and W[t-14].
  for (int t = 0; t < 80; t++) {
    if (t >= 16) {
      const uint32_t x = get_le(block + 4 * ((t - 3) % 16)) ^ get_le(block + 4 * ((t - 8) % 16)) ^
                         get_le(block + 4 * ((t - 14) % 16)) ^ get_le(block + 4 * (t % 16));
      put_le(block + 4 * (t % 16), rol(x, 1));
    }
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t temp = rol(a, 5) + f + e + k + get_le(block + 4 * (t % 16));
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = temp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// j is the number of bytes already buffered. Example: with j = 62 and n = 66, two bytes complete
// buf, data[2..65] is hashed in place because 2 + 63 < 66, and nothing is left to buffer.
void ref_update(RefSha1& s, uint8_t* data, uint32_t n, bool keep_input) {
  uint32_t j = uint32_t(s.bits / 8 % 64);
  s.bits += uint64_t(n) * 8;
  uint32_t i = 0;
  if (j + n >= 64) {
    std::memcpy(s.buf + j, data, 64 - j);
    ref_transform(s.h, s.buf, keep_input);
    for (i = 64 - j; i + 63 < n; i += 64) ref_transform(s.h, data + i, keep_input);
    j = 0;
  }
  std::memcpy(s.buf + j, data + i, n - i);
}

// The big-endian bit count is captured before padding. The 0x80 byte and the zeros are then fed
// one byte at a time until the length is 448 mod 512, so the count completes the last block.
void ref_final(RefSha1& s, uint32_t out[5], bool keep_input) {
  uint8_t count[8];
  for (int k = 0; k < 8; k++) count[k] = uint8_t(s.bits >> (56 - 8 * k));
  uint8_t pad = 0x80;
  ref_update(s, &pad, 1, keep_input);
  pad = 0;
  while (s.bits % 512 != 448) ref_update(s, &pad, 1, keep_input);
  ref_update(s, count, 8, keep_input);
  std::memcpy(out, s.h, 20);
}

struct KeyIv {
  Bytes key, iv;
};

// The password becomes at most 127 UTF-16 units, each stored low byte first, with the 8-byte salt
// appended when one is given.
KeyIv ref_derive(const std::string& password, const uint8_t* salt, bool keep_input) {
  char16_t wide[128];
  ansi_to_wide(password.c_str(), wide, 128);
  wide[127] = 0;
  Bytes input;
  for (int u = 0; wide[u]; u++) {
    input.push_back(uint8_t(wide[u]));
    input.push_back(uint8_t(wide[u] >> 8));
  }
  if (salt) input.insert(input.end(), salt, salt + 8);
  RefSha1 s;
  KeyIv r{Bytes(16), Bytes(16)};
  // Each of the 0x40000 rounds hashes the whole input again, followed by the round number as three
  // little-endian bytes.
  for (uint32_t i = 0; i < 0x40000; i++) {
    ref_update(s, input.data(), uint32_t(input.size()), keep_input);
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    ref_update(s, counter, 3, keep_input);
    // At rounds 0, 16384, …, 245760 (sixteen rounds), a copy is finalized so the running state
    // stays untouched. The low byte of its fifth word becomes IV byte i / 16384.
    if (i % 16384 == 0) {
      RefSha1 copy = s;
      uint32_t w[5];
      ref_final(copy, w, keep_input);
      r.iv[i / 16384] = uint8_t(w[4]);
    }
  }
  uint32_t w[5];
  ref_final(s, w, keep_input);
  // ref_final copied the words in host order; key byte k is byte k % 4 of word k / 4, taken low
  // byte first.
  for (int k = 0; k < 16; k++) r.key[k] = uint8_t(w[k / 4] >> (8 * (k % 4)));
  return r;
}

// --- The tests ---

const uint8_t kSalt[8] = {0x5A, 0x01, 0xFE, 0x80, 0x00, 0x7F, 0x33, 0xC4};

// Repeats the nine-character alphabet up to the requested length.
std::string password_of(size_t chars) {
  // Includes a character above 0x7F, whose UTF-16 form has a non-zero high byte.
  const std::string alphabet = "Pa$\x80w0rd-";
  std::string s;
  for (size_t i = 0; i < chars; i++) s += alphabet[i % alphabet.size()];
  return s;
}

// Runs the library's derive_key into fresh 16-byte key and IV buffers for comparison with
// ref_derive.
KeyIv ours(const std::string& password, const uint8_t* salt, bool keep_input) {
  KeyIv r{Bytes(16), Bytes(16)};
  derive_key(password.c_str(), salt, keep_input, r.key.data(), r.iv.data());
  return r;
}

TEST(KeySetup, DerivationMatchesPlainReimplementation) {
  struct Case {
    size_t chars;
    bool salted;
    bool flags_differ;  // only inputs that reach a whole block hashed in place
  };
  // 28 characters plus salt is 56 + 8 = 64 bytes, which never leaves a whole block inside the
  // data. 29 characters plus salt is 66 bytes, so whenever 62 or 63 bytes are buffered, a full
  // block is hashed in place. 127 characters is 254 bytes even without a salt.
  const Case cases[] = {
      {1, false, false},  {1, true, false},   {28, false, false}, {28, true, false},
      {29, false, false}, {29, true, true},   {127, false, true}, {127, true, true},
  };
  wipe_key_cache();
  for (const Case& c : cases) {
    const std::string pw = password_of(c.chars);
    const uint8_t* salt = c.salted ? kSalt : nullptr;
    SCOPED_TRACE(testing::Message() << c.chars << " chars, salt " << c.salted);
    KeyIv got[2];
    for (bool keep : {false, true}) {
      got[keep] = ours(pw, salt, keep);
      const KeyIv want = ref_derive(pw, salt, keep);
      EXPECT_EQ(got[keep].key, want.key) << "keep_input " << keep;
      EXPECT_EQ(got[keep].iv, want.iv) << "keep_input " << keep;
    }
    // got is indexed by the bool, so got[0] is keep_input false and got[1] is true.
    EXPECT_EQ(got[0].key != got[1].key, c.flags_differ);
  }
}

TEST(KeySetup, DecryptorGetsKeyAndIv) {
  wipe_key_cache();
  const KeyIv want = ours("secret", kSalt, true);
  AesDecryptor d;
  set_decrypt_key(d, "secret", kSalt, true, false);
  EXPECT_EQ(Bytes(d.chain, d.chain + 16), want.iv);
  EXPECT_EQ(Bytes(d.round_keys[0], d.round_keys[0] + 16), want.key);  // round key 0 is the key
}

TEST(KeySetup, EmptyPasswordOrSkipLeavesDecryptorAlone) {
  AesDecryptor d;
  // Known key and IV bytes make any later change to chain or round_keys detectable.
  const uint8_t key[16] = {1, 2, 3}, iv[16] = {4, 5, 6};
  d.aes_init(key, iv);
  const AesDecryptor before = d;
  // The derivation counter shows whether a call derived at all, separately from whether it changed
  // the decryptor.
  const uint32_t runs = key_derivation_count();
  set_decrypt_key(d, "", kSalt, true, false);
  set_decrypt_key(d, nullptr, kSalt, true, false);
  set_decrypt_key(d, "secret", kSalt, true, true);
  EXPECT_EQ(std::memcmp(&before.chain, &d.chain, 16), 0);
  EXPECT_EQ(std::memcmp(&before.round_keys, &d.round_keys, sizeof(d.round_keys)), 0);
  EXPECT_EQ(key_derivation_count(), runs);
}

TEST(KeySetup, CacheDerivesOnceAndEvictsTheOldest) {
  wipe_key_cache();
  const uint8_t salt2[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  AesDecryptor d;
  uint32_t runs = key_derivation_count();
  // Reports whether this call raised key_derivation_count since the previous check, then records
  // the new count.
  auto derived = [&](const char* pw, const uint8_t* salt, bool keep) {
    set_decrypt_key(d, pw, salt, keep, false);
    const uint32_t now = key_derivation_count();
    const bool did = now != runs;
    runs = now;
    return did;
  };
  EXPECT_TRUE(derived("alpha", kSalt, true));
  EXPECT_FALSE(derived("alpha", kSalt, true)) << "same password and salt: one derivation";
  EXPECT_TRUE(derived("alpha", nullptr, true)) << "no salt is another combination";
  EXPECT_TRUE(derived("alpha", kSalt, false)) << "the other flag is another combination";
  EXPECT_TRUE(derived("alpha", salt2, true));
  // Slots: alpha/salt/true, alpha/none/true, alpha/salt/false, alpha/salt2/true. A hit does
  // not reorder them, so the fifth combination still replaces the first.
  EXPECT_FALSE(derived("alpha", kSalt, true));
  EXPECT_FALSE(derived("alpha", nullptr, true));
  // This is the fifth distinct combination in a four-slot cache, so it replaces alpha/salt/true
  // even though that slot was just hit.
  EXPECT_TRUE(derived("Alpha", kSalt, true)) << "case matters";
  EXPECT_FALSE(derived("alpha", nullptr, true));
  EXPECT_TRUE(derived("alpha", kSalt, true)) << "the first combination was evicted";

  // These come from derive_key directly and give the values that cached results are checked
  // against below.
  const KeyIv salted = ours("alpha", kSalt, true);
  const KeyIv unsalted = ours("alpha", nullptr, true);
  EXPECT_NE(salted.key, unsalted.key);
  EXPECT_NE(salted.iv, unsalted.iv);

  wipe_key_cache();
  EXPECT_TRUE(derived("alpha", kSalt, true)) << "nothing survives a wipe";
  AesDecryptor again;
  set_decrypt_key(again, "alpha", kSalt, true, false);
  EXPECT_EQ(Bytes(again.chain, again.chain + 16), salted.iv) << "a cached result is the same";
}

}  // namespace
}  // namespace kiv
