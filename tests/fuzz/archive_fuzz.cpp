// Fuzz target for archive opening and the header walk: the input is a file that is opened,
// identified (signature search, main header, comment pre-scan) and walked block by block.
// Seeds are archives made by the writer: plain, with Unicode names and times, sub-blocks,
// a volume, encrypted headers, an old-style comment, and one behind a module image.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive_reader.h"
#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/volume_writer.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/frontend.h"
#include "fuzz/seed_files.h"

namespace {

using kiv_fuzz::write_seed;

using namespace kiv;

// Answers the header password prompt and treats any end of the process as a finding: none
// of identify and the header walk may end the process when a password is at hand.
class FuzzFrontend final : public Frontend {
 public:
  void append_information(bool, const char*) override {}
  void set_progress(uint64_t, uint64_t) override {}
  char ask_replace(char*, uint64_t, uint32_t) override { return 'N'; }
  bool ask_password(PasswordFor, const char*, char* out, int capacity) override {
    copy_bounded(out, "pw", static_cast<size_t>(capacity));
    return true;
  }
  bool ask_next_volume(char*) override { return false; }
  bool ask_write_retry(const char*) override { return false; }
  [[noreturn]] void end_process(int) override { abort(); }
};

FuzzFrontend fuzz_frontend;
std::string input_path;

bool fill(ArchiveWriter& w, int variant) {
  EntryOptions t;
  t.dos_mtime = 0x5A8E6C21;
  t.ext_time[0] = {true, 0, true, 3, 0x123456};
  t.ext_time[1] = {true, 0x4A210000, false, 1, 0x110000};
  EntryName u;
  u.oem = "?ber\\x.txt";
  u.wide = u"\u00dcber/x.txt";
  u.form = variant == 1 ? NameForm::kUtf8 : NameForm::kCompact;
  EntryName plain;
  plain.oem = "dir\\plain.bin";
  MemoryDataSource a("alpha", 5), b("beta beta beta", 14), c("stream", 6);
  const uint8_t extra[] = {':', 0, 's', 0};
  const uint8_t body[] = {1, 2, 3};
  EntryOptions large = t;
  large.large_sizes = true;
  EntryName dir;
  dir.oem = "dir";
  return w.add_comment("Title=Seed", 10, false) && w.add_directory(dir, t) &&
         w.add_file(u, a, 5, t) && w.add_file(plain, b, 14, large) &&
         w.add_subblock("STM", extra, sizeof extra, &c, 6, {}) &&
         w.add_raw_block(0x79, 0, body, sizeof body, body, sizeof body);
}

void make_seeds(const char* dir) {
  for (int variant = 0; variant < 6; variant++) {
    MemoryVolumes volumes;
    ArchiveOptions o;
    o.random_seed = 99 + static_cast<uint64_t>(variant);
    static const uint8_t note[] = "old comment";
    if (variant == 2) o.volume_size = 200;
    if (variant == 3) o.header_password = "pw";
    if (variant == 4) {
      o.old_comment = note;
      o.old_comment_size = sizeof note - 1;
    }
    ArchiveWriter w(volumes, o);
    if (!fill(w, variant) || !w.finish()) continue;
    ByteArray bytes;
    if (variant == 5) {  // behind a small module image
      for (int i = 0; i < 3000; i++) bytes.push(static_cast<uint8_t>("MZ module "[i % 10]));
    }
    bytes.append(volumes.volume(0).data(), volumes.volume(0).size());
    char name[32];
    std::snprintf(name, sizeof name, "seed%d.kiv", variant);
    write_seed(dir, name, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crc32_init_table();
  set_frontend(&fuzz_frontend);
  const char* tmp = getenv("TMPDIR");
  input_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv-archive-fuzz-" + std::to_string(getpid()) + ".kiv";
  if (const char* seeds = getenv("KIV_SEED_DIR")) make_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every encrypted header with a new salt costs a key derivation: keep such inputs short.
  for (size_t i = 0; i + 12 <= size && i < 4096; i++) {
    if (data[i] == 'K' && std::memcmp(data + i, "Kiv!\x1a\x07", 7) == 0 && (data[i + 10] & 0x80)) {
      if (size > i + 256) size = i + 256;
      break;
    }
  }
  FILE* f = std::fopen(input_path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  reset_error_state();
  fuzz_frontend.stop_state = StopState::kRunning;
  {
    ArchiveReader r;
    if (r.open(input_path.c_str(), nullptr) && r.identify(true)) {
      for (int blocks = 0; blocks < 256 && r.is_open(); blocks++) {
        if (r.read_header() == 0) break;
        if (r.current_type == kBlockEnd) break;
        r.seek_next_block();
      }
    }
  }
  return 0;
}
