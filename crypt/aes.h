// AES-128 in CBC mode: decryption for the reader (table form, or AES-NI when the CPU has it)
// and encryption for the writer. Both paths give identical output.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

class AesDecryptor {
 public:
  AesDecryptor();
  ~AesDecryptor();  // wipes the key schedule
  AesDecryptor(const AesDecryptor&) = default;
  AesDecryptor& operator=(const AesDecryptor&) = default;
  void aes_init(const uint8_t key[16], const uint8_t iv[16]);
  // Decrypts floor(n / 16) blocks in place; returns the bytes processed. n <= 0 does nothing.
  int aes_decrypt_cbc(uint8_t* buffer, int32_t n);

  alignas(16) uint8_t chain[16] = {};
  // Round key 10 is applied first, round key 0 last; keys 1 to 9 are in InvMixColumns form.
  alignas(16) uint8_t round_keys[11][16] = {};
  // AES-NI when the CPU has it; tests and benchmarks clear it to run the table form.
  bool use_ni = false;
};

class AesEncryptor {
 public:
  AesEncryptor();
  ~AesEncryptor();  // wipes the key schedule
  AesEncryptor(const AesEncryptor&) = default;
  AesEncryptor& operator=(const AesEncryptor&) = default;
  void aes_init(const uint8_t key[16], const uint8_t iv[16]);
  // Encrypts floor(n / 16) blocks in place; returns the bytes processed.
  int aes_encrypt_cbc(uint8_t* buffer, int32_t n);

  alignas(16) uint8_t chain[16] = {};
  alignas(16) uint8_t round_keys[11][16] = {};
  bool use_ni = false;
};

bool aes_has_ni();

}  // namespace kiv
