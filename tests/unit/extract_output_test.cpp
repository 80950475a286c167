// The overwrite policy: every answer of the replace prompt, the modes that answer without a
// prompt, read-only targets, folder entries whose name a file holds, and the 8.3 alias of
// another file (Windows only).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "extract/create_output.h"
#include "extract_fixture.h"
#include "platform/disk_file.h"

namespace kiv_test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

struct ExtractOutput : ExtractTest {
  // An archive with "sub\target.txt" (and a second file so that the run extracts something).
  void make_archive(const std::string& target = "sub\\target.txt") {
    ArchiveBuilder b;
    b.file({.name = target, .data = "new content", .mtime = kTime2});
    b.file({.name = "other.txt", .data = "other"});
    b.end();
    b.save(archive_path());
    std::filesystem::create_directories(out_path("sub"));
    dir.write_file("out/sub/target.txt", "old content");
  }
};

// The Yes answer lets the new entry overwrite the old file; exactly one prompt is shown, and it
// carries the entry's own details.
TEST_F(ExtractOutput, YesReplacesTheExistingFile) {
  make_archive();
  fe.answer_replace('Y');
  EXPECT_EQ(extract(archive_path()), 0);
  EXPECT_EQ(read_out("sub/target.txt"), "new content");
  ASSERT_EQ(fe.replace_prompts.size(), 1u);
  // The prompt name is the destination prefix from dir.join("out/") joined to the entry name
  // exactly as stored, backslash included, so the name is not converted to '/' before it is shown.
  EXPECT_EQ(fe.replace_prompts[0].name, dir.join("out/") + "sub\\target.txt");
  // 11 is the length of the entry's data, "new content", as the archive records its unpacked size.
  EXPECT_EQ(fe.replace_prompts[0].size, 11u);
  // The prompt carries the entry's packed DOS time, kTime2, not a converted file time, so it
  // compares equal to the constant.
  EXPECT_EQ(fe.replace_prompts[0].dos_time, kTime2);
}

TEST_F(ExtractOutput, NoKeepsTheExistingFileSilently) {
  make_archive();
  fe.answer_replace('N');
  // Keeping the old file is not a failure: the code stays 0, there are no error lines, and
  // other.txt is still extracted.
  EXPECT_EQ(extract(archive_path()), 0);
  EXPECT_EQ(read_out("sub/target.txt"), "old content");
  EXPECT_EQ(read_out("other.txt"), "other");
  EXPECT_THAT(fe.error_lines(), IsEmpty());
}

TEST_F(ExtractOutput, NoPromptShownCountsAsNo) {
  make_archive();
  // An answer of 0 stands for a prompt that was never answered; the old content remains, as with
  // 'N'.
  fe.answer_replace(0);
  EXPECT_EQ(extract(archive_path()), 0);
  EXPECT_EQ(read_out("sub/target.txt"), "old content");
}

TEST_F(ExtractOutput, RenameWithAPlainNameStaysInTheSameFolder) {
  make_archive();
  dir.write_file("out/sub/taken.txt", "taken");
  // Answers are used in queue order: "taken.txt" collides with the file written above, so a second
  // prompt appears for it and takes "renamed.txt".
  fe.answer_replace('R', "taken.txt");  // exists as well: asked again
  fe.answer_replace('R', "renamed.txt");
  EXPECT_EQ(extract(archive_path()), 0);
  EXPECT_EQ(read_out("sub/target.txt"), "old content");
  EXPECT_EQ(read_out("sub/taken.txt"), "taken");
  EXPECT_EQ(read_out("sub/renamed.txt"), "new content");
  ASSERT_EQ(fe.replace_prompts.size(), 2u);
  // The second prompt names the retyped name joined to the entry's own folder, sub\, and not to
  // the destination root.
  EXPECT_EQ(fe.replace_prompts[1].name, dir.join("out/") + "sub\\taken.txt");
}

TEST_F(ExtractOutput, RenameWithAFolderPartIsUsedAsTyped) {
  make_archive();
  std::filesystem::create_directories(dir.join("elsewhere"));
  // A full path typed at the prompt is not joined to sub; the data lands in the sibling folder
  // "elsewhere".
  fe.answer_replace('R', dir.join("elsewhere/moved.txt"));
  EXPECT_EQ(extract(archive_path()), 0);
  EXPECT_EQ(dir.read_file("elsewhere/moved.txt"), "new content");
  EXPECT_EQ(read_out("sub/target.txt"), "old content");
}

TEST_F(ExtractOutput, ModesAnswerWithoutAPrompt) {
  make_archive();
  // Both runs use the same out folder; the first keeps the file, and the second, with
  // kOverwriteAll, then replaces it.
  EXPECT_EQ(extract(archive_path(), [](kiv::ExtractOptions& o) { o.overwrite_mode = kiv::kOverwriteNone; }), 0);
  EXPECT_EQ(read_out("sub/target.txt"), "old content");
  EXPECT_EQ(extract(archive_path(), [](kiv::ExtractOptions& o) { o.overwrite_mode = kiv::kOverwriteAll; }), 0);
  EXPECT_EQ(read_out("sub/target.txt"), "new content");
  // replace_prompts collects prompts across both runs, so being empty shows that neither mode
  // asked.
  EXPECT_TRUE(fe.replace_prompts.empty());
}

TEST_F(ExtractOutput, ReadOnlyTargetIsReplaced) {
  make_archive();
  std::filesystem::permissions(out_path("sub/target.txt"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read);
  // This assertion makes sure the permission change really produced the read-only attribute, so
  // the test does not pass on a writable target.
  ASSERT_TRUE(kiv::get_attributes(out_path("sub/target.txt").c_str(), nullptr) & kiv::kAttrReadOnly);
  fe.answer_replace('Y');
  EXPECT_EQ(extract(archive_path()), 0);
  EXPECT_EQ(read_out("sub/target.txt"), "new content");
}

TEST_F(ExtractOutput, CancelEndsTheRunWith255AndDeletesOpenOutput) {
  make_archive();
  // EXPECT_EXIT runs the block in a child process; echo makes the front end print its lines, so
  // the end line can be matched in the child's output. in_progress is never deleted, so that
  // DiskFile is still open when the run exits.
  EXPECT_EXIT(
      {
        fe.echo = true;
        // An output that is still being written when the run ends must not stay behind.
        auto* in_progress = new kiv::DiskFile;
        in_progress->create(out_path("partial.bin").c_str(), nullptr);
        in_progress->write("part", 4);
        fe.answer_replace('C');
        extract(archive_path());
      },
      testing::ExitedWithCode(255), HasSubstr("[end code=255 result=255]"));
  // These checks run in the parent after the child has ended. The cancel came at the first entry,
  // so target.txt is unchanged and other.txt, stored after it, was never written.
  EXPECT_EQ(read_out("sub/target.txt"), "old content");
  EXPECT_FALSE(out_exists("partial.bin"));
  EXPECT_FALSE(out_exists("other.txt"));
}

// A folder entry whose name is held by a plain file is asked about like a file. With Yes, the file
// is replaced by a folder, and sub\inner.txt can then be written into it.
TEST_F(ExtractOutput, FolderEntryOverAFileAnsweredYesReplacesTheFile) {
  ArchiveBuilder b;
  b.file({.name = "sub", .mtime = kTime2, .directory = true});
  b.file({.name = "sub\\inner.txt", .data = "inner"});
  b.end();
  std::filesystem::create_directories(out_path());
  dir.write_file("out/sub", "a file where the folder goes");
  fe.answer_replace('Y');
  EXPECT_EQ(extract(b), 0);
  EXPECT_TRUE(std::filesystem::is_directory(out_path("sub")));
  EXPECT_EQ(read_out("sub/inner.txt"), "inner");
  ASSERT_EQ(fe.replace_prompts.size(), 1u);
  EXPECT_EQ(fe.replace_prompts[0].name, dir.join("out/") + "sub");
}

TEST_F(ExtractOutput, FolderEntryOverAFileAnsweredNoCannotBeCreated) {
  ArchiveBuilder b;
  b.file({.name = "sub", .directory = true});
  b.end();
  std::filesystem::create_directories(out_path());
  dir.write_file("out/sub", "kept");
  fe.answer_replace('N');
  // Refusing the replacement makes the folder impossible to create, so the code is 9 with one
  // "Cannot create folder" line, and the file is untouched.
  EXPECT_EQ(extract(b), 9);
  EXPECT_THAT(fe.error_lines(), ElementsAre("Cannot create folder " + dir.join("out/") + "sub"));
  EXPECT_EQ(read_out("sub"), "kept");
}

TEST_F(ExtractOutput, AnExistingFolderTakesTheEntryWithoutAPrompt) {
  ArchiveBuilder b;
  b.file({.name = "sub", .directory = true});
  b.file({.name = "sub\\a.txt", .data = "a"});
  b.end();
  std::filesystem::create_directories(out_path("sub"));
  EXPECT_EQ(extract(b), 0);
  EXPECT_EQ(read_out("sub/a.txt"), "a");
  EXPECT_TRUE(fe.replace_prompts.empty());
}

// An existing folder cannot be replaced by a file even after a queued 'Y'. The code is 9, the
// message lacks the word "folder", and later entries are still extracted.
TEST_F(ExtractOutput, AFileCannotBeCreatedWhereAFolderIs) {
  ArchiveBuilder b;
  b.file({.name = "sub", .data = "file data"});
  b.file({.name = "other.txt", .data = "other"});
  b.end();
  std::filesystem::create_directories(out_path("sub"));
  fe.answer_replace('Y');
  EXPECT_EQ(extract(b), 9);
  EXPECT_THAT(fe.error_lines(), ElementsAre("Cannot create " + dir.join("out/") + "sub"));
  EXPECT_EQ(read_out("other.txt"), "other");
}

TEST_F(ExtractOutput, AnUnusableNameIsMadeUsableAndTriedAgain) {
  ArchiveBuilder b;
  b.file({.name = "what?.txt", .data = "question"});
  b.end();
#ifdef _WIN32
  // The system refuses the name; the second try uses what_.txt.
  EXPECT_EQ(extract(b), 9);
  // The error line names the refused original; the data then appears under the name with '?'
  // replaced by '_'.
  EXPECT_THAT(fe.error_lines(), ElementsAre("Cannot create " + dir.join("out/") + "what?.txt"));
  EXPECT_EQ(read_out("what_.txt"), "question");
#else
  // Here the name is a legal one.
  EXPECT_EQ(extract(b), 0);
  EXPECT_EQ(read_out("what?.txt"), "question");
#endif
}

#ifdef _WIN32
// A file whose 8.3 alias is the name of the new entry keeps its long name and data; the
// entry gets its own file.
TEST_F(ExtractOutput, ShortNameOfAnotherFileIsMovedAside) {
  std::filesystem::create_directories(out_path());
  dir.write_file("out/Program notes.txt", "notes");
  kiv::FindData fd;
  ASSERT_TRUE(kiv::DirScanner::find_one(out_path("Program notes.txt").c_str(), nullptr, &fd));
  // find_one leaves short_name empty when the volume keeps no 8.3 names, and then there is no
  // alias to collide with.
  if (!fd.short_name[0]) GTEST_SKIP() << "no 8.3 names on this file system";
  std::string alias = fd.short_name;
  ArchiveBuilder b;
  b.file({.name = alias, .data = "entry"});
  b.end();
  // The exit code is not checked; only the long-named file's data and, if no prompt came, the
  // entry's own file are checked.
  fe.answer_replace('N');  // only if the alias could not be freed
  extract(b);
  EXPECT_EQ(read_out("Program notes.txt"), "notes");
  if (fe.replace_prompts.empty()) {
    EXPECT_EQ(read_out(alias), "entry");
  }
}
#endif

}  // namespace
}  // namespace kiv_test
