// Faults at every step: for a small set of archives (stored, LZ, encrypted, volumes, solid)
// and for every kind of platform operation, the extraction is run once for each n with the
// n-th operation of that kind failing. Every run must end by itself (no crash; under the
// sanitizer build no leak) with the exit code that kind of failure has, name the file it
// failed on, and leave no partial file: whatever is in the destination is complete.
// KIV_FULL_FAULT_SWEEP=1 also sweeps a larger set and prints the counts.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "extract/extractor.h"
#include "pack/archive_writer.h"
#include "pack/lz_entry_encoder.h"
#include "pack/volume_writer.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/fault_injection.h"
#include "platform/frontend.h"
#include "support/temp_folder.h"

namespace {

using kiv::Fault;
namespace fs = std::filesystem;

// Answers every prompt so that only the injected fault can stop the run; lines go to a file
// that the parent reads after the child has ended.
class SweepFrontend final : public kiv::Frontend {
 public:
  FILE* log = nullptr;
  void append_information(bool error_style, const char* text) override {
    if (log) std::fprintf(log, "%s%s\n", error_style ? "error: " : "", text);
  }
  void set_progress(uint64_t, uint64_t) override {}
  char ask_replace(char*, uint64_t, uint32_t) override { return 'Y'; }
  bool ask_password(kiv::PasswordFor, const char*, char* out, int capacity) override {
    kiv::copy_bounded(out, "secret", static_cast<size_t>(capacity));
    return true;
  }
  bool ask_next_volume(char*) override { return false; }
  bool ask_write_retry(const char*) override { return false; }  // Cancel
};

struct Source {
  std::string name;  // relative, with '/'
  std::string data;
};

std::vector<Source> sources(bool larger) {
  std::string text, noise;
  for (int i = 0; i < (larger ? 4000 : 150); i++) text += "line " + std::to_string(i * 7) + " of text\n";
  uint32_t x = 1;
  for (int i = 0; i < (larger ? 300000 : 3000); i++) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  std::vector<Source> s = {{"a.txt", text}, {"dir/b.bin", noise}, {"dir/sub/c.txt", text.substr(0, 700)}};
  if (larger) s.push_back({"empty", ""});
  return s;
}

struct ArchiveKind {
  const char* what;
  int level;  // 0 stored
  bool solid, password, volumes;
};

const ArchiveKind kKinds[] = {
    {"stored", 0, false, false, false}, {"lz", 3, false, false, false},
    {"encrypted", 3, false, true, false}, {"volumes", 0, false, false, true},
    {"solid", 5, true, false, false},
};

// Writes the archive; returns the name of its first volume.
std::string write_archive(const std::string& folder, const ArchiveKind& k,
                          const std::vector<Source>& files) {
  std::string name = folder + "/" + k.what + ".kiv";
  kiv::ArchiveOptions o;
  o.random_seed = 3;
  o.solid = k.solid;
  o.volume_size = k.volumes ? 1500 : 0;
  {
    kiv::FileVolumes volumes(name.c_str(), nullptr, k.volumes, false);
    kiv::LzEntryEncoder encoder(k.level ? k.level : 1);
    kiv::ArchiveWriter w(volumes, o);
    w.set_encoder(&encoder);
    kiv::EntryName dir;
    dir.oem = "dir";
    EXPECT_TRUE(w.add_directory(dir, {}));
    bool first = true;
    for (const Source& s : files) {
      kiv::EntryOptions e;
      e.dos_mtime = 0x5A8E6C21;
      if (k.level && !s.data.empty()) e.method = static_cast<uint8_t>('0' + k.level);
      e.solid = k.solid && !first;
      first = false;
      if (k.password) e.password = "secret";
      std::string oem = s.name;
      for (char& c : oem)
        if (c == '/') c = '\\';
      kiv::EntryName en;
      en.oem = oem.c_str();
      kiv::MemoryDataSource data(s.data.data(), s.data.size());
      EXPECT_TRUE(w.add_file(en, data, s.data.size(), e));
    }
    EXPECT_TRUE(w.finish());
  }
  char first_volume[kiv::kPathSize];
  kiv::volume_file_name(name.c_str(), 0, k.volumes, false, first_volume, sizeof first_volume);
  return first_volume;
}

// One extraction run in this process; returns the exit code.
int extract(const std::string& archive, const std::string& dest, FILE* log) {
  SweepFrontend fe;
  fe.log = log;
  kiv::set_frontend(&fe);
  kiv::reset_error_state();
  int code;
  {
    kiv::ExtractOptions options;
    kiv::set_run_defaults(options);
    options.archive_names.add(archive.c_str());
    std::string prefix = dest + "/";
    kiv::copy_bounded(options.dest_folder, prefix.c_str(), kiv::kPathSize);
    kiv::run_extraction(options);
    code = kiv::error_state().result_code;
  }
  kiv::set_frontend(nullptr);
  return code;
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The exit codes a failure of each kind may end with. A failed creation is tried once more
// (after the folders are made), so one failure may pass unseen; times and attributes that
// cannot be set are not restored and not reported; a folder that cannot be made on the way
// is made again by the next entry or reported as not created.
const std::map<Fault, std::set<int>> kAllowed = {
    {Fault::kOpen, {1, 6}},       {Fault::kCreate, {0, 9}},
    {Fault::kRead, {2}},          {Fault::kWrite, {5}},
    {Fault::kSeek, {2}},          {Fault::kSetTimes, {0}},
    {Fault::kSetAttributes, {0}}, {Fault::kMakeFolder, {0, 9}},
    {Fault::kAlloc, {8}},
};

struct Tally {
  uint64_t runs = 0;
  std::map<int, uint64_t> codes;
};

class FaultSweep : public testing::Test {
 protected:
  void sweep(bool larger) {
    std::vector<Source> files = sources(larger);
    std::map<std::string, std::string> content;
    for (const Source& s : files) content[s.name] = s.data;
    std::map<Fault, Tally> tally;
    for (const ArchiveKind& k : kKinds) {
      SCOPED_TRACE(k.what);
      std::string archive = write_archive(dir.path(), k, files);
      const std::string dest = dir.join(std::string("out-") + k.what);
      for (int f = 0; f < static_cast<int>(Fault::kKinds); f++) {
        const Fault kind = static_cast<Fault>(f);
        // A clean run counts the operations of this kind.
        fs::remove_all(dest);
        fs::create_directories(dest);
        kiv::arm_faults(kind, 0);
        ASSERT_EQ(extract(archive, dest, nullptr), 0);
        kiv::disarm_faults();
        const uint64_t count = kiv::fault_count(kind);
        for (uint64_t n = 1; n <= count; n++) {
          fs::remove_all(dest);
          fs::create_directories(dest);
          const std::string log_path = dir.join("log");
          std::fflush(nullptr);
          pid_t pid = fork();
          ASSERT_GE(pid, 0);
          if (pid == 0) {
            FILE* log = std::fopen(log_path.c_str(), "w");
            kiv::arm_faults(kind, n);
            int code = extract(archive, dest, log);
            std::fclose(log);
            std::exit(code);  // through exit: the leak checker runs here
          }
          int status = 0;
          waitpid(pid, &status, 0);
          std::string where = std::string(kiv::fault_name(kind)) + " #" + std::to_string(n);
          ASSERT_TRUE(WIFEXITED(status)) << where << ": ended by signal " << WTERMSIG(status);
          int code = WEXITSTATUS(status);
          tally[kind].runs++;
          tally[kind].codes[code]++;
          EXPECT_TRUE(kAllowed.at(kind).count(code)) << where << ": exit code " << code;
          std::string log = read_all(log_path);
          if (code != 0 && kind != Fault::kSeek) {
            // Message 516 (seek) has no text; every other failure names its file.
            bool named = log.find(".kiv") != std::string::npos;
            for (const Source& s : files) {
              std::string base = s.name.substr(s.name.rfind('/') + 1);
              if (!base.empty() && log.find(base) != std::string::npos) named = true;
            }
            if (log.find("dir") != std::string::npos) named = true;
            // Memory for the run itself (before any entry) has no file to name.
            if (kind == Fault::kAlloc && log.find("Extracting") == std::string::npos) named = true;
            EXPECT_TRUE(named) << where << ": no file named in\n" << log;
          }
          // Whatever is there is complete.
          for (const auto& e : fs::recursive_directory_iterator(dest)) {
            if (!e.is_regular_file()) continue;
            std::string rel = fs::relative(e.path(), dest).generic_string();
            auto it = content.find(rel);
            ASSERT_NE(it, content.end()) << where << ": unexpected " << rel;
            EXPECT_EQ(read_all(e.path().string()) == it->second, true)
                << where << ": partial file " << rel;
          }
        }
      }
    }
    if (larger || getenv("KIV_FAULT_SWEEP_REPORT")) {
      for (auto& [kind, t] : tally) {
        std::printf("%-15s %6llu runs:", kiv::fault_name(kind), static_cast<unsigned long long>(t.runs));
        for (auto& [code, n] : t.codes) std::printf("  exit %d x%llu", code, static_cast<unsigned long long>(n));
        std::printf("\n");
      }
    }
  }

  kiv_test::TempFolder dir;
};

TEST_F(FaultSweep, EveryOperationOfASmallSet) { sweep(false); }

TEST_F(FaultSweep, FullSweep) {
  if (!getenv("KIV_FULL_FAULT_SWEEP")) GTEST_SKIP() << "set KIV_FULL_FAULT_SWEEP=1";
  sweep(true);
}

}  // namespace
#endif
