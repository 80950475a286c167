// kivx's group decoding: a solid archive written as groups (each starting with an entry that
// does not go on from the one before) extracts with helper threads to the same files, the same
// lines in the same order and the same exit code as on one thread, also with a damaged entry,
// stored entries and folders inside groups, a mask, encrypted entries, a test run, and groups
// that the extracting thread decodes itself because no helper started them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "archive/archive_reader.h"
#include "extract_fixture.h"
#include "pack/archive_writer.h"
#include "pack/lz_entry_encoder.h"
#include "tools/common/group_workers.h"
#include "tools/common/output_thread.h"

namespace kiv_test {
namespace {

// Text-like data that packs well but differs from file to file.
std::string text(size_t n, unsigned seed) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "epsilon ",
                                       "zeta ", "eta ", "theta\r\n", "iota ", "kappa "};
  std::string s(n, ' ');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n;) {
    x = x * 1103515245u + 12345u;
    for (const char* w = kWords[(x >> 16) % 10]; *w && i < n; w++) s[i++] = *w;
    if ((x >> 8) % 7 == 0 && i < n) s[i++] = static_cast<char>('0' + x % 10);
  }
  return s;
}

struct Outcome {
  int code;
  std::string log;
  std::vector<std::string> files;
  std::vector<std::string> contents;
  unsigned groups = 0;
  unsigned by_helpers = 0;
  unsigned inline_groups = 0;
};

struct GroupWorkersTest : ExtractTest {
  // Four groups; the second holds a folder, a stored entry and an entry larger than a piece.
  std::vector<std::pair<std::string, std::string>> files;

  void write(const char* password = nullptr) {
    kiv::LzEntryEncoder encoder(3);
    ASSERT_TRUE(encoder.ready());
    encoder.set_solid_archive(true);
    kiv::ArchiveOptions ao;
    ao.solid = true;
    kiv::FileVolumes volumes(archive_path().c_str(), nullptr, false, false);
    kiv::ArchiveWriter w(volumes, ao);
    w.set_encoder(&encoder);
    files.clear();
    for (int g = 0; g < 4; g++) {
      for (int i = 0; i < 3; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "g%d\\%c.txt", g, 'a' + i);
        size_t size = g == 1 && i == 1 ? 2500000 : 150000 + 20000 * i;
        kiv::EntryOptions o;
        o.method = '3';
        o.solid = i > 0;
        o.password = password;
        if (g == 1 && i == 1) {
          kiv::EntryOptions d;
          ASSERT_TRUE(w.add_directory({.oem = "g1\\sub"}, d));
          kiv::EntryOptions stored;
          stored.password = password;
          kiv::MemoryDataSource s("stored inside a group", 21);
          ASSERT_TRUE(w.add_file({.oem = "g1\\stored.txt"}, s, 21, stored));
          files.emplace_back("g1\\stored.txt", "stored inside a group");
        }
        files.emplace_back(name, text(size, g * 10 + i));
        const std::string& data = files.back().second;
        kiv::MemoryDataSource src(data.data(), data.size());
        ASSERT_TRUE(w.add_file({.oem = name}, src, data.size(), o)) << w.error();
      }
    }
    ASSERT_TRUE(w.finish()) << w.error();
  }

  // Flips a byte in the middle of the packed data of the named entry, or in its header's CRC.
  void damage(const char* name, bool header) {
    uint64_t at = 0;
    {
      kiv::ArchiveReader r;
      ASSERT_TRUE(r.open_archive(archive_path().c_str(), nullptr));
      while (r.find_block(kiv::kBlockFile) > 0) {
        if (std::strcmp(r.file_header.name, name) == 0) {
          at = header ? r.block_pos : r.next_block_pos - r.file_header.packed_size / 2;
          break;
        }
        r.seek_next_block();
      }
    }
    ASSERT_NE(at, 0u);
    std::fstream f(archive_path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(c ^ 0x55));
  }

  Outcome run(unsigned helpers, char command, const std::string& mask, const char* password,
              unsigned hold = 0, bool output_thread = false, bool take_unstarted = true) {
    std::filesystem::remove_all(out_path());
    fe.lines.clear();
    kiv::reset_error_state();
    kiv_tools::GroupWorkers workers(helpers);
    workers.hold_helpers_until = hold;
    workers.take_unstarted = take_unstarted;
    kiv_tools::OutputThread stage;
    stage.takes_from = 0;
    int code = extract(archive_path(), [&](kiv::ExtractOptions& o) {
      o.group_prefetch = &workers;
      if (output_thread) o.output_stage = &stage;
      o.command[0] = command;
      if (!mask.empty()) o.file_masks.add(mask.c_str());
      if (password) kiv::copy_bounded(o.password, password, kiv::kPasswordSize);
    });
    Outcome r{code, fe.log(), tree(), {}};
    for (const auto& f : files) {
      std::string rel = f.first;
      std::replace(rel.begin(), rel.end(), '\\', '/');
      r.contents.push_back(out_exists(rel) ? read_out(rel) : std::string("(none)"));
    }
    r.groups = workers.group_count;
    r.by_helpers = workers.groups_by_helpers;
    r.inline_groups = workers.groups_inline;
    return r;
  }
};

TEST_F(GroupWorkersTest, HelpersGiveWhatOneThreadGives) {
  struct Case {
    const char* what;
    const char* password;
    const char* damaged;
    char command;
    const char* mask;
    unsigned hold;  // helpers wait until the extracting thread has reached this many groups
    bool damaged_header = false;
    unsigned groups = 4;  // that the look over the headers finds
  } cases[] = {
      {"plain", nullptr, nullptr, 'X', "", 0},
      {"test run", nullptr, nullptr, 'T', "", 0},
      {"damaged entry in a helper's group", nullptr, "g1\\a.txt", 'X', "", 0},
      {"damaged entry in a later group", nullptr, "g3\\b.txt", 'T', "", 0},
      // The look over the headers stops quietly before it; the run reports it.
      {"damaged header", nullptr, "g2\\a.txt", 'X', "", 0, true, 2},
      {"mask", nullptr, nullptr, 'X', "*b.txt", 0},
      {"password", "secret", nullptr, 'X', "", 0},
      {"helpers held back", nullptr, nullptr, 'X', "", 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.password);
    if (c.damaged) damage(c.damaged, c.damaged_header);
    Outcome single = run(0, c.command, c.mask, c.password);
    EXPECT_EQ(single.by_helpers, 0u);
    for (unsigned helpers : {1u, 2u}) {
      SCOPED_TRACE(helpers);
      // One helper surely decodes every group (the extracting thread waits for it); two
      // helpers and the output thread race the extracting thread for theirs.
      Outcome many = run(helpers, c.command, c.mask, c.password, c.hold, helpers == 2,
                         helpers == 2 || c.hold != 0);
      EXPECT_EQ(many.code, single.code);
      EXPECT_EQ(many.log, single.log);
      EXPECT_EQ(many.files, single.files);
      EXPECT_TRUE(many.contents == single.contents);
      EXPECT_EQ(many.groups, c.groups);
      if (c.hold) {
        // No helper started a group before the extracting thread came to it.
        EXPECT_EQ(many.by_helpers, 0u);
        EXPECT_EQ(many.inline_groups, c.groups);
      } else {
        if (helpers == 1) {
          EXPECT_EQ(many.by_helpers, c.groups);
        }
        EXPECT_EQ(many.by_helpers + many.inline_groups, c.groups);
      }
    }
    if (!c.damaged && c.command == 'X' && !*c.mask) {
      EXPECT_EQ(single.code, 0) << single.log;
      for (size_t i = 0; i < files.size(); i++)
        EXPECT_TRUE(single.contents[i] == files[i].second) << files[i].first;
    }
    if (c.damaged) {
      EXPECT_NE(single.log.find(c.damaged), std::string::npos) << single.log;
    }
  }
}

// A helper that runs out of memory does not end the process itself, which would race the
// extracting thread: that thread ends the run, with the message and code 8 it would have given
// on the same failure.
std::thread::id extracting_thread;
void must_be_extracting_thread() {
  if (std::this_thread::get_id() != extracting_thread) std::_Exit(99);
}

using GroupWorkersDeathTest = GroupWorkersTest;

TEST_F(GroupWorkersDeathTest, AHelperOutOfMemoryEndsTheRunOnTheExtractingThread) {
  write();
  EXPECT_EXIT(
      {
        fe.echo = true;
        extracting_thread = std::this_thread::get_id();
        kiv::set_abort_step(must_be_extracting_thread);
        kiv_tools::GroupWorkers workers(1);
        workers.take_unstarted = false;
        workers.helpers_out_of_memory = true;
        extract(archive_path(), [&](kiv::ExtractOptions& o) { o.group_prefetch = &workers; });
      },
      testing::ExitedWithCode(kiv::kExitMemory), "Not enough memory");
}

}  // namespace
}  // namespace kiv_test
