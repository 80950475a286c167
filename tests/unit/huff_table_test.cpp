// Bit reader numbers and canonical Huffman tables: the prefixed number patterns, the odd
// tables (empty, one symbol, capped limits), and the two lookup levels against the plain
// search.
#include <gtest/gtest.h>

#include <random>

#include "support/bit_writer.h"
#include "unpack/bit_reader.h"
#include "unpack/huff_table.h"

namespace kiv {
namespace {

void load_bits(BitReader& r, const test::BitWriter& w) {
  std::vector<uint8_t> bytes = w.finish(8);
  r.load(bytes.data(), bytes.size());
}

TEST(BitReaderTest, ReadNumberPatterns) {
  struct Case {
    std::vector<std::pair<uint32_t, int>> fields;
    uint32_t value;
    size_t consumed;
  };
  const Case cases[] = {
      {{{0b00, 2}, {0b1111, 4}}, 15, 6},
      {{{0b01, 2}, {0b0000, 4}, {0xFF, 8}}, 0xFFFFFFFFu, 14},
      {{{0b01, 2}, {0b0000, 4}, {0x00, 8}}, 0xFFFFFF00u, 14},
      {{{0b01, 2}, {0b0001, 4}, {0x00, 8}}, 16, 10},
      {{{0b01, 2}, {0xAB, 8}}, 0xAB, 10},
      {{{0b10, 2}, {0xBEEF, 16}}, 0xBEEF, 18},
      {{{0b11, 2}, {0x1234, 16}, {0x5678, 16}}, 0x12345678u, 34},
  };
  for (const Case& c : cases) {
    for (int lead = 0; lead < 8; lead++) {  // every starting bit offset
      test::BitWriter w;
      w.put(0x55, lead);
      for (auto [v, n] : c.fields) w.put(v, n);
      w.put(0x3FF, 10);  // trailing ones must not leak into the value
      BitReader r;
      load_bits(r, w);
      r.skip_bits(lead);
      EXPECT_EQ(r.read_number(), c.value) << "lead " << lead;
      EXPECT_EQ(r.byte_pos * 8 + static_cast<int32_t>(r.bit_pos),
                static_cast<int32_t>(lead + c.consumed));
    }
  }
}

TEST(BitReaderTest, PeekAtTheEndOfTheBufferStaysInside) {
  // Positions wrap into the buffer, and the zeroed slack behind it reads as zero bits: a
  // position however far off yields bits of the buffer, never of memory beyond it (the
  // sanitizer builds check the latter).
  BitReader r;
  std::vector<uint8_t> ones(BitReader::kBufferSize, 0xFF);
  r.load(ones.data(), ones.size());
  struct Case {
    int32_t pos;
    uint32_t peek;  // with bit_pos 7
  };
  const Case cases[] = {
      {BitReader::kBufferSize - 1, 0x8000},  // the last bit of the buffer, then slack
      {BitReader::kBufferSize - 3, 0xFFFF},  // 17 bits of buffer left
      {BitReader::kBufferSize + 5, 0xFFFF},  // wraps to byte 5
      {1 << 30, 0xFFFF},                     // wraps to byte 0
      {-3, 0xFFFF},                          // wraps to kBufferSize - 3
  };
  for (const Case& c : cases) {
    r.byte_pos = c.pos;
    r.bit_pos = 7;
    EXPECT_EQ(r.peek16(), c.peek) << "pos " << c.pos;
    r.byte_pos = c.pos;
    r.bit_pos = 7;
    (void)r.read_number();  // a field starting with 11 reads the most bits of any
  }
}

// The decode steps written out as the format states them, without the lookup table.
uint32_t reference_decode(const HuffTable& t, uint32_t peek, uint32_t* length) {
  uint32_t b = peek & 0xFFFE;
  uint32_t len = 15;
  for (uint32_t l = 1; l <= 14; l++) {
    if (b < t.limit[l]) {
      len = l;
      break;
    }
  }
  *length = len;
  uint32_t k = ((b - t.limit[len - 1]) >> (16 - len)) + t.first_index[len];
  if (k >= t.symbol_count) k = 0;
  return t.symbols[k];
}

TEST(HuffTableTest, AllZeroLengthsGiveSymbolZeroIn15Bits) {
  uint8_t lengths[60] = {};
  HuffTable t;
  t.build(lengths, 60);
  for (uint32_t peek : {0u, 0x1234u, 0x8000u, 0xFFFFu}) {
    uint32_t len;
    EXPECT_EQ(t.decode_peek(peek, &len), 0u);
    EXPECT_EQ(len, 15u);
  }
}

TEST(HuffTableTest, SingleSymbolOfLengthOne) {
  uint8_t lengths[5] = {0, 0, 0, 1, 0};
  HuffTable t;
  t.build(lengths, 5);
  for (int l = 1; l < 16; l++) EXPECT_EQ(t.limit[l], 32768u) << l;
  uint32_t len;
  EXPECT_EQ(t.decode_peek(0x7FFF, &len), 3u);
  EXPECT_EQ(len, 1u);
  // Bit 1 first: 15 bits, position 1 + ((b - 32768) >> 1).
  EXPECT_EQ(t.decode_peek(0x8000, &len), 0u);  // position 1: a cleared slot
  EXPECT_EQ(len, 15u);
  EXPECT_EQ(t.decode_peek(0x8006, &len), 0u);  // position 4
  EXPECT_EQ(t.decode_peek(0x8008, &len), 3u);  // position 5 is past the alphabet: slot 0
  EXPECT_EQ(t.decode_peek(0xFFFF, &len), 3u);
}

TEST(HuffTableTest, TwoSymbolsOfLengthOneResolveAtOneBit) {
  uint8_t lengths[3] = {0, 1, 1};
  HuffTable t;
  t.build(lengths, 3);
  EXPECT_EQ(t.limit[1], 0xFFFFu);
  uint32_t len;
  EXPECT_EQ(t.decode_peek(0x0000, &len), 1u);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(t.decode_peek(0xFFFF, &len), 2u);
  EXPECT_EQ(len, 1u);
}

TEST(HuffTableTest, CanonicalCodesUpTo15Bits) {
  // Symbol i has length i + 1 (the last two share 15): codes 0, 10, 110, ..., 1..10, 1..11.
  uint8_t lengths[16];
  for (int i = 0; i < 15; i++) lengths[i] = static_cast<uint8_t>(i + 1);
  lengths[15] = 15;
  HuffTable t;
  t.build(lengths, 16);
  for (uint32_t s = 0; s < 16; s++) {
    uint32_t n = s < 15 ? s + 1 : 15;
    uint32_t code = s < 15 ? ((1u << n) - 2) : 0x7FFF;
    test::BitWriter w;
    w.put(code, static_cast<int>(n));
    w.put(0, 7);
    w.put(1, 1);  // a marker bit after the code
    BitReader r;
    load_bits(r, w);
    EXPECT_EQ(t.decode(r), s);
    EXPECT_EQ(r.byte_pos * 8 + static_cast<int32_t>(r.bit_pos), static_cast<int32_t>(n));
  }
}

TEST(HuffTableTest, LookupAgreesWithThePlainSearchOnRandomLengths) {
  std::mt19937 rng(29);
  for (int round = 0; round < 200; round++) {
    uint32_t n = 1 + rng() % HuffTable::kMaxSymbols;
    std::vector<uint8_t> lengths(n);
    int style = round % 4;
    for (auto& l : lengths) {
      uint32_t r = rng();
      // Sparse, dense, long-code and over-subscribed sets.
      l = style == 0 ? (r % 4 == 0 ? 1 + r % 15 : 0)
          : style == 1 ? 7 + r % 3
          : style == 2 ? 11 + r % 5
                       : r % 16;
      l |= static_cast<uint8_t>((rng() % 16) << 4);  // high bits must be ignored
    }
    // First lookup levels of every width the decoder uses, each with its second level.
    const int widths[] = {HuffTable::kMaxTableBits, 8, 7};
    HuffTable t(widths[round % 3]);
    t.build(lengths.data(), n);
    for (uint32_t peek = 0; peek < 0x10000; peek += 1 + (round & 3)) {
      uint32_t l1, l2;
      uint32_t s1 = t.decode_peek(peek, &l1);
      uint32_t s2 = reference_decode(t, peek, &l2);
      ASSERT_EQ(s1, s2) << "round " << round << " peek " << peek;
      ASSERT_EQ(l1, l2) << "round " << round << " peek " << peek;
    }
  }
}

}  // namespace
}  // namespace kiv
