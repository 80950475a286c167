// Volumes: the next name in both naming schemes (only the name part of a path counts), and
// entries split by the writer at every byte, read back across the switches, with the prompt
// for a missing volume, the old-style fallback name and the packed-data check of each part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "archive/archive_reader.h"
#include "archive/volume_names.h"
#include "pack/archive_writer.h"
#include "platform/error_state.h"
#include "support/archive_test_util.h"
#include "support/fake_frontend.h"

using namespace kiv_test;
using kiv::ArchiveReader;
using kiv::ArchiveWriter;
using testing::ElementsAre;

namespace {

// Copies the name into a zeroed buffer of kPathSize and stops one byte short, so the copy always
// ends in a terminator. next_volume_name then rewrites the buffer in place, and the result is read
// back as a string.
std::string next_name(const std::string& name, bool old_style) {
  char buffer[kiv::kPathSize] = {};
  std::strncpy(buffer, name.c_str(), sizeof buffer - 1);
  kiv::next_volume_name(buffer, old_style);
  return buffer;
}

// In the plain scheme the digit run before the extension counts up, and a carry widens it (part99
// becomes part100). Any extension becomes .kiv. A name with no digits advances its first letter
// ("abc" becomes "bbc"). In the old-style scheme .kiv starts at .k00, a carry out of the two
// digits moves the letter (k99 becomes l00), and a tail that is not two digits restarts at .k00.
TEST(VolumeNames, NextName) {
  struct Case {
    const char* name;
    bool old_style;
    const char* next;
  } cases[] = {
      {"name.part1.kiv", false, "name.part2.kiv"},
      {"name.part09.kiv", false, "name.part10.kiv"},
      {"name.part99.kiv", false, "name.part100.kiv"},
      {"name.part1.exe", false, "name.part2.kiv"},
      {"name.part1of5.kiv", false, "name.part2of5.kiv"},
      {"abc.kiv", false, "bbc.kiv"},
      {"x", false, "y.kiv"},  // the extension is added, and there is no digit
      {"name.kiv", true, "name.k00"},
      {"name.k00", true, "name.k01"},
      {"name.k09", true, "name.k10"},
      {"name.k99", true, "name.l00"},
      {"name.999", true, "name.A00"},
      {"name.k9z", true, "name.k00"},
      {"setup.exe", true, "setup.k00"},
      {"setup.SFX", true, "setup.k00"},
      {"setup.", true, "setup.k00"},
      {"setup", true, "setup.k00"},
      {"name.a", true, "name.a00"},
      // Only the name part counts: digits of folders and drives stay as they are.
      {"C:\\v2\\abc.kiv", false, "C:\\v2\\bbc.kiv"},
      {"C:\\v2\\x.part1.kiv", false, "C:\\v2\\x.part2.kiv"},
      {"d1/d2/9.kiv", false, "d1/d2/10.kiv"},
      {"C:\\v2.5\\abc.k01", true, "C:\\v2.5\\abc.k02"},
      {"dir.3\\setup", true, "dir.3\\setup.k00"},
  };
  // Streaming the input name labels any failing case.
  for (const Case& c : cases) EXPECT_EQ(next_name(c.name, c.old_style), c.next) << c.name;
}

// Each expected value is an index into the string: 9 is the '1' of "part1", 10 is the '2' that
// ends "part12", 6 is the 'a' that starts the name part after "C:\v2\", and 3 is the '2' of
// "a1b2".
TEST(VolumeNames, NumberPosition) {
  EXPECT_EQ(kiv::volume_number_position("name.part1of5.kiv"), 9u);
  EXPECT_EQ(kiv::volume_number_position("name.part12.kiv"), 10u);
  EXPECT_EQ(kiv::volume_number_position("C:\\v2\\abc.kiv"), 6u);  // the name part's first
  EXPECT_EQ(kiv::volume_number_position("a1b2.kiv"), 3u);  // no dot between the runs
}

// The 1023 copied bytes end in "9.ki", and the zeroed last byte of the buffer ends the string.
// Counting 9 up to 10 would make the name one character longer, so the test expects the length to
// stay at 1023.
TEST(VolumeNames, AlwaysBoundedByTheBuffer) {
  std::string name(1019, 'a');
  name += "9.kiv";  // 1024 bytes would be needed for the carry
  char buffer[kiv::kPathSize] = {};
  std::memcpy(buffer, name.c_str(), 1023);
  kiv::next_volume_name(buffer, false);
  EXPECT_EQ(std::strlen(buffer), 1023u);
}

// scope stands in for the frontend and records its prompts and lines. dir holds the volume files
// of one test.
class VolumeTest : public testing::Test {
 protected:
  // Writes the volumes into files named by the writer's own scheme; returns the first.
  std::string write_set(const std::vector<Bytes>& volumes, const std::string& base, bool old_style) {
    // The path of volume 0 is kept, because the reader always opens a set from its first volume.
    std::string first;
    for (size_t i = 0; i < volumes.size(); i++) {
      char name[kiv::kPathSize];
      // EXPECT rather than ASSERT, so that one bad name still lets the remaining volumes be
      // written.
      EXPECT_TRUE(kiv::volume_file_name(dir.join(base).c_str(), static_cast<unsigned>(i), true,
                                        old_style, name, sizeof name));
      // Only the name part is handed to write_file, which places it inside dir itself.
      std::string relative = kiv::point_to_name(name);
      std::string path = write_file(dir, relative, volumes[i]);
      if (i == 0) first = path;
    }
    return first;
  }
  static Bytes pattern(size_t n) {
    Bytes b(n);
    // Neighbouring bytes differ, so a dropped, repeated or misordered byte at a split changes the
    // comparison. Values wrap modulo 256: i = 20 gives 261, which is stored as 5.
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 13 + 1);
    return b;
  }
  FakeFrontendScope scope;
  TempFolder dir;
};

// Index 0 is "part1" in the plain scheme but the bare base name in the old-style scheme. After
// that, index 1 is .k00, index 100 is .k99 and index 101 is .l00.
TEST_F(VolumeTest, WriterNames) {
  char name[kiv::kPathSize];
  struct Case {
    unsigned index;
    bool old_style;
    const char* expect;
  } cases[] = {{0, false, "d/set.part1.kiv"}, {9, false, "d/set.part10.kiv"}, {0, true, "d/set.kiv"},
               {1, true, "d/set.k00"},        {100, true, "d/set.k99"},         {101, true, "d/set.l00"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(kiv::volume_file_name("d/set.kiv", c.index, true, c.old_style, name, sizeof name));
    EXPECT_STREQ(name, c.expect);
    // Each name is the reader's next name after the one before.
    if (c.index > 0 && (c.index == 1 || c.index == 101 || c.index == 9)) {
      char before[kiv::kPathSize];
      kiv::volume_file_name("d/set.kiv", c.index - 1, true, c.old_style, before, sizeof before);
      kiv::next_volume_name(before, c.old_style);
      EXPECT_STREQ(before, c.expect);
    }
  }
}

// One entry split at every possible byte: each volume size gives other split points.
TEST_F(VolumeTest, SplitAtEveryByteReadsBack) {
  const Bytes data = pattern(300);
  for (bool old_style : {false, true}) {
    // Every size from 95 to 160 moves the split points of the 300-byte entry, and both naming
    // schemes are run.
    for (uint64_t volume_size = 95; volume_size <= 160; volume_size++) {
      SCOPED_TRACE(testing::Message() << "old_style " << old_style << " size " << volume_size);
      kiv::ArchiveOptions o;
      o.volume_size = volume_size;
      o.old_style_names = old_style;
      auto volumes = write_archive([&](ArchiveWriter& w) {
        kiv::MemoryDataSource a(data.data(), data.size()), b("tail", 4);
        return w.add_file(narrow_name("data.bin"), a, data.size(), {}) &&
               w.add_file(narrow_name("next.txt"), b, 4, {});
      }, o);
      // At least two volumes, so that reading the entry has to switch at least once.
      ASSERT_GE(volumes.size(), 2u);
      // The writer must never make a volume larger than the size it was given.
      for (const Bytes& v : volumes) EXPECT_LE(v.size(), volume_size);
      TempFolder sub;
      // The base name carries the volume size, so each round writes its own files into dir.
      std::string first = write_set(volumes, "set" + std::to_string(volume_size), old_style);
      ArchiveReader r;
      ASSERT_TRUE(r.open_archive(first.c_str(), nullptr));
      EXPECT_TRUE(r.is_volume);
      ASSERT_GT(r.read_header(), 0);
      ASSERT_STREQ(r.file_header.name, "data.bin");
      EntryData d = read_stored(r);
      EXPECT_TRUE(d.crc_ok);
      EXPECT_EQ(d.bytes, data);
      EXPECT_TRUE(scope.fe.error_lines().empty());
      // The lines are cleared so that the next round's empty-error check sees only its own output.
      scope.fe.lines.clear();
    }
  }
  // Every volume exists, so no round may ever ask for one.
  EXPECT_TRUE(scope.fe.volume_prompts.empty());
}

TEST_F(VolumeTest, ArchiveLoopSwitchAtEndBlock) {
  kiv::ArchiveOptions o;
  o.volume_size = 120;
  auto volumes = write_archive([&](ArchiveWriter& w) {
    kiv::MemoryDataSource a("one", 3), b("two", 3), c("three", 5);
    return w.add_file(narrow_name("one"), a, 3, {}) && w.add_file(narrow_name("two"), b, 3, {}) &&
           w.add_file(narrow_name("three"), c, 5, {});
  }, o);
  ASSERT_GE(volumes.size(), 2u);
  std::string first = write_set(volumes, "loop", false);
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive(first.c_str(), nullptr));
  std::vector<std::string> names;
  // guard caps the walk at 20 volumes. A volume is left only when its last block is of type 0x7B
  // and bit 0x01 of end_header.flags is set; otherwise the loop stops.
  for (int guard = 0; guard < 20; guard++) {
    std::vector<Block> blocks = walk(r);
    for (const Block& b : blocks)
      if (b.type == 0x74) names.push_back(b.name);
    if (blocks.empty() || blocks.back().type != 0x7B || !(r.end_header.flags & 0x01)) break;
    ASSERT_TRUE(kiv::switch_to_next_volume(r, nullptr, 'X'));
    // After the switch the reader is sent to block_pos, so the next walk starts at the current
    // block of the new volume.
    r.seek(static_cast<int64_t>(r.block_pos), kiv::kSeekBegin);
  }
  EXPECT_THAT(names, ElementsAre("one", "two", "three"));
  // The switch reports only the name part of the new volume, not its folder.
  EXPECT_TRUE(scope.fe.has_line("Extracting from loop.part2.kiv"));
}

TEST_F(VolumeTest, MissingVolumePromptsAndCancelKeepsPosition) {
  kiv::ArchiveOptions o;
  o.volume_size = 100;
  const Bytes data = pattern(200);
  auto volumes = write_archive([&](ArchiveWriter& w) {
    kiv::MemoryDataSource a(data.data(), data.size());
    return w.add_file(narrow_name("big"), a, data.size(), {});
  }, o);
  // The entry needs at least three volumes, but only the first one is written, so the second is
  // missing.
  ASSERT_GE(volumes.size(), 3u);
  std::string first = write_set({volumes[0]}, "gone", false);
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive(first.c_str(), nullptr));
  ASSERT_GT(r.read_header(), 0);
  // The position is moved away from the start so that the test can show a failed switch leaves it
  // untouched.
  r.seek(40, kiv::kSeekBegin);
  scope.fe.answer_volume(dir.join("still-missing.kiv"));
  // The answers are used in order: first a path that does not exist, then nullopt, which gives up.
  scope.fe.answer_volume(std::nullopt);
  EXPECT_FALSE(kiv::switch_to_next_volume(r, nullptr, 'X'));
  // The reader first asks for its own next name, then asks again for the path it was given.
  EXPECT_THAT(scope.fe.volume_prompts, ElementsAre(dir.join("gone.part2.kiv"), dir.join("still-missing.kiv")));
  EXPECT_THAT(scope.fe.error_lines(), ElementsAre("The required volume is absent"));
  EXPECT_TRUE(r.is_open());
  EXPECT_EQ(r.tell(), 40);
  EXPECT_STREQ(r.name, first.c_str());
}

TEST_F(VolumeTest, OldStyleNameTriedSecondAndPromptAnswer) {
  kiv::ArchiveOptions o;
  o.volume_size = 120;
  const Bytes data = pattern(150);
  auto volumes = write_archive([&](ArchiveWriter& w) {
    kiv::MemoryDataSource a(data.data(), data.size());
    return w.add_file(narrow_name("big"), a, data.size(), {});
  }, o);
  // The file layout below needs exactly three volumes.
  ASSERT_EQ(volumes.size(), 3u);
  // x.part1.kiv, then x.part1.k00 (the old-style name of the first), then a name the user gives.
  std::string first = write_file(dir, "x.part1.kiv", volumes[0]);
  write_file(dir, "x.part1.k00", volumes[1]);
  std::string third = write_file(dir, "elsewhere.kiv", volumes[2]);
  scope.fe.answer_volume(third);
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive(first.c_str(), nullptr));
  ASSERT_GT(r.read_header(), 0);
  EntryData d = read_stored(r);
  EXPECT_TRUE(d.crc_ok);
  EXPECT_EQ(d.bytes, data);
  // From x.part1.k00 on, both schemes continue with x.part1.k01, which is missing.
  EXPECT_THAT(scope.fe.volume_prompts, ElementsAre(dir.join("x.part1.k01")));
}

TEST_F(VolumeTest, PackedCrcOfEachPartIsChecked) {
  kiv::ArchiveOptions o;
  o.volume_size = 120;
  const Bytes data = pattern(150);
  auto volumes = write_archive([&](ArchiveWriter& w) {
    kiv::MemoryDataSource a(data.data(), data.size());
    return w.add_file(narrow_name("big"), a, data.size(), {});
  }, o);
  ASSERT_EQ(volumes.size(), 3u);
  // Damage one data byte of the middle part: its part CRC and the whole CRC fail.
  Bytes& middle = volumes[1];
  middle[middle.size() - 20] ^= 0xFF;
  std::string first = write_set(volumes, "crc", false);
  ArchiveReader r;
  ASSERT_TRUE(r.open_archive(first.c_str(), nullptr));
  ASSERT_GT(r.read_header(), 0);
  EntryData d = read_stored(r);
  EXPECT_FALSE(d.crc_ok);
  // Both checks fail, yet only one error line is expected for the entry.
  EXPECT_THAT(scope.fe.error_lines(), ElementsAre("Packed data CRC failed in big"));
}

TEST(VolumeDeathTest, NextVolumeThatIsNoArchiveEnds) {
  TempFolder dir("kiv-volume-death");
  kiv::ArchiveOptions o;
  o.volume_size = 100;
  auto volumes = write_archive([&](ArchiveWriter& w) {
    Bytes data(150, 7);
    kiv::MemoryDataSource a(data.data(), data.size());
    return w.add_file(narrow_name("big"), a, data.size(), {});
  }, o);
  std::string first = write_file(dir, "n.part1.kiv", volumes[0]);
  // The second volume exists but holds 50 'x' bytes instead of an archive.
  write_file(dir, "n.part2.kiv", Bytes(50, 'x'));
  // The frontend scope is built inside the statement, so it exists in the child process that is
  // expected to exit. echo is set so that the message can reach the output EXPECT_EXIT matches.
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        ArchiveReader r;
        r.open_archive(first.c_str(), nullptr);
        r.read_header();
        read_stored(r);
      },
      testing::ExitedWithCode(2), "The archive is either in unknown format or damaged");
}

}  // namespace
