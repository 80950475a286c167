// Volume sets: an entry split over three volumes in both naming schemes, a volume that starts
// with a new file, a missing volume supplied under another name through the prompt or
// cancelled, and the archive loop's own switch for an entry that is passed over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extract_fixture.h"

namespace kiv_test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr uint16_t kVolume = 0x01, kNewNaming = 0x10;

std::string pattern(size_t n, char seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(seed + i % 61 + i / 997);
  return s;
}

struct ExtractVolumes : ExtractTest {
  std::string a = "whole file in the first volume";
  std::string big = pattern(300000, 'a');  // split 100000 / 120000 / 80000
  std::string c = "file after the split one";

  // Writes the three volumes under the given names; big is named split_name.
  void make_set(const std::vector<std::string>& names, uint16_t main_flags,
                const std::string& split_name = "big.bin", bool end_blocks = true) {
    Bytes parts[3] = {to_bytes(big.substr(0, 100000)), to_bytes(big.substr(100000, 120000)),
                      to_bytes(big.substr(220000))};
    uint64_t size = big.size();
    ArchiveBuilder v1(main_flags), v2(main_flags), v3(main_flags);
    v1.file({.name = "a.txt", .data = a});
    v1.file_part(split_name, 0x02, parts[0], size, crc_of(parts[0]));
    if (end_blocks) v1.end(0x01);
    v2.file_part(split_name, 0x01 | 0x02, parts[1], size, crc_of(parts[1]));
    if (end_blocks) v2.end(0x01);
    v3.file_part(split_name, 0x01, parts[2], size, crc_of(big));
    v3.file({.name = "c.txt", .data = c});
    v3.end();
    v1.save(dir.join(names[0]));
    v2.save(dir.join(names[1]));
    v3.save(dir.join(names[2]));
  }

  void expect_all_extracted() {
    EXPECT_EQ(read_out("a.txt"), a);
    EXPECT_TRUE(read_out("big.bin") == big);
    EXPECT_EQ(read_out("c.txt"), c);
  }
};

TEST_F(ExtractVolumes, NewNamingContinuesWithPartNumbers) {
  make_set({"set.part1.kiv", "set.part2.kiv", "set.part3.kiv"}, kVolume | kNewNaming);
  EXPECT_EQ(extract(dir.join("set.part1.kiv")), 0);
  expect_all_extracted();
  EXPECT_TRUE(fe.has_line("Extracting from set.part2.kiv"));
  EXPECT_TRUE(fe.has_line("Extracting from set.part3.kiv"));
  EXPECT_THAT(fe.error_lines(), IsEmpty());
  EXPECT_TRUE(fe.volume_prompts.empty());
  // Progress restarts with each volume: its total is the length of the volume being read.
  std::set<uint64_t> totals;
  for (auto& p : fe.progress) totals.insert(p.first);
  EXPECT_EQ(totals.size(), 3u);
}

TEST_F(ExtractVolumes, OldNamingContinuesWithNumberedExtensions) {
  make_set({"set.kiv", "set.k00", "set.k01"}, kVolume);
  EXPECT_EQ(extract(dir.join("set.kiv")), 0);
  expect_all_extracted();
  EXPECT_TRUE(fe.has_line("Extracting from set.k00"));
}

TEST_F(ExtractVolumes, AVolumeMayStartWithANewFile) {
  ArchiveBuilder v1(kVolume | kNewNaming), v2(kVolume | kNewNaming);
  v1.file({.name = "a.txt", .data = a});
  v1.end(0x01);
  v2.file({.name = "c.txt", .data = c});
  v2.end();
  v1.save(dir.join("two.part1.kiv"));
  v2.save(dir.join("two.part2.kiv"));
  EXPECT_EQ(extract(dir.join("two.part1.kiv")), 0);
  EXPECT_EQ(read_out("a.txt"), a);
  EXPECT_EQ(read_out("c.txt"), c);
}

TEST_F(ExtractVolumes, AMissingVolumeIsAskedForAndTakenUnderAnotherName) {
  // The last volume, since the name of the one after a volume follows from its own name.
  make_set({"set.part1.kiv", "set.part2.kiv", "moved.bin"}, kVolume | kNewNaming);
  fe.answer_volume(dir.join("moved.bin"));
  EXPECT_EQ(extract(dir.join("set.part1.kiv")), 0);
  expect_all_extracted();
  ASSERT_EQ(fe.volume_prompts.size(), 1u);
  EXPECT_EQ(fe.volume_prompts[0], dir.join("set.part3.kiv"));
  EXPECT_TRUE(fe.has_line("Extracting from moved.bin"));
}

TEST_F(ExtractVolumes, CancelledVolumeEndsWithAWarningAndNoPartialFile) {
  make_set({"set.part1.kiv", "gone.bin", "set.part3.kiv"}, kVolume | kNewNaming);
  fe.answer_volume(std::nullopt);
  EXPECT_EQ(extract(dir.join("set.part1.kiv")), 1);
  EXPECT_EQ(read_out("a.txt"), a);
  EXPECT_THAT(tree(), ElementsAre("gone.bin", "out/", "out/a.txt", "set.part1.kiv", "set.part3.kiv"));
  EXPECT_THAT(fe.error_lines(), ElementsAre("The required volume is absent"));
  EXPECT_EQ(fe.volume_prompts.size(), 1u);
}

TEST_F(ExtractVolumes, APassedOverSplitEntryIsFollowedByTheLoopItself) {
  for (bool end_blocks : {true, false}) {
    std::filesystem::remove_all(out_path());
    make_set({"set.part1.kiv", "set.part2.kiv", "set.part3.kiv"}, kVolume | kNewNaming,
             "__kiv_big.bin", end_blocks);
    EXPECT_EQ(extract(dir.join("set.part1.kiv")), 0) << end_blocks;
    EXPECT_THAT(tree(), ElementsAre("out/", "out/a.txt", "out/c.txt", "set.part1.kiv",
                                    "set.part2.kiv", "set.part3.kiv"))
        << end_blocks;
  }
}

TEST_F(ExtractVolumes, TheLoopsOwnSwitchCancelledIsAWarning) {
  make_set({"set.part1.kiv", "gone.bin", "set.part3.kiv"}, kVolume | kNewNaming, "__kiv_big.bin");
  fe.answer_volume(std::nullopt);
  EXPECT_EQ(extract(dir.join("set.part1.kiv")), 1);
  EXPECT_EQ(read_out("a.txt"), a);
  EXPECT_FALSE(out_exists("c.txt"));
}

}  // namespace
}  // namespace kiv_test
