// CRC-32: published check values, empty input, and agreement of every update path (byte
// loop, slicing-by-8, carry-less folding, the automatic choice) over lengths, alignments and
// splits of the data into calls.
#include "crypt/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace kiv {
namespace {

using UpdateFn = uint32_t (*)(uint32_t, const void*, size_t);

struct Path {
  const char* name;
  UpdateFn fn;
};

const Path kPaths[] = {
    {"table", crc32_update_table},
    {"slice8", crc32_update_slice8},
    {"clmul", crc32_update_clmul},
    {"auto", crc32_update},
};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

TEST(Crc32, PublishedValuesOnEveryPath) {
  const char* digits = "123456789";
  const char* fox = "The quick brown fox jumps over the lazy dog";
  for (const Path& p : kPaths) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(~p.fn(0xFFFFFFFFu, digits, 9), 0xCBF43926u);
    EXPECT_EQ(~p.fn(0xFFFFFFFFu, fox, std::strlen(fox)), 0x414FA339u);
    // Empty input leaves the running value alone; complemented it is 0, the check value of a
    // two-byte header.
    EXPECT_EQ(p.fn(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(p.fn(0x12345678u, digits, 0), 0x12345678u);
  }
  EXPECT_EQ(crc32("", 0), 0u);
  // 4096 zero bytes take the folding path end to end; value from the byte-loop definition.
  std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(crc32(zeros.data(), zeros.size()), ~crc32_update_table(0xFFFFFFFFu, zeros.data(), 4096));
}

TEST(Crc32, PathsAgreeForEveryLengthAndAlignment) {
  if (!crc32_has_clmul()) std::printf("note: no PCLMULQDQ here, the folding path falls back\n");
  const std::vector<uint8_t> data = random_bytes(700, 1);
  // Over-aligned storage so that offset k really is alignment k modulo 16.
  alignas(64) static uint8_t buffer[700 + 64];
  for (size_t align = 0; align < 16; align++) {
    std::memcpy(buffer + align, data.data(), 640);
    for (size_t len = 0; len <= 640; len++) {
      const uint32_t seed = 0xFFFFFFFFu ^ uint32_t(len * 2654435761u);
      const uint32_t want = crc32_update_table(seed, buffer + align, len);
      for (const Path& p : kPaths) {
        const uint32_t got = p.fn(seed, buffer + align, len);
        if (got != want) {
          ADD_FAILURE() << p.name << " align " << align << " len " << len;
          return;
        }
      }
    }
  }
}

TEST(Crc32, LargeRandomBuffersAgree) {
  std::mt19937 rng(7);
  const std::vector<uint8_t> data = random_bytes(3 << 20, 2);
  for (int round = 0; round < 12; round++) {
    const size_t offset = rng() % 64;
    const size_t len = rng() % (data.size() - 64);
    const uint32_t want = crc32_update_table(0xFFFFFFFFu, data.data() + offset, len);
    for (const Path& p : kPaths) {
      EXPECT_EQ(p.fn(0xFFFFFFFFu, data.data() + offset, len), want)
          << p.name << " offset " << offset << " len " << len;
    }
  }
}

TEST(Crc32, AnySplitGivesTheSameValue) {
  const std::vector<uint8_t> data = random_bytes(1000, 3);
  for (const Path& p : kPaths) {
    const uint32_t whole = p.fn(0xFFFFFFFFu, data.data(), data.size());
    for (size_t piece : {size_t(1), size_t(3), size_t(8), size_t(100), size_t(333)}) {
      for (size_t start = 0; start < 16; start++) {
        // A first call of `start` bytes shifts the alignment of every later piece.
        uint32_t crc = p.fn(0xFFFFFFFFu, data.data(), start);
        for (size_t pos = start; pos < data.size(); pos += piece) {
          crc = p.fn(crc, data.data() + pos, std::min(piece, data.size() - pos));
        }
        EXPECT_EQ(crc, whole) << p.name << " piece " << piece << " start " << start;
      }
    }
  }
}

}  // namespace
}  // namespace kiv
