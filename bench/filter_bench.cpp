// The packer's filters on the benchmark corpus: the exe set and its 32-bit Windows programs
// packed as a solid archive's entries with and without the filters (sizes next to what
// xz --x86 -9 gains over xz -9 on the same files), decoding speed of both, packing speed;
// and the media files with and without their filters.
// Corpus: $KIV_CORPUS or bench/corpus (made by bench/corpus.sh).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "pack/filter_choice.h"
#include "pack/lz_encoder.h"
#include "unpack/data_pipe.h"
#include "unpack/lz_decoder.h"

namespace {

using namespace kiv_bench;

// Measures what the packer's filters gain on the exe corpus and on the PE32 subset of it. Each set
// is packed as solid entries at levels 3 and 5, with and without filters, and the program reports
// size and processor-time packing speed. At level 3 it also times decoding of both versions in
// alternation and checks the output. It then packs each file as a separate entry, gets xz figures
// when xz is installed, and repeats the size comparison for two media files. Packed carries
// entries from pack_set to unpack_set, and any wrong decode makes the exit status 1.
struct Packed {
  // One packed stream per file, in file order; unpack_set decodes entries[i] and compares it with
  // files[i].
  std::vector<Bytes> entries;
  uint64_t size = 0;
  // Counts the entries for which the chooser produced at least one filter block.
  uint64_t filtered_entries = 0;
  // Processor time of the whole loop, including filter choice and the copy into work.
  double seconds = 0;
};

// The files as the entries of an archive, solid or not, at the given level.
Packed pack_set(const std::vector<Bytes>& files, int level, bool filters, bool solid = true) {
  // One encoder for all files, so in solid mode each entry continues from the earlier ones. Exits
  // with 2 if init fails.
  kiv::LzEncoder enc;
  if (!enc.init(level)) std::exit(2);
  kiv::FilterChooser chooser;
  kiv::GrowArray<kiv::FilterBlock> blocks;
  Packed p;
  Bytes work;
  p.seconds = cpu_seconds_of([&] {
    for (size_t i = 0; i < files.size(); i++) {
      // files is const while the chooser and encoder take a writable pointer, so each file is
      // copied first.
      work = files[i];
      // Cleared per file so an entry carries only its own filter blocks.
      blocks.resize(0);
      kiv::FilterHints hints;
      // Set only for later solid entries, and only once the encoder reports the x86 filter as
      // defined; the first entry and separate entries never get it.
      hints.x86_defined = solid && i > 0 && enc.filter_defined(kiv::FilterType::kX86Calls);
      hints.x86_jumps = !solid;
      if (filters) chooser.choose(work.data(), work.size(), blocks, hints);
      p.filtered_entries += blocks.size() > 0;
      VectorSink sink;
      // The first entry always starts fresh; later ones continue only in solid mode.
      enc.encode_entry(work.data(), work.size(), sink, solid && i > 0, blocks.data(), blocks.size());
      p.size += sink.bytes.size();
      p.entries.push_back(std::move(sink.bytes));
    }
  });
  return p;
}

// Decodes the entries one after the other with one decoder, as extraction of a solid
// archive does; true when every entry comes back.
bool unpack_set(kiv::LzDecoder& dec, kiv::DataPipe& pipe, const Packed& p,
                const std::vector<Bytes>& files, Bytes& out) {
  bool ok = true;
  for (size_t i = 0; i < files.size(); i++) {
    // decode_to_memory needs out to be exactly the entry's size.
    out.resize(files[i].size());
    decode_to_memory(dec, pipe, p.entries[i], out, i > 0);
    // Once ok is false the comparison is skipped, but decoding still goes on, so the solid state
    // and timing cover every entry.
    ok = ok && out == files[i];
  }
  return ok;
}

// Reads one unsigned number (the wc -c byte count) from the command's output; returns 0 when popen
// fails or nothing parses.
uint64_t tool_size(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  uint64_t n = 0;
  if (std::fscanf(p, "%llu", reinterpret_cast<unsigned long long*>(&n)) != 1) n = 0;
  pclose(p);
  return n;
}

bool is_pe32(const Bytes& d) {
  if (d.size() < 0x40 || d[0] != 'M' || d[1] != 'Z') return false;
  // Offset of the PE signature, a little-endian 32-bit value at 0x3C.
  uint32_t at = d[0x3C] | d[0x3D] << 8 | d[0x3E] << 16 | static_cast<uint32_t>(d[0x3F]) << 24;
  // 0x4C 0x01 is the machine field 0x014C, the PE format's 32-bit x86 value.
  return at + 6 <= d.size() && !std::memcmp(&d[at], "PE\0\0", 4) && d[at + 4] == 0x4C &&
         d[at + 5] == 0x01;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each ROW as soon as it is printed, even when output is piped.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* env = std::getenv("KIV_CORPUS");
  // The argument wins over KIV_CORPUS, which wins over the default path.
  fs::path corpus = argc > 1 ? argv[1] : env ? env : "bench/corpus";
  // Quick mode runs one race round and level 3 only.
  const bool quick = std::getenv("KIV_BENCH_QUICK") != nullptr;
  const int rounds = quick ? 1 : 3;
  // Named by process ID so that runs at the same time use separate directories.
  fs::path tmp = fs::temp_directory_path() / ("kiv_filter_bench." + std::to_string(getpid()));
  fs::create_directories(tmp);
  // A missing corpus is reported but is not a failure.
  if (!fs::is_directory(corpus / "exe")) {
    std::printf("no corpus at %s (run bench/corpus.sh)\n", corpus.string().c_str());
    return 0;
  }
  std::vector<fs::path> paths;
  for (auto& e : fs::recursive_directory_iterator(corpus / "exe"))
    if (e.is_regular_file()) paths.push_back(e.path());
  // Sorting keeps the file order, and so the solid sequence, the same from run to run.
  std::sort(paths.begin(), paths.end());
  std::vector<Bytes> exe, pe;
  for (auto& p : paths) {
    exe.push_back(read_file(p));
    if (is_pe32(exe.back())) pe.push_back(exe.back());
  }
  const bool have_xz = std::system("command -v xz >/dev/null 2>&1") == 0;
  int status = 0;
  kiv::DataPipe pipe;
  kiv::LzDecoder dec(pipe);
  dec.set_window(nullptr);

  struct Set {
    const char* name;
    const std::vector<Bytes>* files;
  } sets[] = {{"exe", &exe}, {"pe32", &pe}};
  for (const Set& s : sets) {
    uint64_t raw = 0;
    Bytes all;
    // The concatenation feeds the xz one-stream figure.
    for (const Bytes& f : *s.files) raw += f.size(), all.insert(all.end(), f.begin(), f.end());
    std::printf("-- %s: %zu files, %llu bytes\n", s.name, s.files->size(),
                static_cast<unsigned long long>(raw));
    for (int level : {3, 5}) {
      if (quick && level != 3) continue;
      Packed plain = pack_set(*s.files, level, false);
      Packed filtered = pack_set(*s.files, level, true);
      // For example, plain 1000 bytes and filtered 980 bytes gives 2.00%.
      double gain = 100.0 * (1.0 - double(filtered.size) / double(plain.size));
      std::printf("ROW filter_size_%s_level%d plain=%llu filtered=%llu gain=%.2f%% (%llu of %zu "
                  "entries filtered) (target >= 1.5%%)\n",
                  s.name, level, static_cast<unsigned long long>(plain.size),
                  static_cast<unsigned long long>(filtered.size), gain,
                  static_cast<unsigned long long>(filtered.filtered_entries), s.files->size());
      std::printf("ROW filter_pack_speed_%s_level%d plain=%.2f filtered=%.2f MB/s (CPU time) "
                  "ratio=%.2f\n",
                  s.name, level, mbps(raw, plain.seconds), mbps(raw, filtered.seconds),
                  plain.seconds / filtered.seconds);
      // Decoding is timed only at level 3.
      if (level != 3) continue;
      Bytes out;
      bool plain_ok = true, filtered_ok = true;
      // Both versions share one decoder, pipe and out buffer; the ok flags come from the last
      // round.
      std::vector<double> t = kiv_bench::race(
          rounds, {[&] { plain_ok = unpack_set(dec, pipe, plain, *s.files, out); },
                   [&] { filtered_ok = unpack_set(dec, pipe, filtered, *s.files, out); }});
      if (!plain_ok || !filtered_ok) {
        std::printf("MISMATCH: %s decodes wrongly (plain %s, filtered %s)\n", s.name,
                    plain_ok ? "ok" : "wrong", filtered_ok ? "ok" : "wrong");
        status = 1;
      }
      // The ratio is plain time over filtered time, so 1.0 s against 1.1 s gives 0.91, just above
      // the 0.9 target.
      std::printf("ROW filter_decode_%s plain=%.0f filtered=%.0f MB/s ratio=%.2f (target >= 0.9)\n",
                  s.name, mbps(raw, t[0]), mbps(raw, t[1]), t[0] / t[1]);
    }
    // Entries of their own: every file starts at position 0, as with xz on each file.
    {
      // Non-solid packing: each entry starts fresh and gets the x86_jumps hint.
      Packed plain = pack_set(*s.files, 3, false, false);
      Packed filtered = pack_set(*s.files, 3, true, false);
      std::printf("ROW filter_size_%s_per_file_level3 plain=%llu filtered=%llu gain=%.2f%% "
                  "(target >= 1.5%%)\n",
                  s.name, static_cast<unsigned long long>(plain.size),
                  static_cast<unsigned long long>(filtered.size),
                  100.0 * (1.0 - double(filtered.size) / double(plain.size)));
    }
    if (have_xz) {
      // The peer figure both ways: the files as one stream (as a solid archive holds them),
      // and each file on its own.
      fs::path f = tmp / (std::string(s.name) + ".bin");
      write_file(f, all);
      // -T1 keeps xz to one thread; wc -c gives the compressed size.
      uint64_t xz = tool_size("xz -9 -c -T1 " + f.string() + " | wc -c");
      uint64_t xz86 = tool_size("xz --x86 --lzma2=preset=9 -c -T1 " + f.string() + " | wc -c");
      std::printf("ROW filter_xz_%s_one_stream xz9=%llu xz9_x86=%llu gain=%.2f%%\n", s.name,
                  static_cast<unsigned long long>(xz), static_cast<unsigned long long>(xz86),
                  100.0 * (1.0 - double(xz86) / double(xz)));
      uint64_t xz_files = 0, xz86_files = 0;
      for (const Bytes& one : *s.files) {
        // Each file overwrites the same temporary path, and the sizes are summed.
        write_file(f, one);
        xz_files += tool_size("xz -9 -c -T1 " + f.string() + " | wc -c");
        xz86_files += tool_size("xz --x86 --lzma2=preset=9 -c -T1 " + f.string() + " | wc -c");
      }
      std::printf("ROW filter_xz_%s_per_file xz9=%llu xz9_x86=%llu gain=%.2f%%\n", s.name,
                  static_cast<unsigned long long>(xz_files),
                  static_cast<unsigned long long>(xz86_files),
                  100.0 * (1.0 - double(xz86_files) / double(xz_files)));
      fs::remove(f);
    }
  }

  std::printf("-- media\n");
  for (const char* name : {"synth.wav", "synth.bmp"}) {
    fs::path p = corpus / "media" / name;
    // Media files are optional; missing ones are skipped.
    if (!fs::exists(p)) continue;
    std::vector<Bytes> one = {read_file(p)};
    Packed plain = pack_set(one, 3, false);
    Packed filtered = pack_set(one, 3, true);
    Bytes out;
    // Only the filtered version is decoded and checked.
    bool ok = unpack_set(dec, pipe, filtered, one, out);
    std::printf("ROW filter_size_%s plain=%llu filtered=%llu gain=%.2f%% pack=%.2f/%.2f MB/s%s\n",
                name, static_cast<unsigned long long>(plain.size),
                static_cast<unsigned long long>(filtered.size),
                100.0 * (1.0 - double(filtered.size) / double(plain.size)),
                mbps(one[0].size(), plain.seconds), mbps(one[0].size(), filtered.seconds),
                ok ? "" : " (DECODE MISMATCH)");
    if (!ok) status = 1;
  }
  fs::remove_all(tmp);
  return status;
}
