// Damaged archives: cut at every byte offset, and with bytes of every header changed at
// random. Opening, walking and reading the comment must end without a crash, with only the
// messages and exit codes the reader defines (the sanitizer build checks every read).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <string>

#include "archive/archive_reader.h"
#include "archive/comment_reader.h"
#include "pack/archive_writer.h"
#include "platform/error_state.h"
#include "support/archive_test_util.h"
#include "support/fake_frontend.h"

using namespace kiv_test;
using kiv::ArchiveReader;
using kiv::ArchiveWriter;

namespace {

Bytes sample_archive(const char* header_password = nullptr) {
  kiv::ArchiveOptions o;
  o.header_password = header_password;
  auto v = write_archive([](ArchiveWriter& w) {
    kiv::EntryOptions t;
    t.dos_mtime = 0x5A8E6C21;
    t.ext_time[0] = {true, 0, true, 2, 0x123400};
    t.ext_time[2] = {true, 0x5A8E6C21, false, 1, 0x110000};
    kiv::EntryName u;
    u.oem = "?ber.txt";
    u.wide = u"\u00dcber.txt";
    u.form = kiv::NameForm::kCompact;
    kiv::EntryName u8;
    u8.oem = "x";
    u8.wide = u"\u041c\u0438\u0440";
    u8.form = kiv::NameForm::kUtf8;
    const uint8_t extra[] = {':', 0, 's', 0};
    const uint8_t body[] = {1, 2, 3};
    kiv::MemoryDataSource a("alpha", 5), b("beta", 4), c("gamma", 5), s("stream", 6);
    return w.add_comment("Title=x", 7, false) && w.add_file(u, a, 5, t) &&
           w.add_directory(narrow_name("dir"), {}) && w.add_file(u8, b, 4, {}) &&
           w.add_subblock("STM", extra, sizeof extra, &s, 6, {}) &&
           w.add_raw_block(0x79, 0, body, sizeof body, body, sizeof body) &&
           w.add_file(narrow_name("dir/c"), c, 5, {});
  }, o);
  return v.empty() ? Bytes{} : v[0];
}

class Robustness : public testing::Test {
 protected:
  // Opens, walks and reads the comment; returns the number of blocks read.
  size_t exercise(const Bytes& bytes, const char* password = nullptr) {
    scope.fe.echo = getenv("KIV_ECHO") != nullptr;
    std::string path = write_file(dir, "damaged.kiv", bytes);
    // A changed main header may ask for encrypted headers: a password is always at hand, so
    // no prompt (whose Cancel would end the process) is shown.
    kiv::ReaderOptions options;
    std::strcpy(options.password, password ? password : "any");
    ArchiveReader r(&options);
    if (!r.open(path.c_str(), nullptr) || !r.identify(true)) return 0;
    kiv::ByteArray comment;
    if (r.is_open()) kiv::read_comment(r, comment);
    if (!r.is_open()) return 0;
    return walk(r, 1000).size();
  }
  void check_messages(const std::string& context) {
    static const std::regex allowed(
        "Unexpected end of archive|The archive comment header is corrupt|The file \"[\\s\\S]*\" header is corrupt|The archive header is corrupt|"
        "CRC failed in the encrypted file [\\s\\S]* \\(wrong password \\?\\)");
    for (const std::string& line : scope.fe.error_lines())
      EXPECT_TRUE(std::regex_match(line, allowed)) << context << ": " << line;
    int code = kiv::error_state().result_code;
    EXPECT_TRUE(code == 0 || code == 1 || code == 3) << context << ": code " << code;
    EXPECT_EQ(scope.fe.unexpected_prompts, 0) << context;
    scope.fe.lines.clear();
    kiv::reset_error_state();
  }

  FakeFrontendScope scope;
  TempFolder dir;
};

TEST_F(Robustness, TruncatedAtEveryOffset) {
  for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
    const Bytes full = sample_archive(password);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(exercise(full, password), 8u);
    check_messages("whole");
    for (size_t cut = 0; cut < full.size(); cut++) {
      exercise(Bytes(full.begin(), full.begin() + static_cast<long>(cut)), password);
      check_messages("cut at " + std::to_string(cut));
    }
  }
}

TEST_F(Robustness, RandomBytesChangedInEveryHeader) {
  const Bytes full = sample_archive();
  // Header positions from a clean walk.
  std::string path = write_file(dir, "clean.kiv", full);
  ArchiveReader clean;
  ASSERT_TRUE(clean.open_archive(path.c_str(), nullptr));
  std::vector<std::pair<size_t, size_t>> headers = {{7, 13}};  // the main header
  for (const Block& b : walk(clean)) headers.push_back({b.block_pos, static_cast<size_t>(b.size)});
  clean.close();
  ASSERT_EQ(headers.size(), 9u);
  std::mt19937 random(20240613);
  for (const auto& [at, size] : headers) {
    for (int trial = 0; trial < 150; trial++) {
      Bytes damaged = full;
      int changes = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < changes; i++) {
        size_t pos = at + random() % size;
        damaged[pos] = static_cast<uint8_t>(random());
      }
      exercise(damaged);
      check_messages("header at " + std::to_string(at) + " trial " + std::to_string(trial));
    }
  }
}

}  // namespace
