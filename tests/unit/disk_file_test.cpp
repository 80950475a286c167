// DiskFile: open modes, reading and writing, positioning, the delete-on-destroy rule of
// created files, the open-files table with its 256 slots, and the error routing (quiet with
// report_errors off, fatal or retried with it on).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "platform/disk_file.h"
#include "platform/error_state.h"
#include "platform/paths.h"
#include "support/fake_frontend.h"
#include "support/temp_folder.h"

using kiv::DiskFile;
using kiv_test::FakeFrontendScope;
using kiv_test::TempFolder;
using testing::HasSubstr;

namespace {

// Every test must start and end with an empty open-files table, so a file left open by a test
// shows up as a failure.
class DiskFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DiskFile::open_file_count(), 0); }
  void TearDown() override { EXPECT_EQ(DiskFile::open_file_count(), 0); }
  std::string path(const char* name) { return dir.join(name); }
  FakeFrontendScope scope;
  TempFolder dir;
};

TEST_F(DiskFileTest, CreateWriteReadSeekTell) {
  DiskFile f;
  EXPECT_FALSE(f.is_open());
  ASSERT_TRUE(f.create(path("a.bin").c_str(), nullptr));
  EXPECT_TRUE(f.created);
  EXPECT_EQ(DiskFile::open_file_count(), 1);
  f.write("hello world", 11);
  f.write("", 0);
  EXPECT_EQ(f.tell(), 11);
  ASSERT_TRUE(f.seek(0, kiv::kSeekBegin));
  char buf[32] = {};
  EXPECT_EQ(f.read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // The length is 11, so -5 from the end is position 6, where "w" stands. read_byte then moves to
  // 7, and -2 from there gives 5.
  ASSERT_TRUE(f.seek(-5, kiv::kSeekEnd));  // negative offsets become absolute ones
  EXPECT_EQ(f.read_byte(), 'w');
  ASSERT_TRUE(f.seek(-2, kiv::kSeekCurrent));
  EXPECT_EQ(f.tell(), 5);
  // From position 5 only " world" is left, 6 bytes. After that, read returns 0 and read_byte
  // returns 0.
  EXPECT_EQ(f.read(buf, 32), 6);
  EXPECT_EQ(f.read(buf, 32), 0);  // end of file is 0, not -1
  EXPECT_EQ(f.read_byte(), 0);
  EXPECT_TRUE(f.close());
  EXPECT_EQ(DiskFile::open_file_count(), 0);
  EXPECT_EQ(dir.read_file("a.bin"), "hello world");
}

TEST_F(DiskFileTest, OpenIsReadOnlyUnlessUpdating) {
  dir.write_file("r.bin", "0123456789");
  DiskFile f;
  ASSERT_TRUE(f.open(path("r.bin").c_str(), nullptr));
  EXPECT_FALSE(f.created);
  EXPECT_STREQ(f.name, path("r.bin").c_str());
  EXPECT_EQ(f.wide_name[0], 0);
  f.report_errors = false;
  f.write("xx", 2);  // dropped without a word
  EXPECT_TRUE(scope.fe.write_retry_prompts.empty());
  EXPECT_TRUE(f.close());
  EXPECT_EQ(dir.read_file("r.bin"), "0123456789");

  // The third argument opens for update: the write overwrites bytes 3 and 4 in place, and the file
  // keeps its length.
  ASSERT_TRUE(f.open(path("r.bin").c_str(), nullptr, true));
  ASSERT_TRUE(f.seek(3, kiv::kSeekBegin));
  f.write("ab", 2);
  f.close();
  EXPECT_EQ(dir.read_file("r.bin"), "012ab56789");
}

TEST_F(DiskFileTest, FileLengthKeepsThePosition) {
  dir.write_file("l.bin", std::string(1000, 'x'));
  DiskFile f;
  ASSERT_TRUE(f.open(path("l.bin").c_str(), nullptr));
  f.seek(123, kiv::kSeekBegin);
  EXPECT_EQ(f.file_length(), 1000);
  EXPECT_EQ(f.tell(), 123);
}

TEST_F(DiskFileTest, SetLengthSizesTheFileAndRewinds) {
  DiskFile f;
  ASSERT_TRUE(f.create(path("s.bin").c_str(), nullptr));
  // set_length both sizes the file and puts the position back to 0. The later set_length(2)
  // truncates "abc" to "ab".
  f.set_length(4096);
  EXPECT_EQ(f.tell(), 0);
  EXPECT_EQ(f.file_length(), 4096);
  f.write("abc", 3);
  f.set_length(2);
  EXPECT_EQ(f.file_length(), 2);
  f.close();
  EXPECT_EQ(dir.read_file("s.bin"), "ab");
}

TEST_F(DiskFileTest, CloseCountsEveryCallAlsoWhenNothingIsOpen) {
  DiskFile f;
  // close on an object that never opened anything returns true and still counts the call.
  EXPECT_TRUE(f.close());
  EXPECT_EQ(f.close_count, 1u);
  ASSERT_TRUE(f.create(path("c.bin").c_str(), nullptr));
  EXPECT_TRUE(f.close());
  EXPECT_TRUE(f.close());
  EXPECT_EQ(f.close_count, 3u);
  EXPECT_TRUE(f.seek(10, kiv::kSeekBegin));  // nothing open: nothing to do
}

TEST_F(DiskFileTest, DestroyDeletesAnUnclosedCreatedFileOnly) {
  {
    DiskFile f;
    ASSERT_TRUE(f.create(path("dropped.bin").c_str(), nullptr));
    f.write("data", 4);
  }
  // The destructor deleted the created file because it was never closed.
  EXPECT_FALSE(dir.exists("dropped.bin"));
  {
    DiskFile f;
    ASSERT_TRUE(f.create(path("kept.bin").c_str(), nullptr));
    f.write("data", 4);
    f.close();
  }
  EXPECT_EQ(dir.read_file("kept.bin"), "data");
  {
    DiskFile f;
    ASSERT_TRUE(f.open(path("kept.bin").c_str(), nullptr));
  }
  EXPECT_TRUE(dir.exists("kept.bin"));  // an opened file is only closed
}

TEST_F(DiskFileTest, RemoveClosesAndDeletes) {
  DiskFile f;
  ASSERT_TRUE(f.create(path("gone.bin").c_str(), nullptr));
  EXPECT_TRUE(f.remove());
  EXPECT_FALSE(f.is_open());
  EXPECT_FALSE(dir.exists("gone.bin"));
  // After the first remove nothing is open and no file name is left, so the second call returns
  // false.
  EXPECT_FALSE(f.remove());  // nothing left to delete
}

TEST_F(DiskFileTest, OpenFailuresAreQuietUnlessReported) {
  DiskFile f;
  EXPECT_FALSE(f.open(path("missing.bin").c_str(), nullptr));
  EXPECT_TRUE(scope.fe.lines.empty());
  // open_or_report prints "Cannot open" but leaves result_code at 0. Only create_or_report sets
  // kExitCreate.
  EXPECT_FALSE(f.open_or_report(path("missing.bin").c_str(), nullptr));
  ASSERT_EQ(scope.fe.lines.size(), 1u);
  EXPECT_EQ(scope.fe.lines[0].text, "Cannot open " + path("missing.bin"));
  EXPECT_EQ(kiv::error_state().result_code, 0);
  EXPECT_EQ(f.name[0], 0);  // a failed open stores nothing

  std::string bad = dir.join("no-such-folder/x.bin");
  EXPECT_FALSE(f.create(bad.c_str(), nullptr));
  EXPECT_EQ(kiv::error_state().result_code, 0);
  EXPECT_FALSE(f.create_or_report(bad.c_str(), nullptr));
  EXPECT_EQ(kiv::error_state().result_code, kiv::kExitCreate);
  EXPECT_TRUE(scope.fe.has_line("Cannot create " + bad));
}

TEST_F(DiskFileTest, AFolderIsNotAFile) {
  DiskFile f;
  EXPECT_FALSE(f.open(dir.path().c_str(), nullptr));
}

TEST_F(DiskFileTest, NarrowNameComesFromTheWideOneWhenAbsent) {
  std::u16string wide;
  // The path is widened one byte to one UTF-16 unit at a time. The narrow name the object stores
  // must come back equal to the original path.
  for (char c : path("w.bin")) wide += static_cast<char16_t>(c);
  DiskFile f;
  ASSERT_TRUE(f.create(nullptr, wide.c_str()));
  EXPECT_STREQ(f.name, path("w.bin").c_str());
  f.close();
  EXPECT_TRUE(dir.exists("w.bin"));
}

TEST_F(DiskFileTest, ReopeningAnOpenObjectListsItOnce) {
  dir.write_file("x.bin", "x");
  DiskFile f;
  ASSERT_TRUE(f.open(path("x.bin").c_str(), nullptr));
  // Opening again on an open object first closes the old handle (close_count 1) and keeps a single
  // table entry.
  ASSERT_TRUE(f.open(path("x.bin").c_str(), nullptr));
  EXPECT_EQ(DiskFile::open_file_count(), 1);
  EXPECT_EQ(f.close_count, 1u);
}

TEST_F(DiskFileTest, SeekFailureIsQuietWithoutReports) {
  DiskFile f;
  ASSERT_TRUE(f.create(path("q.bin").c_str(), nullptr));
  f.report_errors = false;
  // Positions before the start fail. With report_errors off, seek returns false and prints
  // nothing.
  EXPECT_FALSE(f.seek(-100, kiv::kSeekBegin));
  EXPECT_FALSE(f.seek(-100, kiv::kSeekEnd));
  EXPECT_TRUE(scope.fe.lines.empty());
}

TEST_F(DiskFileTest, TimesAndAttributes) {
  DiskFile f;
  ASSERT_TRUE(f.create(path("t.bin").c_str(), nullptr));
  kiv::FileTime mtime;
  mtime.from_dos(0x5A8E6C21);  // 2025-04-14 13:33:02
  kiv::FileTime unset;
  // A default FileTime is passed as the second time and null as the third. The modification time
  // must read back with the same DOS value.
  EXPECT_TRUE(f.set_times(&mtime, &unset, nullptr));
  f.close();
  kiv::FindData fd;
  ASSERT_TRUE(kiv::DirScanner::find_one(path("t.bin").c_str(), nullptr, &fd));
  EXPECT_EQ(fd.mtime.year, 2025);
  EXPECT_EQ(fd.mtime.to_dos(), 0x5A8E6C21u);

  // Called on a closed object, set_attributes acts through the name stored at open.
  EXPECT_TRUE(f.set_attributes(kiv::kAttrReadOnly));  // works on the stored name when closed
  uint32_t attr = kiv::get_attributes(path("t.bin").c_str(), nullptr);
  EXPECT_TRUE(attr & kiv::kAttrReadOnly);
  EXPECT_FALSE(kiv::is_directory(attr));
  EXPECT_TRUE(kiv::clear_attributes(path("t.bin").c_str(), nullptr));
  EXPECT_FALSE(kiv::get_attributes(path("t.bin").c_str(), nullptr) & kiv::kAttrReadOnly);
}

// The table has 256 slots. A 257th file still opens, but it stays unlisted, so close_all_on_abort
// closes only the listed files and the extra file keeps its handle and data.
TEST_F(DiskFileTest, AFullTableStillOpensButAbortDoesNotSeeTheExtraFile) {
  dir.write_file("shared.bin", "s");
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < 256; i++) {
    files.push_back(std::make_unique<DiskFile>());
    ASSERT_TRUE(files.back()->open(path("shared.bin").c_str(), nullptr)) << i;
  }
  EXPECT_EQ(DiskFile::open_file_count(), 256);
  DiskFile extra;
  ASSERT_TRUE(extra.create(path("extra.bin").c_str(), nullptr));
  extra.write("abc", 3);
  EXPECT_EQ(DiskFile::open_file_count(), 256);

  EXPECT_TRUE(DiskFile::close_all_on_abort());
  EXPECT_EQ(DiskFile::open_file_count(), 0);
  for (auto& f : files) EXPECT_FALSE(f->is_open());
  EXPECT_TRUE(extra.is_open());
  EXPECT_TRUE(dir.exists("extra.bin"));
  extra.close();
  EXPECT_EQ(dir.read_file("extra.bin"), "abc");
  EXPECT_EQ(dir.read_file("shared.bin"), "s");
}

TEST_F(DiskFileTest, SeekFailureEndsTheProcessSilently) {
  // A fixed folder name gives this test and the child process of EXPECT_EXIT the same path to
  // check.
  TempFolder fixed("kiv-seek-death-test");
  std::string name = fixed.join("e.bin");
  // With report_errors on by default, a failed seek ends the process with code 2 and no "[error]"
  // line. The created file is deleted on the way out.
  EXPECT_EXIT(
      {
        scope.fe.echo = true;
        DiskFile f;
        f.create(name.c_str(), nullptr);
        f.seek(-1, kiv::kSeekBegin);
      },
      testing::ExitedWithCode(2), testing::Not(HasSubstr("[error]")));
  EXPECT_FALSE(fixed.exists("e.bin"));
}

#ifndef _WIN32
TEST_F(DiskFileTest, ReadErrorIsQuietOrFatal) {
  // Reading the start of a process's own memory map fails with an I/O error.
  DiskFile f;
  ASSERT_TRUE(f.open("/proc/self/mem", nullptr));
  f.report_errors = false;
  char buf[16];
  // With reports off, the read error returns -1. With them on (the default in the child), the
  // process ends with code 2 and prints the message.
  EXPECT_EQ(f.read(buf, sizeof buf), -1);
  f.close();
  EXPECT_EXIT(
      {
        scope.fe.echo = true;
        DiskFile g;
        g.open("/proc/self/mem", nullptr);
        g.read(buf, sizeof buf);
      },
      testing::ExitedWithCode(2), HasSubstr("[error] Read error in the file /proc/self/mem"));
}

TEST_F(DiskFileTest, DevicesAreRecognised) {
  DiskFile f;
  ASSERT_TRUE(f.open("/dev/null", nullptr));
  EXPECT_TRUE(f.is_device());
  f.close();
  // is_device reflects the open handle only: after close it is false.
  EXPECT_FALSE(f.is_device());
  dir.write_file("plain", "p");
  ASSERT_TRUE(f.open(path("plain").c_str(), nullptr));
  EXPECT_FALSE(f.is_device());
}

// A file size limit makes a write stop part-way, like a disk that fills up during a block.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that a write beyond the limit fails with an error instead of killing the
  // process. The old limit and handler are saved for the destructor.
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    set(limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  void set(rlim_t limit) {
    // Only the soft limit changes; the hard limit is copied from the saved value.
    struct rlimit r = saved_;
    r.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  struct rlimit saved_;
  sighandler_t old_handler_;
};

TEST_F(DiskFileTest, RetryAfterAPartialWriteLeavesTheBlockOnce) {
  std::string block(10000, 'b');
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>('a' + i % 26);
  DiskFile f;
  ASSERT_TRUE(f.create(path("retry.bin").c_str(), nullptr));
  f.write("head", 4);
  {
    // "head" already holds 4 of the 4096 allowed bytes, so the 10000-byte write stops part-way.
    // The final file must hold the block exactly once: the retry goes on from where the write
    // stopped and writes no byte twice.
    FileSizeLimit limit(4096);
    scope.fe.answer_write_retry(true);  // first Retry: the disk is still full
    scope.fe.answer_write_retry(true);  // second Retry: space was freed
    scope.fe.on_write_retry = [](void* ctx) {
      auto* l = static_cast<FileSizeLimit*>(ctx);
      // The static counter counts prompts across calls, so the limit is lifted only on the second
      // Retry.
      static int calls = 0;
      if (++calls == 2) l->lift();
    };
    scope.fe.on_write_retry_context = &limit;
    f.write(block.data(), block.size());
  }
  f.write("tail", 4);
  f.close();
  EXPECT_EQ(scope.fe.write_retry_prompts.size(), 2u);
  EXPECT_EQ(scope.fe.write_retry_prompts[0],
            "Write error in the file " + path("retry.bin") + ". Probably the disk is full");
  EXPECT_EQ(dir.read_file("retry.bin"), "head" + block + "tail");
}

TEST_F(DiskFileTest, CancelledWriteRetryEndsWith5AndDeletesTheFile) {
  TempFolder fixed("kiv-write-death-test");
  std::string name = fixed.join("full.bin");
  // Answering Cancel to the retry prompt ends the process with code 5 after the message, and the
  // created file is deleted.
  EXPECT_EXIT(
      {
        scope.fe.echo = true;
        scope.fe.answer_write_retry(false);
        FileSizeLimit limit(1000);
        DiskFile f;
        f.create(name.c_str(), nullptr);
        std::string block(5000, 'z');
        f.write(block.data(), block.size());
      },
      testing::ExitedWithCode(5),
      HasSubstr("[error] Write error in the file " + name + ". Probably the disk is full"));
  EXPECT_FALSE(fixed.exists("full.bin"));
}
#endif

}  // namespace
