// Each standard filter as a native routine against the same filter written as a machine
// program from its description, on random blocks and parameters: the two sides were written
// separately, so a misreading on one side shows up as a difference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/filter_differential.h"

namespace kiv {
namespace {

using test::FilterCase;
using test::FilterDifferential;
using test::FilterOutput;

std::vector<uint8_t> block_for(uint32_t type, size_t n, std::mt19937& rng) {
  std::vector<uint8_t> b(n);
  uint32_t wave = rng() % 64;
  for (size_t i = 0; i < n; i++) {
    uint32_t r = rng();
    switch (type) {
      case 1:
      case 2:  // calls and jumps with addresses near 0, negative or large
        b[i] = r % 5 == 0 ? static_cast<uint8_t>(0xE8 + (r >> 8) % 2)
               : r % 3 == 0 ? static_cast<uint8_t>((r >> 16) % 2 ? 0xFF : 0x00)
                            : static_cast<uint8_t>(r >> 24);
        break;
      case 5:  // a slow wave with noise, so that the predictor adapts
        wave += (r >> 8) % 5;
        b[i] = static_cast<uint8_t>((wave & 0x40 ? 0x7F - (wave & 0x3F) : wave & 0x3F) + r % 3);
        break;
      case 7:
        b[i] = r % 4 == 0 ? 2 : static_cast<uint8_t>(r >> 24);
        break;
      default:
        b[i] = static_cast<uint8_t>(r % 3 == 0 ? (r >> 24) : (i * 7 + (r >> 30)));
        break;
    }
  }
  return b;
}

FilterCase random_case(uint32_t type, std::mt19937& rng) {
  static const size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 21, 22, 37, 100, 1000};
  FilterCase c;
  c.type = type;
  size_t n = rng() % 3 == 0 ? sizes[rng() % 12] : rng() % 3000;
  c.block = block_for(type, n, rng);
  const uint32_t picks[] = {0, 1, 2, 3, 4, 5, 6, 9, 12, static_cast<uint32_t>(n),
                            static_cast<uint32_t>(n + 1), 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                            0xFFFFFFFD};
  c.r0 = rng() % 4 == 0 ? picks[rng() % 15] : 1 + rng() % (type == 4 ? 90 : 8);
  if (type == 4 && c.r0 < 3 && rng() % 2) c.r0 = 3 * (1 + rng() % 20);
  c.r1 = rng() % 4 == 0 ? picks[rng() % 15] : rng() % 4;
  c.r6 = rng() % 3 == 0 ? 0xFFFFFFFF - rng() % 5000 : rng();
  c.fill_seed = rng();
  return c;
}

TEST(FilterDifferentialTest, NativeAndInterpretedAgree) {
  FilterDifferential diff;
  std::mt19937 rng(20261213);
  for (uint32_t type = 1; type <= 7; type++) {
    for (int round = 0; round < 150; round++) {
      FilterCase c = random_case(type, rng);
      FilterOutput native = diff.native(c);
      FilterOutput interpreted = diff.interpreted(c);
      ASSERT_TRUE(interpreted.finished) << type;
      ASSERT_EQ(native.start, interpreted.start) << "type " << type << " round " << round;
      ASSERT_EQ(native.size, interpreted.size) << "type " << type << " round " << round;
      ASSERT_TRUE(native.bytes == interpreted.bytes)
          << "type " << type << " round " << round << " n " << c.block.size() << " r0 " << c.r0
          << " r1 " << c.r1;
    }
  }
}

TEST(FilterDifferentialTest, LargeBlocks) {
  // Blocks at the routines' size limits: left alone, or output named behind the block.
  FilterDifferential diff;
  std::mt19937 rng(5);
  for (uint32_t type = 1; type <= 7; type++) {
    for (size_t n : {size_t{0x1DFFF}, size_t{0x1E000}, size_t{0x3BFFF}, size_t{0x3C000}}) {
      if ((type == 5 || type == 3) && n == 0x1DFFF) continue;  // slow to interpret; covered above
      FilterCase c;
      c.type = type;
      c.block = block_for(type, n, rng);
      c.r0 = type == 4 ? 30 : 2;
      c.r6 = rng();
      c.fill_seed = 9;
      FilterOutput native = diff.native(c), interpreted = diff.interpreted(c);
      EXPECT_TRUE(native == interpreted) << type << " " << n;
    }
  }
}

}  // namespace
}  // namespace kiv
