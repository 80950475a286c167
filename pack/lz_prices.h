// What the packer's parsers believe each way of coding costs, in 1/16 bits: the Huffman
// lengths of the symbols with the extra bits of each command counted in. The lazy parse
// takes them from the tables in force; the best level's parse also from the symbol counts of
// its previous pass. Both ask the same questions below, so a command costs the same to both.
#pragma once
#include <cstdint>

#include "unpack/lz_format.h"

namespace kiv {

struct LzPrices {
  static constexpr uint32_t kUnit = 16;  // one bit
  // A symbol without a code in the tables: dear, but not out of reach, since the next
  // tables may well give it one.
  static constexpr uint32_t kNoCode = 12 * kUnit;
  static constexpr uint32_t kMaxMatchLength = 258;   // coded length of the longest match
  static constexpr uint32_t kMaxRepeatLength = 257;  // longest repeated-distance match

  uint32_t main[lz29::kMainSymbols];
  uint32_t dist[lz29::kDistanceSlots];
  uint32_t low[lz29::kLowSymbols];
  uint32_t rep[lz29::kLengthSlots];
  uint32_t match_length[kMaxMatchLength + 1];    // by coded length: main symbol, extra bits
  uint32_t repeat_length[kMaxRepeatLength + 1];  // by length: length slot, extra bits
  // What a literal costs on average, for the lazy parse's gains; kept from the last block
  // with literals while tables last.
  uint32_t literal_average = 8 * kUnit;

  // From the lengths of a table set (kTableLengths of them); with none at all (no tables
  // yet), guesses for a first block, and the average literal back at a plain byte.
  void from_lengths(const uint8_t* lengths);
  // From symbol counts of a parse (each array as long as its alphabet; they are changed):
  // every symbol counts at least once.
  void from_counts(uint32_t* main_counts, uint32_t* dist_counts, uint32_t* low_counts,
                   uint32_t* rep_counts);

  uint32_t literal(uint32_t byte) const { return main[byte]; }
  uint32_t repeat_last() const { return main[lz29::kRepeatLast]; }
  // Old distance k again, length 2..kMaxRepeatLength.
  uint32_t repeat_match(uint32_t k, uint32_t length) const {
    return main[lz29::kRepeatDistance + k] + repeat_length[length];
  }
  // Length 2 at distance 1..256.
  uint32_t short_match(uint32_t distance) const {
    uint32_t k = lz29::short_slot(distance - 1);
    return main[lz29::kShortMatch + k] + lz29::kShortBits[k] * kUnit;
  }
  // The distance part of a match: slot, extra bits and low bits.
  uint32_t match_distance(uint32_t distance) const {
    uint32_t v = distance - 1;
    uint32_t s = lz29::distance_slot(v);
    uint32_t b = lz29::kDistance.bits[s];
    if (s < lz29::kFirstLowSlot) return dist[s] + b * kUnit;
    return dist[s] + (b - lz29::kLowBits) * kUnit + low[lz29::low_bits(v, s)];
  }
  // A match of a new distance, by its coded length (3..kMaxMatchLength: the length less the
  // distance's bonus).
  uint32_t match(uint32_t coded_length, uint32_t distance) const {
    return match_length[coded_length] + match_distance(distance);
  }

 private:
  void derive();
};

}  // namespace kiv
