// AES-128 CBC: the FIPS 197 example in both directions, the block-count edge cases of the
// decryptor, agreement of the table and AES-NI paths, and OpenSSL's command line as an
// outside oracle for random data.
#include "crypt/aes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads two characters at a time as one base-16 byte, so "0a0b" gives {0x0a, 0x0b}; a trailing odd
// digit is dropped because the loop needs both p[0] and p[1].
Bytes from_hex(const char* hex) {
  Bytes out;
  for (const char* p = hex; p[0] && p[1]; p += 2) {
    out.push_back(uint8_t(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
  }
  return out;
}

// Each byte is the low 8 bits of one mt19937 output, so a fixed seed gives the same keys, IVs and
// data on every run.
Bytes random_bytes(size_t n, std::mt19937& rng) {
  Bytes v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// The bool parameter picks the path: false runs the table code, true the AES-NI code, assigned to
// use_ni before aes_init is called.
class AesPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The AES-NI instance is skipped, not failed, on CPUs without the instructions; the table
    // instance always runs.
    if (GetParam() && !aes_has_ni()) GTEST_SKIP() << "no AES instructions on this CPU";
  }
  AesDecryptor decryptor(const Bytes& key, const Bytes& iv) {
    AesDecryptor d;
    d.use_ni = GetParam();
    d.aes_init(key.data(), iv.data());
    return d;
  }
  AesEncryptor encryptor(const Bytes& key, const Bytes& iv) {
    AesEncryptor e;
    e.use_ni = GetParam();
    e.aes_init(key.data(), iv.data());
    return e;
  }
};

// The name generator labels the two instances "table" and "aesni" in the test output.
INSTANTIATE_TEST_SUITE_P(Aes, AesPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "aesni" : "table"; });

// With a zero IV, CBC over one block XORs with zero, so the single-block FIPS 197 values hold for
// CBC in both directions.
TEST_P(AesPaths, Fips197AppendixC1) {
  const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
  const Bytes zero(16, 0);
  const Bytes plain = from_hex("00112233445566778899aabbccddeeff");
  const Bytes cipher = from_hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  Bytes buf = cipher;
  AesDecryptor d = decryptor(key, zero);
  // The return value counts the bytes processed: 16 for one whole block.
  EXPECT_EQ(d.aes_decrypt_cbc(buf.data(), 16), 16);
  EXPECT_EQ(buf, plain);
  EXPECT_EQ(Bytes(d.chain, d.chain + 16), cipher) << "chain continues from the last ciphertext";
  buf = plain;
  AesEncryptor e = encryptor(key, zero);
  EXPECT_EQ(e.aes_encrypt_cbc(buf.data(), 16), 16);
  EXPECT_EQ(buf, cipher);
}

// 36 bytes of data is two whole blocks plus four spare bytes, used below for the partial-block
// case.
TEST_P(AesPaths, BlockCountEdgeCases) {
  std::mt19937 rng(1);
  const Bytes key = random_bytes(16, rng), iv = random_bytes(16, rng);
  const Bytes data = random_bytes(36, rng);

  Bytes one = data;
  AesDecryptor a = decryptor(key, iv);
  EXPECT_EQ(a.aes_decrypt_cbc(one.data(), 32), 32);
  Bytes two = data;
  // A fresh decryptor with the same key and IV; its second call at offset 16 must use the chain
  // left by the first call.
  AesDecryptor b = decryptor(key, iv);
  EXPECT_EQ(b.aes_decrypt_cbc(two.data(), 16), 16);
  EXPECT_EQ(b.aes_decrypt_cbc(two.data() + 16, 16), 16);
  EXPECT_EQ(one, two) << "one call of 32 bytes equals two of 16";

  Bytes part = data;
  AesDecryptor c = decryptor(key, iv);
  // 20 bytes hold one whole block, so 16 is returned and bytes 16 to 19 must keep their
  // ciphertext.
  EXPECT_EQ(c.aes_decrypt_cbc(part.data(), 20), 16);
  EXPECT_EQ(Bytes(part.begin(), part.begin() + 16), Bytes(one.begin(), one.begin() + 16));
  EXPECT_EQ(Bytes(part.begin() + 16, part.begin() + 20), Bytes(data.begin() + 16, data.begin() + 20))
      << "the incomplete block is left alone";
  // The chain is the last whole ciphertext block consumed, data[0..16), not anything from the
  // partial block.
  EXPECT_EQ(Bytes(c.chain, c.chain + 16), Bytes(data.begin(), data.begin() + 16));

  // Lengths from zero down to INT32_MIN, including exactly minus one block, must all be refused
  // with 0.
  for (int32_t n : {0, -1, -16, INT32_MIN}) {
    Bytes same = data;
    AesDecryptor d = decryptor(key, iv);
    EXPECT_EQ(d.aes_decrypt_cbc(same.data(), n), 0);
    EXPECT_EQ(same, data);
    EXPECT_EQ(Bytes(d.chain, d.chain + 16), iv) << "not even the chain moves";
  }
  AesDecryptor d = decryptor(key, iv);
  // A null buffer with a positive length also returns 0 and leaves the chain at the IV.
  EXPECT_EQ(d.aes_decrypt_cbc(nullptr, 32), 0);
  EXPECT_EQ(Bytes(d.chain, d.chain + 16), iv);
}

// Encryption and decryption of one path undo each other, and both paths write the same
// bytes for every block count around the width of the interleaved AES-NI loop.
TEST(Aes, PathsAgreeAndRoundTrip) {
  // The test compares the two paths in one process, so without AES-NI there is nothing to compare.
  if (!aes_has_ni()) GTEST_SKIP() << "no AES instructions on this CPU";
  std::mt19937 rng(2);
  // Keys, IVs and data are drawn afresh each round from one generator seeded with 2, so every run
  // checks the same inputs; blocks 0 covers empty input.
  for (size_t blocks = 0; blocks <= 40; blocks++) {
    const Bytes key = random_bytes(16, rng), iv = random_bytes(16, rng);
    const Bytes plain = random_bytes(16 * blocks, rng);
    Bytes by_table = plain, by_ni = plain;
    AesEncryptor et, en;
    et.use_ni = false;
    en.use_ni = true;
    et.aes_init(key.data(), iv.data());
    en.aes_init(key.data(), iv.data());
    // The int32_t casts are exact: the largest buffer is 16 * 40 = 640 bytes.
    et.aes_encrypt_cbc(by_table.data(), int32_t(by_table.size()));
    en.aes_encrypt_cbc(by_ni.data(), int32_t(by_ni.size()));
    ASSERT_EQ(by_table, by_ni) << "encrypt, blocks " << blocks;
    // Both encryptors must also end with the same chain, which the decryption below does not use.
    ASSERT_EQ(Bytes(et.chain, et.chain + 16), Bytes(en.chain, en.chain + 16));

    // Decrypt in two calls split at a random block, to cross the chain hand-over.
    const size_t split = blocks ? 16 * (rng() % (blocks + 1)) : 0;
    AesDecryptor dt, dn;
    dt.use_ni = false;
    dn.use_ni = true;
    dt.aes_init(key.data(), iv.data());
    dn.aes_init(key.data(), iv.data());
    // split is a whole number of blocks from 0 to all of them; with blocks 5 and rng() % 6 == 2 it
    // is 32, so the first call takes 2 blocks and the second the other 3 from the chain handed
    // over.
    dt.aes_decrypt_cbc(by_table.data(), int32_t(split));
    dt.aes_decrypt_cbc(by_table.data() + split, int32_t(by_table.size() - split));
    dn.aes_decrypt_cbc(by_ni.data(), int32_t(split));
    dn.aes_decrypt_cbc(by_ni.data() + split, int32_t(by_ni.size() - split));
    ASSERT_EQ(by_table, plain) << "decrypt, blocks " << blocks;
    ASSERT_EQ(by_ni, plain) << "decrypt, blocks " << blocks;
  }
}

#ifndef _WIN32
// Two lower-case hex digits per byte; two holds both digits plus the terminating zero that
// snprintf writes.
std::string to_hex(const Bytes& b) {
  std::string s;
  char two[3];
  for (uint8_t x : b) {
    std::snprintf(two, sizeof(two), "%02x", x);
    s += two;
  }
  return s;
}

// Writes the input to a temporary file, runs openssl enc on it and reads the output file back; an
// empty result on any failure makes the caller's comparison fail instead of crashing.
Bytes run_openssl(const char* direction, const Bytes& key, const Bytes& iv, const Bytes& in) {
  char in_path[] = "/tmp/kiv_aes_in_XXXXXX";
  char out_path[] = "/tmp/kiv_aes_out_XXXXXX";
  // mkstemp rewrites the XXXXXX in place and creates the file, so the names must be writable
  // arrays and differ per call.
  const int fi = mkstemp(in_path), fo = mkstemp(out_path);
  if (fi < 0 || fo < 0) return {};
  if (write(fi, in.data(), in.size()) != ssize_t(in.size())) return {};
  close(fi);
  close(fo);
  // -nopad keeps openssl from adding or stripping padding, so whole-block input maps to output of
  // the same length, as the in-place buffers here need.
  const std::string cmd = std::string("openssl enc -aes-128-cbc -nopad ") + direction + " -K " +
                          to_hex(key) + " -iv " + to_hex(iv) + " -in " + in_path + " -out " +
                          out_path;
  Bytes out;
  // The output is read only when the command exits with status 0; otherwise out stays empty.
  if (std::system(cmd.c_str()) == 0) {
    FILE* f = std::fopen(out_path, "rb");
    int c;
    while (f && (c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
    if (f) std::fclose(f);
  }
  std::remove(in_path);
  std::remove(out_path);
  return out;
}
#endif

TEST_P(AesPaths, MatchesOpenSslCommandLine) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the openssl command line of the host";
#else
  // A host that cannot run "openssl version" skips the test instead of failing it.
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  std::mt19937 rng(3);
  // One block, nine blocks, and 65536 bytes, which is 4096 blocks.
  for (size_t size : {size_t(16), size_t(16 * 9), size_t(65536)}) {
    const Bytes key = random_bytes(16, rng), iv = random_bytes(16, rng);
    const Bytes data = random_bytes(size, rng);

    // The same random data serves as ciphertext for decryption and as plaintext for encryption,
    // since without padding any whole-block input is accepted both ways.
    const Bytes theirs_plain = run_openssl("-d", key, iv, data);
    Bytes ours = data;
    AesDecryptor d = decryptor(key, iv);
    d.aes_decrypt_cbc(ours.data(), int32_t(ours.size()));
    EXPECT_EQ(ours, theirs_plain) << "decrypt " << size;

    const Bytes theirs_cipher = run_openssl("-e", key, iv, data);
    ours = data;
    AesEncryptor e = encryptor(key, iv);
    e.aes_encrypt_cbc(ours.data(), int32_t(ours.size()));
    EXPECT_EQ(ours, theirs_cipher) << "encrypt " << size;
  }
#endif
}

}  // namespace
}  // namespace kiv
