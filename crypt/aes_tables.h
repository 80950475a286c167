// Process-wide AES tables, generated once at run time from GF(2^8) arithmetic and shared by
// every decryptor and encryptor.
#pragma once
#include <cstdint>

namespace kiv {

struct AesTables {
  uint8_t sbox[256];
  uint8_t inv_sbox[256];
  uint8_t rcon[30];
  uint32_t decrypt[4][256];      // inverse round: InvMixColumns of the inverse S-box output
  uint32_t key_convert[4][256];  // InvMixColumns of a plain byte, for decryption round keys
  uint32_t encrypt[4][256];      // forward round: MixColumns of the S-box output
};

extern AesTables aes_tables;

// Builds the tables unless already built (sbox[0] is 0x63 once they are).
void aes_make_tables();

}  // namespace kiv
