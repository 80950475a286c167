// Prices from table lengths and from symbol counts.
#include "pack/lz_prices.h"

#include "pack/huff_builder.h"

namespace kiv {

using namespace lz29;

namespace {

// Prices are in 1/16 bits: a code length of 5 costs 80. A length of 0 means no code, and costs
// kNoCode.
void prices_of(const uint8_t* lengths, int n, uint32_t* out) {
  for (int i = 0; i < n; i++) out[i] = lengths[i] ? lengths[i] * LzPrices::kUnit : LzPrices::kNoCode;
}

// A symbol the last path did not use is dear but not out of reach.
void prices_of_counts(uint32_t* freq, int n, uint32_t* out) {
  uint8_t lengths[kMainSymbols];
  // Doubling and adding one gives unused symbols a code while keeping the order of used ones;
  // counts 0 and 3 become 1 and 7.
  for (int i = 0; i < n; i++) freq[i] = 2 * freq[i] + 1;
  build_code_lengths(freq, n, kMaxCodeLength, lengths);
  prices_of(lengths, n, out);
}

}  // namespace

void LzPrices::from_lengths(const uint8_t* lengths) {
  bool have = false;
  // All lengths being zero means no tables yet, so fixed guesses stand in.
  for (int i = 0; i < kTableLengths; i++) have |= lengths[i] != 0;
  if (!have) {
    for (auto& x : main) x = 8 * kUnit;
    for (auto& x : dist) x = 5 * kUnit;
    for (auto& x : low) x = 4 * kUnit;
    for (auto& x : rep) x = 3 * kUnit;
    literal_average = 8 * kUnit;
  } else {
    // The lengths array is laid out as main, then distance, then low, then repeat, back to back.
    prices_of(lengths, kMainSymbols, main);
    prices_of(lengths + kMainSymbols, kDistanceSlots, dist);
    prices_of(lengths + kMainSymbols + kDistanceSlots, kLowSymbols, low);
    prices_of(lengths + kMainSymbols + kDistanceSlots + kLowSymbols, kLengthSlots, rep);
  }
  derive();
}

void LzPrices::from_counts(uint32_t* main_counts, uint32_t* dist_counts, uint32_t* low_counts,
                           uint32_t* rep_counts) {
  prices_of_counts(main_counts, kMainSymbols, main);
  prices_of_counts(dist_counts, kDistanceSlots, dist);
  prices_of_counts(low_counts, kLowSymbols, low);
  prices_of_counts(rep_counts, kLengthSlots, rep);
  derive();
}

void LzPrices::derive() {
  for (uint32_t c = 3; c <= kMaxMatchLength; c++) {
    uint32_t j = length_slot(c - 3);
    // A match's price is its main symbol's length slot, starting from coded length 3, plus that
    // slot's extra bits.
    match_length[c] = main[kMatch + j] + kLengthBits[j] * kUnit;
  }
  for (uint32_t len = 2; len <= kMaxRepeatLength; len++) {
    // Repeated-distance lengths start at 2, so slot 0 covers length 2.
    uint32_t j = length_slot(len - 2);
    repeat_length[len] = rep[j] + kLengthBits[j] * kUnit;
  }
}

}  // namespace kiv
