// The LZ packer against the decoder: every level over text, machine code, random bytes, long
// runs, data longer than the window, and solid sets of small files; plus the format helpers
// and the length-limited code builder the packer relies on.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pack/huff_builder.h"
#include "pack/lz_encoder.h"
#include "unpack/lz_format.h"
#include "support/memory_source.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes text_data(size_t n, uint32_t seed) {
  static const char* words[] = {"the", "archive", "window", "of", "data", "extract", "module",
                                "volume", "and", "a", "setup", "program", "runs", "file",
                                "header", "solid", "to", "is", "with", "table", "Huffman"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % (sizeof(words) / sizeof(words[0]))];
    out.insert(out.end(), w, w + strlen(w));
    out.push_back(rng() % 11 == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

Bytes random_data(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A program file of the machine running the test, or synthetic code-like data without one.
Bytes binary_data(size_t max) {
  for (const char* name : {"/usr/bin/cmake", "/usr/bin/gdb", "/usr/bin/bash", "/bin/ls"}) {
    FILE* f = std::fopen(name, "rb");
    if (!f) continue;
    Bytes out(max);
    size_t n = std::fread(out.data(), 1, max, f);
    std::fclose(f);
    out.resize(n);
    if (n > 4096) return out;
  }
  std::mt19937 rng(86);
  Bytes out;
  while (out.size() < max) {
    uint8_t op[] = {0xE8, 0x8B, 0x89, 0x48, 0x83, 0xC3, 0x55};
    out.push_back(op[rng() % 7]);
    uint32_t v = rng() % 64 < 50 ? rng() % 256 : rng();
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  out.resize(max);
  return out;
}

Bytes runs_data(size_t n) {
  Bytes out;
  std::mt19937 rng(7);
  while (out.size() < n) {
    size_t len = 1 + rng() % 5000;
    uint8_t b = static_cast<uint8_t>(rng() % 3);
    out.insert(out.end(), len, b);
  }
  out.resize(n);
  return out;
}

// One decoder over a run of entries, as the extractor keeps it.
struct Unpacker {
  DataPipe pipe;
  LzDecoder dec{pipe};
  Unpacker() { pipe.show_progress = false; }
  Bytes decode(const Bytes& packed, size_t size, bool solid) {
    test::MemorySource src(packed);
    src.prepare(pipe);
    Bytes out(size + 1);
    pipe.set_memory_output(out.data(), static_cast<uint32_t>(out.size()));
    dec.output.dest_size = static_cast<int64_t>(size);
    dec.decode_entry(29, solid);
    EXPECT_EQ(pipe.unpacked_written, size);
    out.resize(out.size() - pipe.memory_left);
    return out;
  }
};

Bytes pack(LzEncoder& enc, const Bytes& data, bool solid) {
  ByteArraySink sink;
  uint64_t n = enc.encode_entry(data.data(), data.size(), sink, solid);
  EXPECT_EQ(n, sink.bytes.size());
  return Bytes(sink.bytes.begin(), sink.bytes.end());
}

struct Sample {
  const char* name;
  Bytes data;
  double max_ratio;  // packed / original must stay below this
};

std::vector<Sample>& samples() {
  static std::vector<Sample> s = {
      {"text", text_data(300000, 1), 0.45},
      {"binary", binary_data(600000), 0.85},
      {"random", random_data(100000, 2), 1.01},
      {"runs", runs_data(400000), 0.02},
      {"tiny", Bytes{'a'}, 50.0},
      {"empty", Bytes{}, 1e9},
  };
  return s;
}

TEST(LzRoundTripTest, EveryLevelOverEverySample) {
  for (int level = LzEncoder::kMinLevel; level <= LzEncoder::kMaxLevel; level++) {
    LzEncoder enc;
    ASSERT_TRUE(enc.init(level));
    Unpacker un;
    for (const Sample& s : samples()) {
      Bytes packed = pack(enc, s.data, false);
      EXPECT_EQ(un.decode(packed, s.data.size(), false), s.data) << s.name << " level " << level;
      if (!s.data.empty()) {
        EXPECT_LT(static_cast<double>(packed.size()) / s.data.size(), s.max_ratio)
            << s.name << " level " << level;
      }
    }
  }
}

TEST(LzRoundTripTest, HigherLevelsPackTighter) {
  for (int sample : {0, 1}) {
    const Bytes& data = samples()[sample].data;
    size_t prev = SIZE_MAX;
    for (int level = LzEncoder::kMinLevel; level <= LzEncoder::kMaxLevel; level++) {
      LzEncoder enc;
      ASSERT_TRUE(enc.init(level));
      size_t n = pack(enc, data, false).size();
      EXPECT_LE(n, prev) << samples()[sample].name << " level " << level;
      prev = n;
    }
  }
}

TEST(LzRoundTripTest, DataLongerThanTheWindow) {
  // 9 MB: the decoder's window wraps twice, and a repeat of the first megabyte far behind
  // must be found again only when it is inside the window.
  Bytes data = text_data(3 << 20, 3);
  Bytes rnd = random_data(1 << 20, 4);
  data.insert(data.end(), rnd.begin(), rnd.end());
  Bytes tail = random_data(4 << 20, 5);
  data.insert(data.end(), tail.begin(), tail.end());
  data.insert(data.end(), rnd.begin(), rnd.end());  // 5 MB back: beyond the window
  data.insert(data.end(), tail.begin(), tail.begin() + (1 << 20));  // 4 MB back: inside
  for (int level : {1, 2, 5}) {
    LzEncoder enc;
    ASSERT_TRUE(enc.init(level));
    Unpacker un;
    Bytes packed = pack(enc, data, false);
    EXPECT_EQ(un.decode(packed, data.size(), false), data) << level;
  }
}

TEST(LzRoundTripTest, SolidSetOfSmallFiles) {
  std::mt19937 rng(11);
  std::vector<Bytes> files;
  for (int i = 0; i < 300; i++) {
    size_t n = rng() % 3 == 0 ? rng() % 40 : rng() % 3000;
    Bytes f = i % 7 == 3 ? random_data(n, i) : text_data(n, static_cast<uint32_t>(i % 13));
    files.push_back(f);
  }
  for (int level : {1, 3, 5}) {
    LzEncoder enc;
    ASSERT_TRUE(enc.init(level));
    Unpacker un;
    size_t solid_total = 0;
    for (size_t i = 0; i < files.size(); i++) {
      Bytes packed = pack(enc, files[i], i != 0);
      solid_total += packed.size();
      ASSERT_EQ(un.decode(packed, files[i].size(), i != 0), files[i]) << i << " level " << level;
    }
    // The same files packed one by one cost clearly more.
    LzEncoder single;
    ASSERT_TRUE(single.init(level));
    size_t single_total = 0;
    for (const Bytes& f : files) single_total += pack(single, f, false).size();
    EXPECT_LT(solid_total * 10, single_total * 7) << level;
  }
}

TEST(LzRoundTripTest, SolidAndNonSolidMixed) {
  // A non-solid entry in the middle restarts both sides; solid ones after it go on from it.
  for (int level : {2, 5}) {
    LzEncoder enc;
    ASSERT_TRUE(enc.init(level));
    Unpacker un;
    for (int i = 0; i < 12; i++) {
      bool solid = i % 4 != 0;
      Bytes data = text_data(5000 + i * 1000, static_cast<uint32_t>(i / 3));
      Bytes packed = pack(enc, data, solid);
      ASSERT_EQ(un.decode(packed, data.size(), solid), data) << i << " level " << level;
    }
  }
}

TEST(LzRoundTripTest, EntryThatIsNotSolidPacksAsOnAFreshEncoder) {
  // What lets entries go to any of several workers: nothing of the entries packed before
  // (tables, prices, distances, window) changes the bytes of one that is not solid.
  const Bytes& text = samples()[0].data;
  const Bytes& binary = samples()[1].data;
  for (int level = LzEncoder::kMinLevel; level <= LzEncoder::kMaxLevel; level++) {
    LzEncoder used, fresh;
    ASSERT_TRUE(used.init(level));
    ASSERT_TRUE(fresh.init(level));
    pack(used, binary, false);
    pack(used, text, true);
    EXPECT_EQ(pack(used, text, false), pack(fresh, text, false)) << level;
  }
}

TEST(LzFormatTest, SlotsCoverTheirRanges) {
  using namespace lz29;
  for (uint32_t v = 0; v < kWindowSize; v += (v < 70000 ? 1 : 97)) {
    uint32_t s = distance_slot(v);
    ASSERT_LT(s, 60u);
    ASSERT_GE(v, kDistance.base[s]) << v;
    ASSERT_LT(v - kDistance.base[s], 1u << kDistance.bits[s]) << v;
  }
  EXPECT_EQ(distance_slot(kWindowSize - 1), 59u);
  for (uint32_t x = 0; x < 256; x++) {
    uint32_t j = length_slot(x);
    ASSERT_GE(x, kLengthBase[j]);
    ASSERT_LT(x - kLengthBase[j], 1u << kLengthBits[j]);
  }
  for (uint32_t v = 0; v < 256; v++) {
    uint32_t k = short_slot(v);
    ASSERT_GE(v, kShortBase[k]);
    ASSERT_LT(v - kShortBase[k], 1u << kShortBits[k]);
  }
}

TEST(HuffBuilderTest, LengthsAreLimitedAndComplete) {
  // Fibonacci frequencies would want codes far longer than 15 bits.
  uint32_t freq[40];
  freq[0] = freq[1] = 1;
  for (int i = 2; i < 40; i++) freq[i] = freq[i - 1] + freq[i - 2];
  uint8_t len[40];
  build_code_lengths(freq, 40, 15, len);
  double kraft = 0;
  for (int i = 0; i < 40; i++) {
    ASSERT_GE(len[i], 1);
    ASSERT_LE(len[i], 15);
    kraft += 1.0 / (1 << len[i]);
  }
  EXPECT_DOUBLE_EQ(kraft, 1.0);
  EXPECT_LT(len[39], len[0]);

  uint32_t one[5] = {0, 0, 9, 0, 0};
  build_code_lengths(one, 5, 15, len);
  EXPECT_EQ(len[2], 1);
  EXPECT_EQ(len[0] + len[1] + len[3] + len[4], 0);

  // Unlimited Huffman for these is 1, 2, 3, 3.
  uint32_t four[4] = {8, 4, 2, 2};
  build_code_lengths(four, 4, 15, len);
  EXPECT_EQ(len[0], 1);
  EXPECT_EQ(len[1], 2);
  EXPECT_EQ(len[2], 3);
  EXPECT_EQ(len[3], 3);
  uint16_t codes[4];
  make_canonical_codes(len, 4, codes);
  EXPECT_EQ(codes[0], 0b0);
  EXPECT_EQ(codes[1], 0b10);
  EXPECT_EQ(codes[2], 0b110);
  EXPECT_EQ(codes[3], 0b111);
}

}  // namespace
}  // namespace kiv
