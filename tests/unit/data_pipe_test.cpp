// The packed data pipe: reads bounded by the part, continuation into the next volume with the
// packed CRC of split parts, in-place CBC decryption, progress, and the output side's memory
// buffer, test mode and CRC switch.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "support/fake_frontend.h"
#include "support/memory_source.h"
#include "unpack/data_pipe.h"

namespace kiv {
namespace {

// The i >> 5 term changes the pattern every 32 bytes, so neighbouring 16-byte cipher blocks never
// repeat.
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 5));
  return v;
}

// Each entry in src.parts pairs the bytes of one part with a flag saying whether the entry goes on
// in a further volume.
struct DataPipeTest : ::testing::Test {
  kiv_test::FakeFrontendScope scope;
  kiv_test::FakeFrontend& fe = scope.fe;
  DataPipe pipe;
  test::MemorySource src;
};

// A zero-byte call still sends one progress report, here the pair (100, 1000) built from the part
// size and block_pos.
TEST_F(DataPipeTest, ZeroByteRequestReportsProgressAndReadsNothing) {
  src.parts.push_back({bytes(100, 1), false});
  src.prepare(pipe);
  src.block_pos = 1000;
  uint8_t buf[16];
  EXPECT_EQ(pipe.read_packed(buf, 0), 0);
  EXPECT_EQ(pipe.packed_left, 100);
  ASSERT_EQ(fe.progress.size(), 1u);
  EXPECT_EQ(fe.progress[0], std::make_pair(uint64_t{100}, uint64_t{1000}));
}

// Each call sends one progress report, the last call returning 0 included, so three calls leave
// three reports.
TEST_F(DataPipeTest, ReadsStopAtThePartAndThenReturnZero) {
  std::vector<uint8_t> data = bytes(100, 2);
  src.parts.push_back({data, false});
  src.prepare(pipe);
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(pipe.read_packed(buf.data(), 64), 64);
  EXPECT_EQ(pipe.read_packed(buf.data(), 64), 36);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 36, data.begin() + 64));
  EXPECT_EQ(pipe.read_packed(buf.data(), 64), 0);
  EXPECT_EQ(pipe.packed_read, 100);
  EXPECT_EQ(pipe.packed_left, 0);
  EXPECT_EQ(pipe.packed_crc, 0xFFFFFFFFu);  // not a split part: no packed CRC
  ASSERT_EQ(fe.progress.size(), 3u);
  EXPECT_EQ(fe.progress[2].second, 100u);
}

TEST_F(DataPipeTest, ClosedArchiveAndDamagedSizes) {
  src.parts.push_back({bytes(32, 3), false});
  src.prepare(pipe);
  uint8_t buf[32];
  src.open = false;
  EXPECT_EQ(pipe.read_packed(buf, 16), -1);
  src.open = true;
  // A negative remaining size counts as nothing left: the read returns 0 and never touches the
  // source.
  pipe.packed_left = -5;  // a size that does not fit a signed number
  EXPECT_EQ(pipe.read_packed(buf, 16), 0);
  EXPECT_EQ(src.offset, 0u);
}

TEST_F(DataPipeTest, SplitEntryContinuesInTheNextVolume) {
  std::vector<uint8_t> a = bytes(40, 4), b = bytes(10, 5), c = bytes(30, 6);
  src.parts = {{a, true}, {b, true}, {c, false}};
  src.prepare(pipe);
  pipe.volume_command = 'x';
  std::vector<uint8_t> buf(80);
  // One request runs through all three parts.
  EXPECT_EQ(pipe.read_packed(buf.data(), 80), 80);
  std::vector<uint8_t> all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(buf, all);
  EXPECT_EQ(src.switches, 2);
  EXPECT_EQ(src.last_command, 'x');
  ASSERT_EQ(src.finished_part_crcs.size(), 2u);
  EXPECT_EQ(src.finished_part_crcs[0], crc32(a.data(), a.size()));
  EXPECT_EQ(src.finished_part_crcs[1], crc32(b.data(), b.size()));
  EXPECT_EQ(pipe.packed_read, 30);
  // The last part is not split after: its CRC is not kept.
  EXPECT_EQ(pipe.packed_crc, 0xFFFFFFFFu);
  EXPECT_EQ(pipe.read_packed(buf.data(), 16), 0);
}

TEST_F(DataPipeTest, MissingVolumeFailsTheRead) {
  // The only part is marked split, but no next part exists, so the switch fails, the read returns
  // -1 and volume_failed is set.
  src.parts = {{bytes(20, 7), true}};
  src.prepare(pipe);
  std::vector<uint8_t> buf(32);
  EXPECT_EQ(pipe.read_packed(buf.data(), 32), -1);
  EXPECT_TRUE(pipe.volume_failed);
}

TEST_F(DataPipeTest, NamedHeaderDecidesThePackedCrc) {
  std::vector<uint8_t> a = bytes(48, 8);
  src.parts = {{a, false}};
  src.prepare(pipe);
  // A nonzero split_header forces packed CRC tracking even though the part is not split.
  // packed_crc holds the running, uncomplemented value, hence the ~.
  pipe.split_header = 1;
  std::vector<uint8_t> buf(48);
  EXPECT_EQ(pipe.read_packed(buf.data(), 48), 48);
  EXPECT_EQ(~pipe.packed_crc, crc32(a.data(), a.size()));
}

TEST_F(DataPipeTest, DecryptsAcrossAVolumeBoundaryInOneRun) {
  uint8_t key[16], iv[16];
  for (int i = 0; i < 16; i++) key[i] = static_cast<uint8_t>(i * 7 + 1), iv[i] = static_cast<uint8_t>(200 - i);
  std::vector<uint8_t> plain = bytes(96, 9);
  std::vector<uint8_t> enc = plain;
  AesEncryptor e;
  e.aes_init(key, iv);
  e.aes_encrypt_cbc(enc.data(), static_cast<int32_t>(enc.size()));
  // The first part ends in the middle of a block.
  src.parts = {{std::vector<uint8_t>(enc.begin(), enc.begin() + 40), true},
               {std::vector<uint8_t>(enc.begin() + 40, enc.end()), false}};
  src.prepare(pipe);
  // Version 29 selects the AES-CBC path. The first part is 40 = 2 * 16 + 8 bytes, so one cipher
  // block straddles the two volumes and must still decrypt as a whole.
  pipe.encryption_version = 29;
  pipe.decryptor.aes_init(key, iv);
  std::vector<uint8_t> out(96);
  EXPECT_EQ(pipe.read_packed(out.data(), 32), 32);
  EXPECT_EQ(pipe.read_packed(out.data() + 32, 64), 64);
  EXPECT_EQ(out, plain);
}

TEST_F(DataPipeTest, DecryptionNeverPassesTheRequest) {
  uint8_t key[16] = {1}, iv[16] = {2};
  std::vector<uint8_t> plain = bytes(32, 10), enc = plain;
  AesEncryptor e;
  e.aes_init(key, iv);
  e.aes_encrypt_cbc(enc.data(), 32);
  src.parts = {{enc, false}};
  src.prepare(pipe);
  pipe.encryption_version = 29;
  pipe.decryptor.aes_init(key, iv);
  // A request of 20 bytes in a buffer of exactly 20: rounding up to 32 would write past it.
  std::vector<uint8_t> out(20);
  // 20 bytes are one full block plus 4. Only the full block is decrypted, and the last 4 bytes
  // come back as ciphertext.
  EXPECT_EQ(pipe.read_packed(out.data(), 20), 20);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16, plain.begin()));
  EXPECT_TRUE(std::equal(out.begin() + 16, out.end(), enc.begin() + 16));
}

TEST_F(DataPipeTest, EmptyPasswordMeansNoDecryption) {
  // Both an empty and a null password leave encryption_version at 0, which turns decryption off.
  pipe.set_decryption(29, "", false, nullptr);
  EXPECT_EQ(pipe.encryption_version, 0);
  pipe.set_decryption(29, nullptr, false, nullptr);
  EXPECT_EQ(pipe.encryption_version, 0);
}

TEST_F(DataPipeTest, MemoryOutput) {
  std::vector<uint8_t> data = bytes(300, 11);
  uint32_t crc = crc32(data.data(), data.size());
  {
    std::vector<uint8_t> buf(300);
    pipe.set_memory_output(buf.data(), 300);
    pipe.write_unpacked(data.data(), 100);
    pipe.write_unpacked(data.data() + 100, 200);
    EXPECT_EQ(buf, data);  // exactly sized: everything arrives
    EXPECT_EQ(pipe.memory_left, 0u);
    EXPECT_EQ(~pipe.unpacked_crc, crc);
  }
  {
    DataPipe small;
    std::vector<uint8_t> buf(250, 0xEE);
    small.set_memory_output(buf.data(), 250);
    small.write_unpacked(data.data(), 100);
    // 200 bytes exceed the 150 still free, so the whole write is skipped rather than cut.
    // memory_left stays 150 while the byte count and the CRC cover all 300 bytes.
    small.write_unpacked(data.data() + 100, 200);  // does not fit: dropped, still counted
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, data.begin()));
    EXPECT_EQ(buf[100], 0xEE);
    EXPECT_EQ(small.memory_left, 150u);
    EXPECT_EQ(small.unpacked_written, 300u);
    EXPECT_EQ(~small.unpacked_crc, crc);
  }
}

TEST_F(DataPipeTest, TestModeAndSkipCrc) {
  std::vector<uint8_t> data = bytes(64, 12);
  DataPipe t;
  t.test_mode = true;  // no output file is set at all: nothing may be touched
  t.write_unpacked(data.data(), 64);
  EXPECT_EQ(t.unpacked_written, 64u);
  EXPECT_EQ(~t.unpacked_crc, crc32(data.data(), data.size()));

  DataPipe s;
  s.test_mode = true;
  s.skip_crc = true;
  s.write_unpacked(data.data(), 64);
  EXPECT_EQ(s.unpacked_written, 64u);
  // With skip_crc set, the CRC keeps its start value 0xFFFFFFFF.
  EXPECT_EQ(s.unpacked_crc, 0xFFFFFFFFu);
}

TEST_F(DataPipeTest, ResetRestoresInitialValues) {
  uint8_t buf[4];
  pipe.set_memory_output(buf, 4);
  pipe.test_mode = pipe.skip_crc = pipe.continue_next_volume = true;
  pipe.split_header = 1;
  pipe.show_progress = false;
  pipe.reset();
  EXPECT_FALSE(pipe.memory_output);
  EXPECT_FALSE(pipe.test_mode || pipe.skip_crc || pipe.continue_next_volume);
  EXPECT_TRUE(pipe.show_progress);
  // reset brings split_header back to kSplitFromSource and drops the source pointer as well as the
  // flags and the memory buffer.
  EXPECT_EQ(pipe.split_header, DataPipe::kSplitFromSource);
  EXPECT_EQ(pipe.source, nullptr);
}

}  // namespace
}  // namespace kiv
