// Canonical Huffman decoding table built from 4-bit code lengths: limits per length for the
// general case and a direct lookup on the first kFastBits bits for the short codes.
#pragma once
#include <cstdint>

#include "unpack/bit_reader.h"

namespace kiv {

class HuffTable {
 public:
  static constexpr uint32_t kMaxSymbols = 299;
  static constexpr int kFastBits = 10;

  // Only the low 4 bits of each length count; n is capped at kMaxSymbols.
  void build(const uint8_t* lengths, uint32_t n);

  // Decodes from a 16-bit peek (its lowest bit is ignored, as the format requires); returns
  // the symbol and sets *length to the number of bits it takes.
  uint32_t decode_peek(uint32_t peek, uint32_t* length) const {
    uint32_t e = fast[peek >> (16 - kFastBits)];
    if (e) {
      *length = e & 15;
      return e >> 4;
    }
    return decode_long(peek & 0xFFFE, length);
  }
  uint32_t decode(BitReader& reader) const {
    uint32_t len;
    uint32_t s = decode_peek(reader.peek16(), &len);
    reader.skip_bits(static_cast<int32_t>(len));
    return s;
  }

  uint32_t symbol_count = 0;
  uint32_t limit[16] = {};
  uint32_t first_index[16] = {};
  uint16_t symbols[kMaxSymbols] = {};
  // symbol << 4 | length for every prefix whose code is at most kFastBits long; 0 otherwise.
  uint16_t fast[1u << kFastBits] = {};

 private:
  uint32_t decode_long(uint32_t b, uint32_t* length) const;
};

}  // namespace kiv
