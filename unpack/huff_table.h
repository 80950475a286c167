// Canonical Huffman decoding table built from 4-bit code lengths: limits per length as the
// format defines decoding, and a two-level lookup built from them. The first level is indexed
// by the first table_bits bits; a prefix of longer codes points to a second-level table with
// just enough bits for the longest code under it. Each entry carries its code length and a
// payload chosen by the owner (by default the symbol), so a decoder gets in one load what its
// next step needs.
#pragma once
#include <cstdint>

#include "unpack/bit_reader.h"

namespace kiv {

class HuffTable {
 public:
  static constexpr uint32_t kMaxSymbols = 299;
  static constexpr int kMaxTableBits = 10;
  // Second-level entries of one table. Real code sets need a few hundred; damaged lengths
  // (far from a complete code) can ask for up to 2^15, and the prefixes beyond this room fall
  // back to a search of the limits, which gives the same results.
  static constexpr uint32_t kSubEntries = 2048;
  // Entry: the payload plus the code length. A payload's bits 0..5 may hold a count of bits
  // that follow the code (at most 48): bits 0..5 of the entry then give the bits to consume,
  // the code and those that follow it together; with payloads whose low bits are clear (the
  // default), bits 0..3 are the code length. A first-level entry whose bits 0..5 are clear
  // leads to a second-level table: bits 6..9 its index width, bits 10..31 its offset in
  // entries; 0 alone means "search the limits".
  static constexpr uint32_t kLengthMask = 15;
  static constexpr uint32_t kConsumeMask = 63;

  // payload[symbol] for every symbol of the alphabet, or null for symbol << 16.
  explicit HuffTable(int table_bits = kMaxTableBits, const uint32_t* payload = nullptr)
      : table_bits_(table_bits), payload_(payload) {}

  // Only the low 4 bits of each length count; n is capped at kMaxSymbols.
  void build(const uint8_t* lengths, uint32_t n);
  // The payloads of the next builds (null: symbol << 16).
  void set_payload(const uint32_t* payload) { payload_ = payload; }

  // The entry for a 16-bit peek (its lowest bit is ignored, as the format requires). kBits
  // must be the table's table_bits; the owner's hot loop passes it as a constant.
  template <int kBits>
  uint32_t lookup(uint32_t peek) const {
    uint32_t e = entries[peek >> (16 - kBits)];
    if (__builtin_expect((e & kConsumeMask) != 0, 1)) return e;
    return lookup_long(e, peek);
  }
  // The same from a left-aligned bit buffer of 32 or 64 bits.
  template <int kBits, typename Word>
  uint32_t lookup_bits(Word bits) const {
    return resolve(first_level<kBits>(bits), bits);
  }
  // lookup_bits in two halves: the first-level entry, and the entry it leads to for the
  // same bits (itself unless it points to the second level).
  template <int kBits, typename Word>
  uint32_t first_level(Word bits) const {
    return entries[bits >> (sizeof(Word) * 8 - kBits)];
  }
  template <typename Word>
  uint32_t resolve(uint32_t e, Word bits) const {
    if (__builtin_expect((e & kConsumeMask) != 0, 1)) return e;
    return lookup_long(e, static_cast<uint32_t>(bits >> (sizeof(Word) * 8 - 16)));
  }
  uint32_t lookup(uint32_t peek) const {
    uint32_t e = entries[peek >> (16 - table_bits_)];
    return (e & kConsumeMask) ? e : lookup_long(e, peek);
  }
  uint32_t payload_of(uint32_t symbol) const { return payload_ ? payload_[symbol] : symbol << 16; }

  // For a table whose payloads have their low bits clear (the default): the symbol, and
  // *length its code length.
  uint32_t decode_peek(uint32_t peek, uint32_t* length) const {
    uint32_t e = lookup(peek);
    *length = e & kLengthMask;
    return e >> 16;
  }
  uint32_t decode(BitReader& reader) const {
    uint32_t len;
    uint32_t s = decode_peek(reader.peek16(), &len);
    reader.skip_bits(static_cast<int32_t>(len));
    return s;
  }
  int table_bits() const { return table_bits_; }

  uint32_t symbol_count = 0;
  uint32_t limit[16] = {};
  uint32_t first_index[16] = {};
  uint16_t symbols[kMaxSymbols] = {};
  uint32_t entries[(1u << kMaxTableBits) + kSubEntries] = {};

 private:
  uint32_t lookup_long(uint32_t e, uint32_t peek) const;
  // The format's decoding by the limits: the entry for a peek whose code is longer than
  // table_bits_ (all 16 bits count but the lowest).
  uint32_t search(uint32_t b, uint32_t first_length) const;

  int table_bits_;
  const uint32_t* payload_;
};

}  // namespace kiv
