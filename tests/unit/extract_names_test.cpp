// Entry names that cannot be used as they stand: names longer than the name buffers, names
// that lead to the destination itself, and (on Windows) names the system reads as devices,
// streams or shorter names. Each is extracted under a safe name or refused, with a message
// and exit code 9; nothing is written to another entry's name or outside the destination.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "extract_fixture.h"

namespace {

using namespace kiv_test;
using testing::ElementsAre;
using testing::HasSubstr;

class ExtractNames : public ExtractTest {};

TEST_F(ExtractNames, NameLongerThanTheBuffersIsRefusedNotCut) {
  const std::string stem(1100, 'x');
  ArchiveBuilder b;
  b.file({.name = stem + "1", .data = "first"});
  b.file({.name = stem + "2", .data = "second"});  // the same first 1023 characters
  b.file({.name = "short.txt", .data = "short"});
  b.end();
  EXPECT_EQ(extract(b), 9);
  EXPECT_EQ(fe.error_lines().size(), 2u);
  EXPECT_THAT(fe.error_lines()[0], HasSubstr("Cannot create xxxx"));
  EXPECT_THAT(tree(), ElementsAre("out/", "out/short.txt", "test.kiv"));
}

TEST_F(ExtractNames, LongUnicodeNameIsRefusedToo) {
  ArchiveBuilder b;
  b.file({.name = "x", .wide = std::u16string(1030, u'\u00e9'), .data = "long"});
  b.end();
  EXPECT_EQ(extract(b), 9);
  EXPECT_THAT(tree(), ElementsAre("out/", "test.kiv"));
}

// The destination is the user's: an entry that names it changes neither its attributes nor
// its times, and a file cannot take its place.
TEST_F(ExtractNames, EntriesThatNameTheDestinationItself) {
  std::filesystem::create_directories(out_path());
  struct stat before;
  ASSERT_EQ(stat(out_path().c_str(), &before), 0);
  ArchiveBuilder b;
  for (const char* name : {".", "a\\..", "..\\"})
    b.file({.name = name, .flags = kDirFlags, .attributes = 0x10 | 0x01 | 0x02, .mtime = kTime2});
  b.file({.name = ".", .data = "a file"});
  b.file({.name = "b.txt", .data = "b"});
  b.end();
  EXPECT_EQ(extract(b), 9);
  struct stat after;
  ASSERT_EQ(stat(out_path().c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(fe.error_lines().size(), 1u);
  EXPECT_THAT(fe.error_lines()[0], HasSubstr("Cannot create "));
  EXPECT_THAT(tree(), ElementsAre("out/", "out/b.txt", "test.kiv"));
}

// Names Windows reads as something else. Under Windows rules each comes out under its safe
// name with an error line (what could not be created) and a line saying what it is
// extracted as; elsewhere
// every one of them is a legal name and is kept.
TEST_F(ExtractNames, DeviceStreamAndTrailingDotNames) {
  ArchiveBuilder b;
  b.file({.name = "nul.txt", .data = "1"});
  b.file({.name = "dir\\CON\\x", .data = "2"});
  b.file({.name = "a.", .data = "3"});
  b.file({.name = "a", .data = "4"});
  b.file({.name = "f.txt:s", .data = "5"});
  b.file({.name = "Aux", .flags = kDirFlags, .attributes = 0x10});
  b.end();
  if (kiv::uses_windows_names()) {
    EXPECT_EQ(extract(b), 9);
    EXPECT_THAT(tree(), ElementsAre("out/", "out/_Aux/", "out/_nul.txt", "out/a", "out/a_",
                                    "out/dir/", "out/dir/_CON/", "out/dir/_CON/x",
                                    "out/f.txt_s", "test.kiv"));
    EXPECT_EQ(read_out("a_"), "3");
    EXPECT_EQ(read_out("a"), "4");
    EXPECT_THAT(fe.error_lines(), testing::Contains(testing::EndsWith("out\\nul.txt")));
    EXPECT_TRUE(fe.has_line("f.txt:s is extracted as "));
    EXPECT_TRUE(fe.has_line("f.txt_s"));
    EXPECT_EQ(fe.error_lines().size(), 5u);
  } else {
    EXPECT_EQ(extract(b), 0);
    EXPECT_THAT(tree(), ElementsAre("out/", "out/Aux/", "out/a", "out/a.", "out/dir/",
                                    "out/dir/CON/", "out/dir/CON/x", "out/f.txt:s",
                                    "out/nul.txt", "test.kiv"));
  }
}

}  // namespace
