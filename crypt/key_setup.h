// Key and IV from password and salt: 262,144 rounds of SHA-1, with a 4-slot cache of recent
// derivations so that the many entries of one archive cost one derivation.
#pragma once
#include <cstdint>

#include "crypt/aes.h"

namespace kiv {

// Empty password or skip: the decryptor is left as it was.
void set_decrypt_key(AesDecryptor& decryptor, const char* password, const uint8_t* salt,
                     bool keep_input, bool skip);
// The same derivation for the writer (through the same cache).
void derive_key(const char* password, const uint8_t* salt, bool keep_input, uint8_t key[16],
                uint8_t iv[16]);
// The derivation alone, touching neither the cache nor the count: for a thread other than the
// one the cache serves (kivx decodes ahead on threads of its own).
void derive_key_uncached(const char* password, const uint8_t* salt, bool keep_input,
                         uint8_t key[16], uint8_t iv[16]);
// Wipes the cache (called when the process ends).
void wipe_key_cache();
// Derivations run so far (cache misses), for tests.
uint32_t key_derivation_count();

}  // namespace kiv
