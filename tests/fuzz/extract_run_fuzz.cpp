// Fuzz target for a whole extraction run as kivx makes it: the input's first byte picks the
// command (extract or test) and the overwrite mode, the rest is the archive file. Entries are
// written into a scratch destination that is emptied after every run; nothing may land
// outside it, and the run may not end the process (a password is at hand, prompts are
// answered, the file is on a local disk).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "crypt/crc32.h"
#include "extract/extractor.h"
#include "pack/archive_writer.h"
#include "pack/lz_entry_encoder.h"
#include "pack/volume_writer.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/frontend.h"

namespace {

using namespace kiv;
namespace fs = std::filesystem;

class FuzzFrontend final : public Frontend {
 public:
  void append_information(bool, const char*) override {}
  void set_progress(uint64_t, uint64_t) override {}
  char ask_replace(char*, uint64_t, uint32_t) override { return 'Y'; }
  bool ask_password(PasswordFor, const char*, char* out, int capacity) override {
    copy_bounded(out, "pw", static_cast<size_t>(capacity));
    return true;
  }
  bool ask_next_volume(char*) override { return false; }
  bool ask_write_retry(const char*) override { return false; }
  [[noreturn]] void end_process(int) override { abort(); }
};

FuzzFrontend fuzz_frontend;
std::string work, archive_path, dest;

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// Archives of every kind kivpack makes, behind the mode byte.
void make_seeds(const char* dir) {
  static const char text[] =
      "Readme of the seed archive. Readme of the seed archive. 0123456789 abcdefghij";
  for (int variant = 0; variant < 6; variant++) {
    MemoryVolumes volumes;
    ArchiveOptions o;
    o.random_seed = 7 + static_cast<uint64_t>(variant);
    o.solid = variant == 2;
    if (variant == 4) o.header_password = "pw";
    LzEntryEncoder encoder(variant == 0 ? 1 : variant == 1 ? 3 : 5);
    ArchiveWriter w(volumes, o);
    w.set_encoder(&encoder);
    EntryOptions e;
    e.dos_mtime = 0x5A8E6C21;
    if (variant >= 1) e.method = static_cast<uint8_t>('0' + (variant == 1 ? 3 : 5));
    if (variant == 3) e.password = "pw";
    EntryName dir_name, a, b, odd;
    dir_name.oem = "dir";
    a.oem = "dir\\a.txt";
    b.oem = "b.bin";
    odd.oem = variant == 5 ? "..\\CON.txt" : "dir\\sub\\c.txt";
    MemoryDataSource s1(text, sizeof text - 1), s2(text, 20), s3(text + 5, 30), st("stream", 6);
    EntryOptions second = e;
    second.solid = o.solid;
    const uint8_t extra[] = {':', 0, 's', 0};
    bool ok = w.add_comment("Title=Seed", 10, false) && w.add_directory(dir_name, {}) &&
              w.add_file(a, s1, sizeof text - 1, e) && w.add_file(b, s2, 20, second) &&
              w.add_subblock("STM", extra, sizeof extra, &st, 6, {}) &&
              w.add_file(odd, s3, 30, second) && w.finish();
    if (!ok) continue;
    ByteArray bytes;
    bytes.push(static_cast<uint8_t>(variant % 3));
    bytes.append(volumes.volume(0).data(), volumes.volume(0).size());
    write_bytes(std::string(dir) + "/archive" + std::to_string(variant), bytes.data(), bytes.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crc32_init_table();
  init_lead_byte_table();
  set_frontend(&fuzz_frontend);
  const char* tmp = getenv("TMPDIR");
  work = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv-extract-fuzz-" + std::to_string(getpid());
  fs::create_directories(work);
  archive_path = work + "/in.kiv";
  dest = work + "/out";
  if (const char* seeds = getenv("KIV_SEED_DIR")) make_seeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Every encrypted header with a new salt costs a key derivation: keep such inputs short.
  if (size > 1 + 4096) size = 1 + 4096;
  write_bytes(archive_path, data + 1, size - 1);
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::create_directories(dest, ec);

  reset_error_state();
  fuzz_frontend.stop_state = StopState::kRunning;
  {
    ExtractOptions options;
    set_run_defaults(options);
    if (data[0] & 1) options.command[0] = 'T';
    options.overwrite_mode = (data[0] & 2) ? kOverwriteNone : kOverwriteAll;
    copy_bounded(options.password, "pw", sizeof options.password);
    options.archive_names.add(archive_path.c_str());
    std::string prefix = dest + "/";
    copy_bounded(options.dest_folder, prefix.c_str(), kPathSize);
    run_extraction(options);
  }
  // Nothing beside the archive and the destination.
  for (const auto& e : fs::directory_iterator(work, ec)) {
    std::string name = e.path().filename().string();
    if (name != "in.kiv" && name != "out") abort();
  }
  fs::remove_all(dest, ec);
  return 0;
}
