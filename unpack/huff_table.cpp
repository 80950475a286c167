// Building the canonical tables. Nothing checks that the lengths form a complete prefix code:
// whatever arrives decodes to something, and positions outside the alphabet give symbol 0 or
// the cleared slots, exactly as the format defines. The lookup levels are filled from the
// limits, so they give what the format's search would for every bit pattern.
#include "unpack/huff_table.h"

#include <cstring>

namespace kiv {

void HuffTable::build(const uint8_t* lengths, uint32_t n) {
  if (n > kMaxSymbols) n = kMaxSymbols;
  // Four histograms, so that runs of equal lengths do not wait on one counter in memory.
  uint32_t partial[4][16] = {};
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    partial[0][lengths[i] & 15]++;
    partial[1][lengths[i + 1] & 15]++;
    partial[2][lengths[i + 2] & 15]++;
    partial[3][lengths[i + 3] & 15]++;
  }
  for (; i < n; i++) partial[0][lengths[i] & 15]++;
  uint32_t count[16];
  for (int len = 0; len < 16; len++)
    count[len] = partial[0][len] + partial[1][len] + partial[2][len] + partial[3][len];
  count[0] = 0;

  std::memset(symbols, 0, n * sizeof(symbols[0]));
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
  for (i = 0; i < n; i++) {
    uint32_t len = lengths[i] & 15;
    if (len) symbols[next[len]++] = static_cast<uint16_t>(i);
  }
  symbol_count = n;

  // First level. The codes of length L <= B take the prefixes from limit[L - 1] up to
  // limit[L], scaled to B bits; each such limit is a multiple of 2^(16 - L) (or capped above
  // every pattern), so every code owns a run of 2^(B - L) whole entries.
  const uint32_t B = static_cast<uint32_t>(table_bits_);
  const uint32_t step_shift = 16 - B;
  const uint32_t prefixes = 1u << B;
  auto scaled = [&](uint32_t lim) {  // first prefix at or above lim
    return (lim + (1u << step_shift) - 1) >> step_shift;
  };
  uint32_t p = 0;
  for (uint32_t len = 1; len <= B; len++) {
    uint32_t end = scaled(limit[len]);
    if (end > prefixes) end = prefixes;
    if (p >= end) continue;
    const uint32_t run = 1u << (B - len);
    uint32_t k = first_index[len];
    for (; p < end; p += run, k++) {
      uint32_t sym = symbols[k < symbol_count ? k : 0];
      uint32_t e = payload_of(sym) + len;
      uint32_t* out = entries + p;
      for (uint32_t i = 0; i < run; i++) out[i] = e;
    }
    p = end;
  }

  // Second level: for each prefix of longer codes, a table indexed by the bits up to the
  // longest code under the prefix, filled by the limits entry by entry.
  // Patterns at or above limit[14] belong to no code (they decode as length 15 by the
  // format's rule, only in damaged data): they are left to the search.
  uint32_t used = prefixes;
  for (; p < prefixes; p++) {
    const uint32_t b0 = p << step_shift;
    if (b0 >= limit[14]) {
      for (; p < prefixes; p++) entries[p] = 0;
      break;
    }
    const uint32_t b_last = b0 + (1u << step_shift) - 2;  // the lowest bit never counts
    uint32_t longest = B + 1;
    while (longest < 15 && b_last >= limit[longest]) longest++;
    const uint32_t width = longest - B;
    if (used + (1u << width) > (1u << kMaxTableBits) + kSubEntries) {
      entries[p] = 0;
      continue;
    }
    entries[p] = used << 10 | width << 6;
    uint32_t len = B + 1;
    for (uint32_t q = 0; q < (1u << width); q++) {
      uint32_t b = b0 | q << (16 - longest);
      while (len < 15 && b >= limit[len]) len++;
      uint32_t k = ((b - limit[len - 1]) >> (16 - len)) + first_index[len];
      if (k >= symbol_count) k = 0;
      entries[used + q] = payload_of(symbols[k]) + len;
    }
    used += 1u << width;
  }
}

uint32_t HuffTable::search(uint32_t b, uint32_t len) const {
  while (len < 15 && b >= limit[len]) len++;
  uint32_t k = ((b - limit[len - 1]) >> (16 - len)) + first_index[len];
  if (k >= symbol_count) k = 0;
  return payload_of(symbols[k]) + len;
}

uint32_t HuffTable::lookup_long(uint32_t e, uint32_t peek) const {
  const uint32_t b = peek & 0xFFFE;
  if (e == 0) return search(b, static_cast<uint32_t>(table_bits_) + 1);
  const uint32_t width = (e >> 6) & 15;
  const uint32_t q = (b >> (16 - table_bits_ - width)) & ((1u << width) - 1);
  return entries[(e >> 10) + q];
}

}  // namespace kiv
