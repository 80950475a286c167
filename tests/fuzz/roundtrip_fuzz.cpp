// Round-trip fuzz target: what kivpack writes must extract to what it was given. The input's
// first two bytes choose the archive (stored or LZ level 1 to 5, solid, encrypted data,
// encrypted headers, PPM demanded or chosen per entry with each preference, volumes of either
// naming and their size, one to three entries, whole entries or pieces of a chosen size); the
// rest is the data. Entries that do not pack go stored, solid chains going on past them. The
// archive is written to files by the writer and extracted by a whole run into a scratch
// folder; every entry must come out byte for byte, with exit code 0. Then the data goes
// through the match finder the archive's level did not use (hash chains below level 5, trees
// at 5) and is decoded back in memory, so every input exercises both finders; in builds with
// assertions each finder checks every match it reports against the data.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "extract/extractor.h"
#include "fuzz/buffer_source.h"
#include "pack/archive_writer.h"
#include "pack/coding_choice.h"
#include "pack/lz_encoder.h"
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
  void append_information(bool error_style, const char* text) override {
    if (error_style) std::fprintf(stderr, "error: %s\n", text);
  }
  void set_progress(uint64_t, uint64_t) override {}
  char ask_replace(char*, uint64_t, uint32_t) override { abort(); }  // the folder starts empty
  bool ask_password(PasswordFor, const char*, char* out, int capacity) override {
    copy_bounded(out, "secret", static_cast<size_t>(capacity));
    return true;
  }
  bool ask_next_volume(char*) override { abort(); }  // every volume is there
  bool ask_write_retry(const char*) override { abort(); }
  [[noreturn]] void end_process(int) override { abort(); }
};

FuzzFrontend fuzz_frontend;
std::string work;

struct VectorSink : ByteSink {
  std::vector<uint8_t> bytes;
  void put(const uint8_t* d, size_t n) override { bytes.insert(bytes.end(), d, d + n); }
};

// The payload at level (one entry) through a kept encoder per finder, decoded back.
void other_finder_round_trip(const uint8_t* data, size_t size, int level) {
  static LzEncoder* encoders[2] = {new LzEncoder, new LzEncoder};
  const bool trees = kLzLevels[level - 1].finder == LzFinder::kBinaryTrees;
  LzEncoder& enc = *encoders[trees];
  if (!enc.init(level)) abort();
  VectorSink sink;
  enc.encode_entry(data, size, sink, false);
  DataPipe pipe;
  LzDecoder dec(pipe);
  dec.set_window(nullptr);
  std::vector<uint8_t> out;
  const uint64_t got = decode_into_memory(dec, pipe, sink.bytes.data(), sink.bytes.size(),
                                          static_cast<int64_t>(size), false, out);
  if (got != size || (size && std::memcmp(out.data(), data, size) != 0)) {
    std::fprintf(stderr, "round trip: level %d alone differs\n", level);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crc32_init_table();
  init_lead_byte_table();
  set_frontend(&fuzz_frontend);
  const char* tmp = getenv("TMPDIR");
  work = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv-roundtrip-fuzz-" + std::to_string(getpid());
  if (const char* dir = getenv("KIV_SEED_DIR")) {
    // One seed per level and mode: stored, LZ 1..5, solid, encrypted, volumes, PPM demanded
    // (whole, and solid in pieces), PPM or LZ chosen.
    static const uint8_t kinds[][2] = {{0, 0},    {1, 1},    {2, 2},     {3, 0},
                                       {4, 1},    {5, 2},    {0x0B, 2},  {0x13, 1},
                                       {0x45, 40}, {0xC1, 9}, {0x23, 4}, {0x2B, 0x86},
                                       {0x22, 5}};
    std::string text;
    for (int i = 0; i < 60; i++) text += "line " + std::to_string(i * i) + " of the round trip\n";
    int n = 0;
    for (const auto& k : kinds) {
      std::ofstream f(std::string(dir) + "/rt" + std::to_string(n++), std::ios::binary);
      f.put(static_cast<char>(k[0])).put(static_cast<char>(k[1])) << text;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int level = data[0] % 6;
  const bool solid = (data[0] & 0x08) != 0;
  const bool password = (data[0] & 0x30) == 0x10;  // key setups are slow: a fixed salt below
  const bool header_password = (data[0] & 0x30) == 0x30;
  const bool ppm = (data[0] & 0x30) == 0x20;  // demanded at odd levels, else chosen per entry
  const bool volumes = (data[0] & 0x40) != 0;
  const bool old_names = (data[0] & 0x80) != 0;
  const int entries = 1 + data[1] % 3;
  const uint64_t volume_size = 160 + static_cast<uint64_t>(data[1]) * 24;
  const uint8_t* payload = data + 2;
  size_t payload_size = size - 2;
  if (payload_size > 65536) payload_size = 65536;

  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work + "/out");
  const std::string name = work + "/rt.kiv";
  size_t cut[4] = {0, payload_size / 3, payload_size * 2 / 3, payload_size};
  if (entries == 1) cut[1] = payload_size;
  if (entries == 2) cut[2] = payload_size;
  {
    ArchiveOptions o;
    o.random_seed = 1;
    o.solid = solid;
    o.volume_size = volumes ? volume_size : 0;
    o.old_style_names = old_names;
    if (header_password) o.header_password = "secret";
    FileVolumes files(name.c_str(), nullptr, volumes, old_names);
    LzEntryEncoder encoder(level ? level : 1);
    // Some inputs have every entry packed in pieces, small ones, as large files are.
    if (data[1] & 0x80) encoder.set_pieces(1, 200 + (data[1] & 0x7F) * 97);
    const Prefer prefer = static_cast<Prefer>((data[1] >> 4) % 3);
    CodingChoice choice(level % 2 ? Coding::kPpm : Coding::kAuto, 2 + data[1] % 7, 1, prefer);
    if (ppm) encoder.set_coding_choice(&choice);
    encoder.set_entries_stand_alone(!solid);
    ArchiveWriter w(files, o);
    w.set_encoder(&encoder);
    for (int i = 0; i < entries; i++) {
      size_t from = cut[i], to = cut[i + 1];
      EntryOptions e;
      e.dos_mtime = 0x5A8E6C21;
      if (level && to > from) e.method = static_cast<uint8_t>('0' + level);
      e.solid = solid && i > 0;
      if (password) {
        e.password = "secret";
        e.has_salt = true;
        std::memset(e.salt, 0x5A, sizeof e.salt);
      }
      std::string entry = "e" + std::to_string(i);
      EntryName en;
      en.oem = entry.c_str();
      MemoryDataSource source(payload + from, to - from);
      if (!w.add_file(en, source, to - from, e)) abort();
    }
    if (!w.finish()) abort();
  }

  reset_error_state();
  fuzz_frontend.stop_state = StopState::kRunning;
  {
    ExtractOptions options;
    set_run_defaults(options);
    options.overwrite_mode = kOverwriteNone;
    char first[kPathSize];
    if (!volume_file_name(name.c_str(), 0, volumes, old_names, first, sizeof first)) abort();
    options.archive_names.add(first);
    std::string prefix = work + "/out/";
    copy_bounded(options.dest_folder, prefix.c_str(), kPathSize);
    run_extraction(options);
  }
  if (error_state().result_code != 0) {
    std::fprintf(stderr, "round trip: exit code %d (level %d solid %d pw %d hp %d vol %d)\n",
                 error_state().result_code, level, solid, password, header_password, volumes);
    abort();
  }
  for (int i = 0; i < entries; i++) {
    const std::string path = work + "/out/e" + std::to_string(i);
    if (!fs::is_regular_file(path)) abort();
    std::ifstream f(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t from = cut[i], to = cut[i + 1];
    if (!f.good() && !f.eof()) abort();
    if (got.size() != to - from || std::memcmp(got.data(), payload + from, got.size()) != 0) {
      std::fprintf(stderr, "round trip: entry %d differs (level %d solid %d vol %d)\n", i, level,
                   solid, volumes);
      abort();
    }
  }
  fs::remove_all(work, ec);
  // A stored archive used neither finder.
  const int chain_level = 1 + data[1] % 4;
  if (level == 0 || level == LzEncoder::kMaxLevel) other_finder_round_trip(payload, payload_size, chain_level);
  if (level != LzEncoder::kMaxLevel) other_finder_round_trip(payload, payload_size, LzEncoder::kMaxLevel);
  return 0;
}
