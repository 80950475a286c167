// Per-file extraction: the rows of its failure table (password, unknown method, data CRC,
// output that is a device), the password flow, Unicode names, sizes that promise more than
// arrives, and solid archives whose declined or unselected entries are still decoded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "crypt/key_setup.h"
#include "extract_fixture.h"
#include "support/bit_writer.h"

namespace kiv_test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

using ExtractFile = ExtractTest;

TEST_F(ExtractFile, EncryptedFilesAskOnceForThePassword) {
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = "first secret", .password = "open sesame"});
  b.file({.name = "plain.txt", .data = "plain"});
  b.file({.name = "b.txt", .data = "second secret, a bit longer than one block", .version = 36,
          .password = "open sesame"});
  b.end();
  fe.answer_password("open sesame");
  EXPECT_EQ(extract(b), 0);
  EXPECT_EQ(read_out("a.txt"), "first secret");
  EXPECT_EQ(read_out("plain.txt"), "plain");
  EXPECT_EQ(read_out("b.txt"), "second secret, a bit longer than one block");
  ASSERT_EQ(fe.password_prompts.size(), 1u);
  EXPECT_EQ(fe.password_prompts[0].purpose, kiv::PasswordFor::kFileData);
  EXPECT_EQ(fe.password_prompts[0].name, "a.txt");
}

TEST_F(ExtractFile, APasswordInTheOptionsIsUsedWithoutAsking) {
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = "secret", .password = "pw"});
  b.end();
  EXPECT_EQ(extract(b, [](kiv::ExtractOptions& o) { kiv::copy_bounded(o.password, "pw", 128); }), 0);
  EXPECT_EQ(read_out("a.txt"), "secret");
  EXPECT_TRUE(fe.password_prompts.empty());
}

TEST_F(ExtractFile, NoPasswordEndsTheArchiveWithTwoCountedLines) {
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = "secret", .password = "pw"});
  b.file({.name = "b.txt", .data = "plain"});
  b.end();
  fe.answer_password(std::nullopt);
  EXPECT_EQ(extract(b), 1);  // nothing was extracted
  EXPECT_THAT(fe.error_lines(), ElementsAre("Wrong password for a.txt"));
  EXPECT_EQ(fe.message_count, 2);
  EXPECT_THAT(tree(), ElementsAre("out/", "test.kiv"));
}

TEST_F(ExtractFile, WrongPasswordFailsTheCrcDeletesTheFileAndGoesOn) {
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = "secret", .password = "right"});
  b.file({.name = "b.txt", .data = "plain"});
  b.end();
  fe.answer_password("wrong");
  EXPECT_EQ(extract(b), 3);
  EXPECT_THAT(fe.error_lines(),
              ElementsAre("CRC failed in the encrypted file a.txt (wrong password ?)"));
  EXPECT_THAT(tree(), ElementsAre("out/", "out/b.txt", "test.kiv"));
}

TEST_F(ExtractFile, DataCrcFailureLeavesNoFile) {
  ArchiveBuilder b;
  b.file({.name = "bad.txt", .data = "damaged data", .crc = 0x12345678});
  b.file({.name = "good.txt", .data = "fine"});
  b.end();
  EXPECT_EQ(extract(b), 3);
  EXPECT_THAT(fe.error_lines(), ElementsAre("CRC failed in bad.txt"));
  EXPECT_THAT(tree(), ElementsAre("out/", "out/good.txt", "test.kiv"));
}

TEST_F(ExtractFile, UnknownMethodIsAWarningAndTheEntryIsNotWritten) {
  ArchiveBuilder b;
  b.file({.name = "old.bin", .packed = Bytes(10, 1), .version = 20, .method = '3'});
  b.file({.name = "new.txt", .data = "new"});
  b.end();
  EXPECT_EQ(extract(b), 1);
  EXPECT_THAT(fe.error_lines(), ElementsAre("Unknown method in old.bin"));
  EXPECT_THAT(tree(), ElementsAre("out/", "out/new.txt", "test.kiv"));
}

TEST_F(ExtractFile, ASizeThatPromisesMoreThanArrivesLeavesNoZeroTail) {
  ArchiveBuilder b;
  b.file({.name = "short.txt", .data = "ten bytes!", .unpacked_size = 1000});
  b.end();
  EXPECT_EQ(extract(b), 0);
  EXPECT_EQ(read_out("short.txt"), "ten bytes!");
}

TEST_F(ExtractFile, UnicodeNamesLandUnderTheirOwnName) {
  ArchiveBuilder b;
  b.file({.name = "x", .wide = u"\u65e5\u672c\\\u00fcber \u0394.txt", .data = "unicode"});
  b.end();
  EXPECT_EQ(extract(b), 0);
  EXPECT_THAT(tree(), ElementsAre("out/", "out/\u65e5\u672c/", "out/\u65e5\u672c/\u00fcber \u0394.txt",
                                  "test.kiv"));
  // The narrow form of the name is what the user is shown.
  ASSERT_EQ(fe.announcements.size(), 1u);
  EXPECT_EQ(fe.announcements[0].first.substr(2), "\\\xfc" "ber ?.txt");
}

#ifndef _WIN32
// A pipe (or a device node, or a link) in the destination under an entry's name is replaced
// by the file when the user agrees, never written into.
TEST_F(ExtractFile, PipeInTheDestinationIsReplacedNotWrittenInto) {
  ArchiveBuilder b;
  b.file({.name = "fifo", .data = "data"});
  b.end();
  std::filesystem::create_directories(out_path());
  ASSERT_EQ(mkfifo(out_path("fifo").c_str(), 0666), 0);
  fe.answer_replace('Y');
  EXPECT_EQ(extract(b), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(out_path("fifo")));
  EXPECT_EQ(read_out("fifo"), "data");
}

// Outside the destination (a name the user typed) a pipe is still a device to the engine.
TEST_F(ExtractFile, OutputThatIsADeviceEndsTheRunWithAWriteError) {
  ArchiveBuilder b;
  b.file({.name = "first.txt", .data = "kept"});
  b.file({.name = "fifo", .data = "data"});
  b.end();
  b.save(archive_path());
  std::filesystem::create_directories(out_path());
  dir.write_file("out/fifo", "old");
  const std::string pipe = dir.join("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  EXPECT_EXIT(
      {
        fe.echo = true;
        fe.answer_replace('R', pipe);
        fe.answer_replace('Y');
        extract(archive_path());
      },
      testing::ExitedWithCode(5),
      HasSubstr("[error] Write error in the file " + pipe +
                ". Probably the disk is full\n[end code=5 result=5]"));
  EXPECT_EQ(read_out("first.txt"), "kept");
}
#endif

// --- Solid archives: hand-made LZ streams (every main symbol a 9-bit code, distance slots
// 6 bits, low distances and length slots 5 bits), so that an entry depends on the window
// its predecessor left.
using kiv::test::BitWriter;

void put_plain_tables(BitWriter& w) {
  w.align();
  w.put(0, 1);  // LZ block
  w.put(0, 1);  // fresh tables
  for (int i = 0; i < 20; i++) w.put(5, 4);
  for (int i = 0; i < 404; i++) w.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
}
void literals(BitWriter& w, const std::string& s) {
  for (unsigned char c : s) w.put(c, 9);
}
void end_keeping_tables(BitWriter& w) {
  w.put(256, 9);
  w.put(0, 1);  // more entries follow
  w.put(0, 1);  // with these tables
}

struct SolidArchive {
  std::string first = "solid archives share one window. ";
  std::string second = "solid archives";  // one match back into the first entry
  Bytes first_packed, second_packed;
  SolidArchive() {
    BitWriter w1;
    put_plain_tables(w1);
    literals(w1, first);
    end_keeping_tables(w1);
    first_packed = w1.finish(4);
    // Length 14 at distance 33: main symbol 271 + slot 9 (base 10, one extra bit: 11 + 3),
    // distance slot 10 (base 32, width 4: no high bits, the low part as a low-distance
    // symbol, 0 here), plus one.
    BitWriter w2;
    w2.put(271 + 9, 9);
    w2.put(1, 1);
    w2.put(10, 6);
    w2.put(0, 5);
    end_keeping_tables(w2);
    second_packed = w2.finish(4);
  }
  void add_to(ArchiveBuilder& b, const char* first_name, const char* second_name) {
    b.file({.name = first_name, .data = first, .packed = first_packed, .version = 29, .method = '3'});
    b.file({.name = second_name, .data = second, .packed = second_packed, .flags = 0x10,
            .version = 29, .method = '3'});
  }
};

TEST_F(ExtractFile, SolidArchiveDecodesAnEntryTheUserDeclined) {
  SolidArchive s;
  ArchiveBuilder b(0x08);
  s.add_to(b, "first.txt", "second.txt");
  b.end();
  std::filesystem::create_directories(out_path());
  dir.write_file("out/first.txt", "keep me");
  fe.answer_replace('N');
  EXPECT_EQ(extract(b), 0);
  EXPECT_EQ(read_out("first.txt"), "keep me");
  EXPECT_EQ(read_out("second.txt"), "solid archives");
  // Declined after "Extracting" was shown.
  EXPECT_THAT(fe.announcements,
              ElementsAre(std::make_pair(std::string("first.txt"), false),
                          std::make_pair(std::string("second.txt"), false)));
}

TEST_F(ExtractFile, SolidArchiveDecodesUnselectedEntriesWithoutCheckingThem) {
  SolidArchive s;
  ArchiveBuilder b(0x08);
  s.add_to(b, "__kiv_first.txt", "second.txt");
  b.end();
  EXPECT_EQ(extract(b), 0);
  EXPECT_THAT(tree(), ElementsAre("out/", "out/second.txt", "test.kiv"));
  EXPECT_EQ(read_out("second.txt"), "solid archives");
  EXPECT_THAT(fe.announcements,
              ElementsAre(std::make_pair(std::string("__kiv_first.txt"), true),
                          std::make_pair(std::string("second.txt"), false)));
  EXPECT_TRUE(fe.has_line("Skipping __kiv_first.txt"));
}

// A stored entry passes the decoder by: the solid entry after it goes on from the window of
// the packed entry before it (its match reaches 33 bytes back into the first entry), whether
// the stored entry carries the solid flag or not, and whether it is extracted or passed over.
TEST_F(ExtractFile, StoredEntriesInsideASolidChainLeaveTheWindowAlone) {
  const std::string noise = "stored bytes the decoder never sees";
  for (uint16_t stored_flags : {0x00, 0x10}) {
    for (const char* stored_name : {"stored.bin", "__kiv_stored.bin"}) {
      std::filesystem::remove_all(out_path());
      SolidArchive s;
      ArchiveBuilder b(0x08);
      b.file({.name = "first.txt", .data = s.first, .packed = s.first_packed, .version = 29,
              .method = '3'});
      b.file({.name = stored_name, .data = noise, .flags = stored_flags});
      b.file({.name = "second.txt", .data = s.second, .packed = s.second_packed, .flags = 0x10,
              .version = 29, .method = '3'});
      b.end();
      EXPECT_EQ(extract(b), 0) << stored_flags << stored_name;
      EXPECT_EQ(read_out("first.txt"), s.first);
      EXPECT_EQ(read_out("second.txt"), s.second) << stored_flags << stored_name;
      if (stored_name[0] == 's') {
        EXPECT_EQ(read_out("stored.bin"), noise);
      }
    }
  }
}

TEST_F(ExtractFile, WithoutTheSolidFlagTheSecondEntryCannotBeDecoded) {
  SolidArchive s;
  ArchiveBuilder b;  // not solid: the first entry is skipped, not decoded
  s.add_to(b, "__kiv_first.txt", "second.txt");
  b.end();
  EXPECT_EQ(extract(b), 3);
  EXPECT_THAT(fe.error_lines(), ElementsAre("CRC failed in second.txt"));
}

TEST_F(ExtractFile, TestModeChecksWithoutWriting) {
  ArchiveBuilder b;
  b.file({.name = "dir", .directory = true});
  b.file({.name = "dir\\good.txt", .data = "good"});
  b.file({.name = "bad.txt", .data = "bad", .crc = 1});
  b.end();
  EXPECT_EQ(extract(b, [](kiv::ExtractOptions& o) { o.command[0] = 'T'; }), 3);
  EXPECT_THAT(fe.error_lines(), ElementsAre("CRC failed in bad.txt"));
  EXPECT_THAT(tree(), ElementsAre("out/", "test.kiv"));
}

}  // namespace
}  // namespace kiv_test
