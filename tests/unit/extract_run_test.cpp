// The extraction run over hand-made archives: files and folders land with their bytes, names
// from the archive stay inside the destination, entries that are passed over, and the rows of
// the archive loop's failure table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "extract_fixture.h"
#include "platform/error_state.h"

namespace kiv_test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

using ExtractRun = ExtractTest;

// The pattern is deterministic and has no short period, for example 0x00 at i=0, 0xEF at i=1 (7919
// is 0x1EEF) and 0x79 at i=8 (0xF778 ^ 1). It also contains zero bytes.
std::string binary_data(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7919) ^ (i >> 3));
  return s;
}

TEST_F(ExtractRun, FilesAndFoldersLandWithTheirBytes) {
  ArchiveBuilder b;
  b.file({.name = "docs", .directory = true});
  b.file({.name = "docs\\readme.txt", .data = "hello\r\nworld"});
  b.file({.name = "empty.txt", .data = ""});
  b.file({.name = "deep\\er\\big.bin", .data = binary_data(200000)});
  b.end();
  EXPECT_EQ(extract(b), 0);
  EXPECT_EQ(read_out("docs/readme.txt"), "hello\r\nworld");
  EXPECT_TRUE(out_exists("empty.txt"));
  EXPECT_EQ(read_out("empty.txt"), "");
  EXPECT_EQ(read_out("deep/er/big.bin"), binary_data(200000));
  EXPECT_THAT(tree(), ElementsAre("out/", "out/deep/", "out/deep/er/", "out/deep/er/big.bin",
                                  "out/docs/", "out/docs/readme.txt", "out/empty.txt", "test.kiv"));
  // Every entry is announced, including the folder, which gives four. Index 1 is readme, named
  // with the backslash as stored.
  ASSERT_EQ(fe.announcements.size(), 4u);
  EXPECT_EQ(fe.announcements[1], std::make_pair(std::string("docs\\readme.txt"), false));
  EXPECT_TRUE(fe.has_line("Extracting deep\\er\\big.bin"));
  EXPECT_THAT(fe.error_lines(), IsEmpty());
  EXPECT_EQ(fe.message_count, 0);
  // Progress counts packed bytes of the archive file, up to its length.
  ASSERT_FALSE(fe.progress.empty());
  // The last progress report's first value equals the whole archive length, including the marker
  // and all headers.
  EXPECT_EQ(fe.progress.back().first, b.bytes().size());
  EXPECT_LE(fe.progress.back().second, b.bytes().size());
  EXPECT_EQ(fe.unexpected_prompts, 0);
}

// Each entry's data is its stored name, so reading the landed file back shows which stored name
// produced it. Drive letters, UNC prefixes, leading separators, "." and ".." parts are dropped,
// and "a\..\..\b6.txt" ends at b6.txt.
TEST_F(ExtractRun, NamesFromTheArchiveStayInsideTheDestination) {
  struct Case {
    const char* stored;
    const char* lands;
  } cases[] = {
      {"..\\..\\evil1.txt", "evil1.txt"},   {"C:\\x\\y2.txt", "x/y2.txt"},
      {"\\\\server\\share\\a3.txt", "a3.txt"}, {"\\x4.txt", "x4.txt"},
      {".\\.\\x5.txt", "x5.txt"},           {"a\\..\\..\\b6.txt", "b6.txt"},
      {"../../evil7.txt", "evil7.txt"},     {"/abs/path8.txt", "abs/path8.txt"},
      {"d:..\\evil9.txt", "evil9.txt"},     {"sub\\..\\..\\..\\evil10.txt", "evil10.txt"},
  };
  ArchiveBuilder b;
  for (const Case& c : cases) b.file({.name = c.stored, .data = c.stored});
  // A Unicode name is made safe in its own form as well.
  b.file({.name = "x", .wide = u"..\\..\\w\u00e9ird11.txt", .data = "wide"});
  b.end();
  EXPECT_EQ(extract(b), 0);
  for (const Case& c : cases) EXPECT_EQ(read_out(c.lands), c.stored) << c.stored;
  std::vector<std::string> t = tree();
  for (const std::string& p : t)
    EXPECT_TRUE(p == "test.kiv" || p.rfind("out/", 0) == 0) << p << " is outside the destination";
  // The wide name is written in its Unicode form, and é appears as UTF-8 in the tree.
  EXPECT_NE(std::find(t.begin(), t.end(), "out/w\u00e9ird11.txt"), t.end());
}

TEST_F(ExtractRun, ExtractsIntoTheCurrentFolderWithoutADestination) {
  ArchiveBuilder b;
  b.file({.name = "..\\up.txt", .data = "inside"});
  b.end();
  b.save(archive_path());
  std::filesystem::create_directory(out_path());
  char here[kiv::kPathSize];
  ASSERT_TRUE(kiv::get_current_folder(here, sizeof here));
  ASSERT_TRUE(kiv::set_current_folder(out_path().c_str()));
  // The one-name overload gets no destination folder, so the current folder, out, receives the
  // entry. The previous folder is restored before any check.
  kiv::run_extraction(archive_path().c_str());
  kiv::set_current_folder(here);
  EXPECT_EQ(kiv::error_state().result_code, 0);
  EXPECT_EQ(read_out("up.txt"), "inside");
  EXPECT_FALSE(dir.exists("up.txt"));
}

// Entries passed over are names starting with __kiv in any case, even inside a folder; an entry
// with attribute 0x08; and an entry with flag 0x800. In "dir__kiv_kept" the prefix does not start
// a name part, so it is kept, and it is the only one announced.
TEST_F(ExtractRun, KivNamesVolumeLabelsAndVersionEntriesArePassedOver) {
  ArchiveBuilder b;
  b.file({.name = "__kiv_setup.dat", .data = "hidden"});
  b.file({.name = "dir\\__KIV_x", .data = "hidden"});
  b.file({.name = "LABEL", .host_os = 0, .attributes = 0x08});
  b.file({.name = "v.txt;2", .data = "old version", .flags = 0x800});
  b.file({.name = "dir__kiv_kept", .data = "kept"});
  b.end();
  EXPECT_EQ(extract(b), 0);
  EXPECT_THAT(tree(), ElementsAre("out/", "out/dir__kiv_kept", "test.kiv"));
  EXPECT_EQ(fe.announcements.size(), 1u);
}

TEST_F(ExtractRun, AnArchiveOfSkippedEntriesOnlyEndsWithAWarningAndNoMessage) {
  ArchiveBuilder b;
  b.file({.name = "LABEL", .host_os = 1, .attributes = 0x08});
  b.file({.name = "v.txt;1", .data = "x", .flags = 0x800});
  b.end();
  // Extracting nothing at all yields warning code 1, without error lines or a message.
  EXPECT_EQ(extract(b), 1);
  EXPECT_THAT(fe.error_lines(), IsEmpty());
  EXPECT_EQ(fe.message_count, 0);
}

TEST_F(ExtractRun, VolumeLabelWithDataDoesNotDerailTheBlockLoop) {
  ArchiveBuilder b;
  // The label carries 40 packed bytes that must be stepped over; after.txt appearing shows that
  // the next header was still found.
  b.file({.name = "LABEL", .data = std::string(40, 'z'), .host_os = 2, .attributes = 0x08});
  b.file({.name = "after.txt", .data = "after"});
  b.end();
  EXPECT_EQ(extract(b), 0);
  EXPECT_EQ(read_out("after.txt"), "after");
}

// The rows of the archive loop's failure table that belong to one archive, checked right
// after process_archive (the run itself adds the "nothing extracted" warning).
TEST_F(ExtractRun, ArchiveThatCannotBeOpenedOrIsNoArchive) {
  struct Case {
    const char* file;
    const char* content;  // null: the file does not exist
    int code;
    const char* message;
  } cases[] = {
      {"missing.kiv", nullptr, 6, "Cannot open "},
      {"junk.kiv", "this is no archive at all", 1, nullptr},
      {"junk.KIV", "this is no archive at all", 1, nullptr},
      {"junk.exe", "this is no archive at all", 0, nullptr},
      {"short.kiv", "Kiv", 1, nullptr},
  };
  for (const Case& c : cases) {
    // error_state and the captured lines persist between cases, so both are reset before each one.
    // junk.exe gives 0 because process_archive alone does not count a non-archive with that
    // extension, while "Kiv" is too short for the marker.
    kiv::reset_error_state();
    fe.lines.clear();
    if (c.content) dir.write_file(c.file, c.content);
    kiv::ExtractOptions o;
    kiv::set_run_defaults(o);
    kiv::Extractor ex;
    kiv::copy_bounded(ex.archive_name, dir.join(c.file).c_str(), kiv::kPathSize);
    kiv::process_archive(ex, o);
    EXPECT_EQ(kiv::error_state().result_code, c.code) << c.file;
    if (c.message) {
      ASSERT_EQ(fe.error_lines().size(), 1u) << c.file;
      EXPECT_THAT(fe.error_lines()[0], HasSubstr(c.message + dir.join(c.file)));
    } else {
      EXPECT_THAT(fe.error_lines(), IsEmpty()) << c.file;
    }
  }
}

TEST_F(ExtractRun, NothingExtractedInTheWholeRunIsAWarning) {
  dir.write_file("junk.exe", "no archive");
  // Through run_extraction, the same junk.exe becomes code 1, because the whole run extracted
  // nothing.
  EXPECT_EQ(extract(dir.join("junk.exe")), 1);
  EXPECT_THAT(fe.error_lines(), IsEmpty());
}

TEST_F(ExtractRun, AnArchiveWithoutEndBlockEndsQuietly) {
  ArchiveBuilder b;
  // No end() is called, so the file simply stops after a.txt's data.
  b.file({.name = "a.txt", .data = "a"});
  EXPECT_EQ(extract(b), 0);
  EXPECT_EQ(read_out("a.txt"), "a");
  EXPECT_THAT(fe.error_lines(), IsEmpty());
}

TEST_F(ExtractRun, CommentAndUnknownBlocksAreSkipped) {
  ArchiveBuilder b;
  b.sub_block("CMT", to_bytes(";The comment\r\nSilent=1"));
  b.file({.name = "a.txt", .data = "a"});
  b.bare_block(0x77);
  b.sub_block("RR", to_bytes("recovery data"));
  b.file({.name = "b.txt", .data = "b"});
  b.end();
  EXPECT_EQ(extract(b), 0);
  EXPECT_THAT(tree(), ElementsAre("out/", "out/a.txt", "out/b.txt", "test.kiv"));
}

TEST_F(ExtractRun, EndOfTheDataAreaEndsTheArchiveAtTheNextFile) {
  // After each marker, the following file is not extracted, yet the code is 0. remove_all clears
  // out between rounds, and extract creates it again.
  for (int marker : {0x76, 0x79, 0x7A}) {
    ArchiveBuilder b;
    b.file({.name = "a.txt", .data = "a"});
    if (marker == 0x7A)
      b.sub_block("AV", to_bytes("authenticity"));
    else
      b.bare_block(marker);
    b.file({.name = "b.txt", .data = "b"});
    b.end();
    std::filesystem::remove_all(out_path());
    EXPECT_EQ(extract(b), 0) << marker;
    EXPECT_TRUE(out_exists("a.txt")) << marker;
    EXPECT_FALSE(out_exists("b.txt")) << marker;
  }
}

TEST_F(ExtractRun, CancelAtAnAnnouncementEndsTheArchive) {
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = "a"});
  b.file({.name = "b.txt", .data = "b"});
  b.end();
  // The second announcement cancels, so a.txt is written and b.txt is not; the exit code is not
  // checked.
  fe.cancel_after_announcements = 2;
  extract(b);
  EXPECT_TRUE(out_exists("a.txt"));
  EXPECT_FALSE(out_exists("b.txt"));
  EXPECT_EQ(fe.announcements.size(), 2u);
}

TEST_F(ExtractRun, SeveralArchivesInOneRun) {
  ArchiveBuilder a, b;
  a.file({.name = "one.txt", .data = "1"});
  a.end();
  b.file({.name = "two.txt", .data = "2"});
  b.end();
  a.save(dir.join("a.kiv"));
  b.save(dir.join("b.kiv"));
  // The tweak adds the second archive to the same run and destination.
  EXPECT_EQ(extract(dir.join("a.kiv"),
                    [&](kiv::ExtractOptions& o) { o.archive_names.add(dir.join("b.kiv").c_str()); }),
            0);
  EXPECT_EQ(read_out("one.txt"), "1");
  EXPECT_EQ(read_out("two.txt"), "2");
}

TEST_F(ExtractRun, MasksSelectEntries) {
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = "a"});
  b.file({.name = "b.dat", .data = "b"});
  b.file({.name = "sub\\c.txt", .data = "c"});
  b.file({.name = "sub\\d.dat", .data = "d"});
  b.end();
  EXPECT_EQ(extract(b, [](kiv::ExtractOptions& o) {
              // The mask list is cleared first to drop its default. *.txt matches a.txt and
              // sub\c.txt, and the exclude mask removes sub\c.txt, so no sub folder is made.
              o.file_masks.clear();
              o.file_masks.add("*.txt");
              o.exclude_masks.add("sub\\c.txt");
            }),
            0);
  EXPECT_THAT(tree(), ElementsAre("out/", "out/a.txt", "test.kiv"));
}

}  // namespace
}  // namespace kiv_test
