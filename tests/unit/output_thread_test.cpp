// kivx's output stage: an extraction through it leaves the same files, reports the same lines
// in the same order and ends with the same code as one on a single thread, also for entries
// larger than the ring, damaged entries, test runs and solid runs where entries are only decoded.
#include <gtest/gtest.h>

#include <string>

#include "extract_fixture.h"
#include "tools/common/output_thread.h"

namespace kiv_test {
namespace {

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i * seed + (i >> 13));
  return s;
}

struct Outcome {
  int code;
  std::string log;
  std::vector<std::string> files;
  std::string big;
};

struct OutputThreadTest : ExtractTest {
  Outcome run(ArchiveBuilder& b, bool staged, char command = 'X',
              const std::string& mask = std::string()) {
    std::filesystem::remove_all(out_path());
    fe.lines.clear();
    kiv::reset_error_state();
    kiv_tools::OutputThread stage;
    stage.takes_from = 0;
    int code = extract(b, [&](kiv::ExtractOptions& o) {
      if (staged) o.output_stage = &stage;
      o.command[0] = command;
      if (!mask.empty()) o.file_masks.add(mask.c_str());
    });
    Outcome r{code, fe.log(), tree(), {}};
    if (out_exists("big.bin")) r.big = read_out("big.bin");
    return r;
  }
};

TEST_F(OutputThreadTest, GivesWhatASingleThreadGives) {
  const std::string big = pattern(kiv_tools::OutputThread::kRingSize * 2 + 12345, 31);
  ArchiveBuilder b;
  b.file({.name = "small.txt", .data = "hello"});
  b.file({.name = "big.bin", .data = big});
  b.file({.name = "empty.txt", .data = ""});
  b.file({.name = "bad.bin", .data = pattern(70000, 7), .crc = 0x12345678u});
  b.file({.name = "after.txt", .data = "still extracted"});
  b.end();
  struct Case {
    char command;
    const char* mask;
  } cases[] = {{'X', ""}, {'T', ""}, {'X', "big.bin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.command) + " " + c.mask);
    Outcome single = run(b, false, c.command, c.mask);
    Outcome staged = run(b, true, c.command, c.mask);
    EXPECT_EQ(staged.code, single.code);
    EXPECT_EQ(staged.log, single.log);
    EXPECT_EQ(staged.files, single.files);
    EXPECT_TRUE(staged.big == single.big);
  }
  Outcome all = run(b, true);
  EXPECT_EQ(all.code, 3);
  EXPECT_TRUE(all.big == big);
  EXPECT_NE(all.log.find("bad.bin"), std::string::npos);
}

TEST_F(OutputThreadTest, OneStageServesManyRuns) {
  kiv_tools::OutputThread stage;
  stage.takes_from = 0;
  ArchiveBuilder b;
  b.file({.name = "a.txt", .data = pattern(300000, 5)});
  b.end();
  for (int i = 0; i < 3; i++) {
    std::filesystem::remove_all(out_path());
    EXPECT_EQ(extract(b, [&](kiv::ExtractOptions& o) { o.output_stage = &stage; }), 0);
    EXPECT_TRUE(read_out("a.txt") == pattern(300000, 5));
  }
}

}  // namespace
}  // namespace kiv_test
