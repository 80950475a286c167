// Building the canonical tables. Nothing checks that the lengths form a complete prefix code:
// whatever arrives decodes to something, and positions outside the alphabet give symbol 0 or
// the cleared slots, exactly as the format defines.
#include "unpack/huff_table.h"

#include <cstring>

namespace kiv {

void HuffTable::build(const uint8_t* lengths, uint32_t n) {
  if (n > kMaxSymbols) n = kMaxSymbols;
  uint32_t count[16] = {};
  for (uint32_t i = 0; i < n; i++) count[lengths[i] & 15]++;
  count[0] = 0;

  std::memset(symbols, 0, sizeof(symbols));
  limit[0] = 0;
  first_index[0] = 0;
  uint32_t next[16];
  next[0] = 0;
  uint32_t code = 0;
  for (int len = 1; len < 16; len++) {
    code = (code + count[len]) * 2;
    uint32_t lim = code << (15 - len);
    limit[len] = lim > 0xFFFF ? 0xFFFF : lim;
    first_index[len] = first_index[len - 1] + count[len - 1];
    next[len] = first_index[len];
  }
  for (uint32_t i = 0; i < n; i++) {
    uint32_t len = lengths[i] & 15;
    if (len) symbols[next[len]++] = static_cast<uint16_t>(i);
  }
  symbol_count = n;

  // Every limit up to kFastBits is a multiple of 2^(16 - kFastBits) or capped above any
  // prefix, so the first kFastBits bits alone decide such codes. Limits never decrease, so
  // one sweep over the prefixes finds each prefix's length.
  uint32_t len = 1;
  for (uint32_t p = 0; p < (1u << kFastBits); p++) {
    uint32_t b = p << (16 - kFastBits);
    while (len <= static_cast<uint32_t>(kFastBits) && b >= limit[len]) len++;
    if (len > static_cast<uint32_t>(kFastBits)) {
      for (; p < (1u << kFastBits); p++) fast[p] = 0;
      break;
    }
    uint32_t k = ((b - limit[len - 1]) >> (16 - len)) + first_index[len];
    if (k >= symbol_count) k = 0;
    fast[p] = static_cast<uint16_t>(symbols[k] << 4 | len);
  }
}

uint32_t HuffTable::decode_long(uint32_t b, uint32_t* length) const {
  uint32_t len = kFastBits + 1;
  while (len < 15 && b >= limit[len]) len++;
  *length = len;
  uint32_t k = ((b - limit[len - 1]) >> (16 - len)) + first_index[len];
  if (k >= symbol_count) k = 0;
  return symbols[k];
}

}  // namespace kiv
