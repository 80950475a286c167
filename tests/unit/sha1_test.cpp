// SHA-1: FIPS 180 digests, the in-place schedule write-back of keep_input false (which the
// key setup depends on), context copies, agreement of the portable and SHA-NI paths, and
// OpenSSL's command line as an outside oracle.
#include "crypt/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kiv {
namespace {

using Digest = std::vector<uint32_t>;

Digest hash(std::vector<uint8_t> data, bool keep_input = true) {
  Sha1 ctx;
  sha1_init(ctx);
  sha1_update(ctx, data.data(), uint32_t(data.size()), keep_input);
  uint32_t d[5];
  sha1_final(ctx, d, keep_input);
  return Digest(d, d + 5);
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// The message schedule of one block written straight from its definition: W[64..79] as
// little-endian words, which is what the in-place mode must leave in the caller's block.
std::vector<uint8_t> schedule_tail(const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; t++) {
    w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
           uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
  }
  for (int t = 16; t < 80; t++) {
    const uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (x << 1) | (x >> 31);
  }
  std::vector<uint8_t> out(64);
  for (int k = 0; k < 16; k++) {
    for (int j = 0; j < 4; j++) out[4 * k + j] = uint8_t(w[64 + k] >> (8 * j));
  }
  return out;
}

// Runs every test body on each compression path the machine has.
class Sha1Paths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !sha1_has_shani()) GTEST_SKIP() << "no SHA extensions on this CPU";
    sha1_use_shani(GetParam());
  }
  void TearDown() override { sha1_use_shani(true); }
};

INSTANTIATE_TEST_SUITE_P(Sha1, Sha1Paths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "shani" : "portable"; });

TEST_P(Sha1Paths, Fips180Digests) {
  EXPECT_EQ(hash(bytes("abc")),
            (Digest{0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D}));
  EXPECT_EQ(hash(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            (Digest{0x84983E44, 0x1C3BD26E, 0xBAAE4AA1, 0xF95129E5, 0xE54670F1}));
  // The million a's fed in uneven pieces, so that every fill level of the block is crossed.
  Sha1 ctx;
  sha1_init(ctx);
  std::vector<uint8_t> a(1000, 'a');
  uint32_t fed = 0;
  for (uint32_t piece = 1; fed < 1000000; piece = piece % 997 + 1) {
    const uint32_t n = std::min<uint32_t>(piece, 1000000 - fed);
    sha1_update(ctx, a.data(), n, true);
    fed += n;
  }
  uint32_t d[5];
  sha1_final(ctx, d, true);
  EXPECT_EQ(Digest(d, d + 5),
            (Digest{0x34AA973C, 0xD4C4DAA4, 0xF61EEB2B, 0xDBAD2731, 0x6534016F}));
  EXPECT_EQ(a, std::vector<uint8_t>(1000, 'a'));
}

TEST_P(Sha1Paths, InPlaceModeOverwritesOnlyDirectBlocks) {
  struct Case {
    uint32_t before;  // bytes already in the context
    uint32_t size;    // bytes of the call under test
    uint32_t first_direct;
    uint32_t direct_blocks;
  };
  const Case cases[] = {
      {0, 128, 64, 1},   // first block passes through the buffer, second is hashed in place
      {0, 100, 0, 0},    // no whole block after the head
      {0, 64, 0, 0},     // exactly one block, through the buffer
      {10, 200, 54, 2},  // head of 54 bytes, two blocks in place, tail of 18
      {63, 129, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "before " << c.before << " size " << c.size);
    const std::vector<uint8_t> prefix = random_bytes(c.before, 11);
    const std::vector<uint8_t> original = random_bytes(c.size, 12);
    std::vector<uint8_t> data = original;
    std::vector<uint8_t> prefix_copy = prefix;
    Sha1 ctx;
    sha1_init(ctx);
    sha1_update(ctx, prefix_copy.data(), c.before, false);
    sha1_update(ctx, data.data(), c.size, false);
    uint32_t d[5];
    sha1_final(ctx, d, false);

    std::vector<uint8_t> whole = prefix;
    whole.insert(whole.end(), original.begin(), original.end());
    EXPECT_EQ(Digest(d, d + 5), hash(whole)) << "digest of the bytes as they were";

    std::vector<uint8_t> expected = original;
    for (uint32_t b = 0; b < c.direct_blocks; b++) {
      const uint32_t at = c.first_direct + 64 * b;
      const std::vector<uint8_t> tail = schedule_tail(original.data() + at);
      std::copy(tail.begin(), tail.end(), expected.begin() + at);
    }
    EXPECT_EQ(data, expected);
  }
}

TEST_P(Sha1Paths, CopiedContextFinalisesWhatWasFedSoFar) {
  const std::vector<uint8_t> data = random_bytes(300, 5);
  Sha1 ctx;
  sha1_init(ctx);
  sha1_update(ctx, data.data(), 150);
  Sha1 copy = ctx;
  uint32_t d[5];
  sha1_final(copy, d, true);
  EXPECT_EQ(Digest(d, d + 5), hash(std::vector<uint8_t>(data.begin(), data.begin() + 150)));
  sha1_update(ctx, data.data() + 150, 150);
  sha1_final(ctx, d, true);
  EXPECT_EQ(Digest(d, d + 5), hash(data));
}

// Both compression paths, fed the same random calls in both modes, leave the same digests
// and the same rewritten buffers.
TEST(Sha1, PathsAgreeOnDigestsAndRewrittenBuffers) {
  if (!sha1_has_shani()) GTEST_SKIP() << "no SHA extensions on this CPU";
  std::mt19937 rng(99);
  for (int round = 0; round < 200; round++) {
    const bool keep = (round & 1) != 0;
    std::vector<uint8_t> a = random_bytes(rng() % 2000, uint32_t(round));
    std::vector<uint8_t> b = a;
    Sha1 ca, cb;
    sha1_init(ca);
    sha1_init(cb);
    size_t pos = 0;
    while (pos < a.size()) {
      const size_t n = std::min<size_t>(rng() % 400, a.size() - pos);
      sha1_use_shani(false);
      sha1_update(ca, a.data() + pos, uint32_t(n), keep);
      sha1_use_shani(true);
      sha1_update(cb, b.data() + pos, uint32_t(n), keep);
      pos += n;
    }
    uint32_t da[5], db[5];
    sha1_use_shani(false);
    sha1_final(ca, da, keep);
    sha1_use_shani(true);
    sha1_final(cb, db, keep);
    ASSERT_EQ(Digest(da, da + 5), Digest(db, db + 5)) << round;
    ASSERT_EQ(a, b) << round;
  }
}

TEST(Sha1, MatchesOpenSslCommandLine) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the openssl command line of the host";
#else
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  char path[] = "/tmp/kiv_sha1_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (size_t size : {size_t(0), size_t(55), size_t(56), size_t(64), size_t(1000), size_t(65537)}) {
    const std::vector<uint8_t> data = random_bytes(size, uint32_t(size) + 1);
    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    const std::string cmd = std::string("openssl sha1 -r ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof(line), p), nullptr);
    pclose(p);
    const Digest d = hash(data);
    char mine[41];
    for (int k = 0; k < 5; k++) std::snprintf(mine + 8 * k, 9, "%08x", d[k]);
    EXPECT_EQ(std::string(line, 40), std::string(mine)) << "size " << size;
  }
  std::remove(path);
#endif
}

}  // namespace
}  // namespace kiv
