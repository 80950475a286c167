// A write that fails on a full disk, on a small tmpfs as the destination: Retry after space was
// freed gives the exact file, Cancel ends the run with code 5 and leaves no partial file; the
// same with kivx's output stage, whose second thread leaves the failed write to the first.
// Needs a Linux host where mounting is allowed; skipped elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <filesystem>

#include "extract_fixture.h"
#include "tools/common/output_thread.h"

namespace kiv_test {
namespace {

using testing::HasSubstr;

#ifndef _WIN32

std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i * 31 + (i >> 11));
  return s;
}

struct ExtractDiskFull : ExtractTest, testing::WithParamInterface<bool> {
  kiv_tools::OutputThread stage;
  ExtractDiskFull() { stage.takes_from = 0; }
  std::string mount_point;
  bool mounted = false;
  std::string data = pattern(600 * 1024);

  void SetUp() override {
    mount_point = out_path();
    std::filesystem::create_directories(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    mounted = true;
    // Leave less room than the entry needs.
    dir.write_file("out/filler.bin", std::string(700 * 1024, 'f'));
    ArchiveBuilder b;
    b.file({.name = "big.bin", .data = data});
    b.end();
    b.save(archive_path());
  }
  void TearDown() override {
    if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
  }
  int extract_staged() {
    return extract(archive_path(), [this](kiv::ExtractOptions& o) {
      if (GetParam()) o.output_stage = &stage;
    });
  }
};

void free_filler(void* context) {
  auto* t = static_cast<ExtractDiskFull*>(context);
  std::filesystem::remove(t->out_path("filler.bin"));
}

TEST_P(ExtractDiskFull, RetryAfterFreeingSpaceGivesTheExactFile) {
  fe.on_write_retry = free_filler;
  fe.on_write_retry_context = this;
  fe.answer_write_retry(true);
  EXPECT_EQ(extract_staged(), 0);
  ASSERT_EQ(fe.write_retry_prompts.size(), 1u);
  EXPECT_EQ(fe.write_retry_prompts[0], "Write error in the file " + dir.join("out/") +
                                           "big.bin. Probably the disk is full");
  EXPECT_TRUE(read_out("big.bin") == data);
  EXPECT_EQ(std::filesystem::file_size(out_path("big.bin")), data.size());
}

TEST_P(ExtractDiskFull, CancelEndsWithAWriteErrorAndNoPartialFile) {
  EXPECT_EXIT(
      {
        fe.echo = true;
        fe.answer_write_retry(false);
        extract_staged();
      },
      testing::ExitedWithCode(5),
      HasSubstr("Probably the disk is full\n[end code=5 result=5]"));
  EXPECT_FALSE(out_exists("big.bin"));
  EXPECT_TRUE(out_exists("filler.bin"));
}

INSTANTIATE_TEST_SUITE_P(SingleAndStaged, ExtractDiskFull, testing::Bool());

#else

TEST(ExtractDiskFull, NeedsATmpfs) { GTEST_SKIP() << "mounting a small disk needs a Linux host"; }

#endif

}  // namespace
}  // namespace kiv_test
