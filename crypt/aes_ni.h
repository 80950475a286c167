// AES-128 CBC over whole blocks with the AES instructions, on the round keys the portable
// code expands (the decryption keys are already in the form the inverse instructions want).
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// Only to be called when cpu_features().aes holds.
void aes_ni_decrypt_cbc(const uint8_t round_keys[11][16], uint8_t chain[16], uint8_t* data,
                        size_t blocks);
void aes_ni_encrypt_cbc(const uint8_t round_keys[11][16], uint8_t chain[16], uint8_t* data,
                        size_t blocks);

}  // namespace kiv
