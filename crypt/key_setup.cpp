// Key derivation from a password and an optional 8-byte salt, and the cache of the last four
// results. The cache recognises a password by a keyed hash with a per-process random key, so
// the passwords themselves do not stay in memory for the life of the process.
#include "crypt/key_setup.h"

#include <cstring>

#include "crypt/sha1.h"
#include "platform/encoding.h"
#include "platform/memory.h"
#include "platform/system.h"

namespace kiv {

namespace {

constexpr uint32_t kRounds = 0x40000;
constexpr uint32_t kIvStep = kRounds / 16;
constexpr int kMaxUnits = 127;
constexpr int kSlots = 4;

struct CacheSlot {
  bool used;
  uint8_t password_tag[20];
  bool has_salt;
  uint8_t salt[8];
  bool keep_input;
  uint8_t key[16];
  uint8_t iv[16];
};

CacheSlot cache[kSlots];
int next_slot = 0;
uint32_t derivations = 0;

uint8_t tag_key[64];
bool tag_key_ready = false;

void digest_bytes(const uint32_t words[5], uint8_t out[20]) {
  for (int k = 0; k < 5; k++) {
    for (int j = 0; j < 4; j++) out[4 * k + j] = uint8_t(words[k] >> (24 - 8 * j));
  }
}

// HMAC-SHA1 of the password under the process key: equal passwords give equal tags, and the
// tag says nothing about the password to someone who reads the memory without the key.
void password_tag(const char* password, uint8_t tag[20]) {
  if (!tag_key_ready) {
    // Without a random source the tag is still a correct cache key, only not a secret one.
    if (!random_bytes(tag_key, sizeof tag_key)) {
      for (size_t i = 0; i < sizeof tag_key; i++) tag_key[i] = uint8_t(tick_count() >> (i % 4 * 8));
    }
    tag_key_ready = true;
  }
  uint8_t pad[64];
  uint32_t words[5];
  uint8_t inner[20];
  Sha1 ctx;
  for (int i = 0; i < 64; i++) pad[i] = uint8_t(tag_key[i] ^ 0x36);
  sha1_init(ctx);
  sha1_update(ctx, static_cast<const uint8_t*>(pad), 64);
  sha1_update(ctx, reinterpret_cast<const uint8_t*>(password), uint32_t(std::strlen(password)));
  sha1_final(ctx, words, true);
  digest_bytes(words, inner);
  for (int i = 0; i < 64; i++) pad[i] = uint8_t(tag_key[i] ^ 0x5C);
  sha1_init(ctx);
  sha1_update(ctx, static_cast<const uint8_t*>(pad), 64);
  sha1_update(ctx, static_cast<const uint8_t*>(inner), 20);
  sha1_final(ctx, words, true);
  digest_bytes(words, tag);
  secure_wipe(pad, sizeof(pad));
  secure_wipe(inner, sizeof(inner));
  secure_wipe(words, sizeof(words));
}

// The password as UTF-16 through the ANSI code page, at most its first 127 units. Longer
// text is cut at a character boundary before conversion, so the converter never runs short
// of room whatever the code page.
int password_units(const char* password, char16_t wide[kMaxUnits + 1]) {
  char narrow[2 * kMaxUnits + 1];
  size_t used = 0;
  const char* p = password;
  for (int chars = 0; *p != 0 && chars < kMaxUnits; chars++) {
    const char* next = char_next(p);
    std::memcpy(narrow + used, p, size_t(next - p));
    used += size_t(next - p);
    p = next;
  }
  narrow[used] = 0;
  wide[0] = 0;
  ansi_to_wide(narrow, wide, kMaxUnits + 1);
  wide[kMaxUnits] = 0;
  secure_wipe(narrow, sizeof(narrow));
  int units = 0;
  while (units < kMaxUnits && wide[units] != 0) units++;
  return units;
}

void derive(const char* password, const uint8_t* salt, bool keep_input, uint8_t key[16],
            uint8_t iv[16]) {
  char16_t wide[kMaxUnits + 1];
  const int units = password_units(password, wide);
  // Hashed in place: with keep_input false the rounds may rewrite this buffer, and later
  // rounds must hash it as rewritten.
  uint8_t input[2 * kMaxUnits + 8];
  for (int u = 0; u < units; u++) {
    input[2 * u] = uint8_t(wide[u]);
    input[2 * u + 1] = uint8_t(wide[u] >> 8);
  }
  uint32_t size = uint32_t(2 * units);
  if (salt != nullptr) {
    std::memcpy(input + size, salt, 8);
    size += 8;
  }
  Sha1 ctx;
  sha1_init(ctx);
  uint8_t counter[3];
  uint32_t words[5];
  for (uint32_t i = 0; i < kRounds; i++) {
    sha1_update(ctx, input, size, keep_input);
    counter[0] = uint8_t(i);
    counter[1] = uint8_t(i >> 8);
    counter[2] = uint8_t(i >> 16);
    sha1_update(ctx, counter, 3, keep_input);
    if (i % kIvStep == 0) {
      Sha1 copy = ctx;
      sha1_final(copy, words, keep_input);
      iv[i / kIvStep] = uint8_t(words[4]);
    }
  }
  sha1_final(ctx, words, keep_input);
  // Low byte first, unlike the byte order of a SHA-1 digest.
  for (int k = 0; k < 4; k++) {
    for (int j = 0; j < 4; j++) key[4 * k + j] = uint8_t(words[k] >> (8 * j));
  }
  secure_wipe(wide, sizeof(wide));
  secure_wipe(input, sizeof(input));
  secure_wipe(words, sizeof(words));
}

void cached_key(const char* password, const uint8_t* salt, bool keep_input, uint8_t key[16],
                uint8_t iv[16]) {
  uint8_t tag[20];
  password_tag(password, tag);
  for (CacheSlot& slot : cache) {
    if (!slot.used || slot.keep_input != keep_input) continue;
    if (std::memcmp(slot.password_tag, tag, 20) != 0) continue;
    if (slot.has_salt != (salt != nullptr)) continue;
    if (salt != nullptr && std::memcmp(slot.salt, salt, 8) != 0) continue;
    std::memcpy(key, slot.key, 16);
    std::memcpy(iv, slot.iv, 16);
    secure_wipe(tag, sizeof(tag));
    return;
  }
  derivations++;
  derive(password, salt, keep_input, key, iv);
  CacheSlot& slot = cache[next_slot];
  slot.used = true;
  std::memcpy(slot.password_tag, tag, 20);
  slot.has_salt = salt != nullptr;
  if (salt != nullptr) {
    std::memcpy(slot.salt, salt, 8);
  } else {
    std::memset(slot.salt, 0, 8);
  }
  slot.keep_input = keep_input;
  std::memcpy(slot.key, key, 16);
  std::memcpy(slot.iv, iv, 16);
  next_slot = (next_slot + 1) % kSlots;
  secure_wipe(tag, sizeof(tag));
}

}  // namespace

void set_decrypt_key(AesDecryptor& decryptor, const char* password, const uint8_t* salt,
                     bool keep_input, bool skip) {
  if (skip || password == nullptr || password[0] == 0) return;
  uint8_t key[16];
  uint8_t iv[16];
  cached_key(password, salt, keep_input, key, iv);
  decryptor.aes_init(key, iv);
  secure_wipe(key, sizeof(key));
  secure_wipe(iv, sizeof(iv));
}

void derive_key(const char* password, const uint8_t* salt, bool keep_input, uint8_t key[16],
                uint8_t iv[16]) {
  cached_key(password != nullptr ? password : "", salt, keep_input, key, iv);
}

void derive_key_uncached(const char* password, const uint8_t* salt, bool keep_input,
                         uint8_t key[16], uint8_t iv[16]) {
  derive(password != nullptr ? password : "", salt, keep_input, key, iv);
}

void wipe_key_cache() {
  secure_wipe(cache, sizeof(cache));
  secure_wipe(tag_key, sizeof(tag_key));
  tag_key_ready = false;
  next_slot = 0;
}

uint32_t key_derivation_count() { return derivations; }

}  // namespace kiv
