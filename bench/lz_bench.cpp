// Method-29 LZ on the benchmark corpus: decoding speed next to zlib and libdeflate in memory
// (each on data compressed by itself) and next to gzip -d and libdeflate-gunzip; packed size
// per level next to zip -9 and gzip -9; packing speed per level; the decoder's peak memory;
// and as whole processes, the processor time of `kivx t` on archives of each set against
// `libdeflate-gunzip -c` of gzip -6 of the same set.
// Corpus: $KIV_CORPUS or bench/corpus (made by bench/corpus.sh); synthetic data without it.
// KIV_BENCH_DECODE_ONLY=1 leaves out the packing rows.
#include <sys/resource.h>
#include <sys/wait.h>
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
#include "pack/lz_encoder.h"
#include "unpack/data_pipe.h"
#include "unpack/lz_decoder.h"

#ifdef KIV_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef KIV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

using namespace kiv_bench;

// Packs the whole buffer as one entry and times only the encode_entry call, so encoder setup and
// the returned copy are not counted; the caller gets the packed bytes and the seconds through the
// pointer.
Bytes lz_pack(const Bytes& data, int level, double* seconds) {
  kiv::LzEncoder enc;
  // A level the encoder rejects ends the whole benchmark with status 2, since every later row
  // would be meaningless.
  if (!enc.init(level)) std::exit(2);
  VectorSink sink;
  // Reserving half the input up front keeps most vector growth out of the timed call.
  sink.bytes.reserve(data.size() / 2);
  *seconds = kiv_bench::seconds_of([&] { enc.encode_entry(data.data(), data.size(), sink, false); });
  return sink.bytes;
}

// Decodes packed into out through the shared pipe and decoder and passes on decode_to_memory's
// 32-bit result, which main keeps in crc but never checks.
uint32_t lz_unpack(kiv::LzDecoder& dec, kiv::DataPipe& pipe, const Bytes& packed, Bytes& out) {
  return decode_to_memory(dec, pipe, packed, out);
}

#ifdef KIV_HAVE_ZLIB
// windowBits 31 (15 plus 16) makes zlib write a gzip wrapper, and memLevel 9 is its largest; the
// buffer is deflateBound plus 64 spare bytes so that one Z_FINISH call can end the stream, and it
// is then trimmed to total_out.
Bytes gzip_pack(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytes::value_type*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
// out must already have the expected length; windowBits 31 expects a gzip header, and success
// needs both the stream end and exactly out.size() bytes written.
bool zlib_unpack(const Bytes& gz, Bytes& out) {
  z_stream z{};
  inflateInit2(&z, 31);
  z.next_in = const_cast<Bytes::value_type*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int r = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return r == Z_STREAM_END && z.total_out == out.size();
}
#endif

// kivx t against libdeflate-gunzip -c to /dev/null, as whole processes in alternation: the
// median processor time of each. Archives of the set's folder at the normal level, LZ only
// (filters as kivpack chooses them), one entry per file and solid.
void process_rows(const fs::path& corpus, const std::string& set, size_t bytes,
                  const fs::path& tmp, int runs) {
  // The tools are found next to the bench folder: /proc/self/exe (Linux only) resolves this
  // program, and its grandparent holds tools/.
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path tools = self.parent_path().parent_path() / "tools";
  const std::string kivpack = (tools / "kivpack").string(), kivx = (tools / "kivx").string();
  fs::path dir = corpus / set, tar = corpus / (set + ".tar");
  // When either tool, the set's folder or a peer program is missing, the set gets no process rows.
  if (!fs::exists(kivpack) || !fs::exists(kivx) || !fs::is_directory(dir) ||
      !have_tool("libdeflate-gunzip") || !have_tool("gzip"))
    return;
  const std::string gz = (tmp / (set + ".tar.gz")).string();
  // The peer always reads gzip -6 of the set's tar, whichever of our two archives it is compared
  // with.
  if (std::system(("gzip -6 -c " + tar.string() + " > " + gz).c_str()) != 0) return;
  const std::string peer = "libdeflate-gunzip -c " + gz + " > /dev/null";
  for (bool solid : {false, true}) {
    const std::string kiv = (tmp / (set + (solid ? "-solid.kiv" : ".kiv"))).string();
    // Packing runs inside the set's folder so entries are named relative to it; -s adds the solid
    // variant, and a failed pack skips only that variant.
    if (std::system(("cd " + dir.string() + " && " + kivpack + " a -m3 -c lz" +
                     (solid ? " -s " : " ") + kiv + " . >/dev/null")
                        .c_str()) != 0)
      continue;
    const std::string ours = kivx + " t " + kiv + " >/dev/null";
    // One untimed run of each first, so neither side pays for cold file reads.
    cpu_of(ours), cpu_of(peer);  // warm the page cache
    std::vector<double> a, b;
    // Runs alternate, so slow drift in the machine's load falls on both sides alike.
    for (int r = 0; r < runs; r++) a.push_back(cpu_of(ours)), b.push_back(cpu_of(peer));
    double ta = median(a), tb = median(b);
    // vs_libdeflate_gunzip is tb / ta, so above 1 means kivx used less processor time; the target
    // is printed only for the mixed set.
    std::printf("ROW lz_kivx_t_%s%s cpu=%.3f s libdeflate_gunzip=%.3f s %.0f MB/s vs_libdeflate_gunzip=%.2f%s\n",
                set.c_str(), solid ? "_solid" : "", ta, tb, mbps(bytes, ta), tb / ta,
                set == "mixed" ? " (target >= 1.0)" : "");
  }
}

// The fallback data comes from a fixed linear congruential generator seeded with 1, so every run
// gets the same bytes; e.g. the first step gives x = 1103527590, (x >> 16) % 8 = 6 picks "0x1F ",
// and (x >> 8) % 17 = 15 adds no binary run.
Bytes synthetic(size_t n) {
  Bytes d;
  uint32_t x = 1;
  const char* words[] = {"archive ", "module ", "window ", "setup ", "data ", "\n", "0x1F ", "run "};
  while (d.size() < n) {
    x = x * 1103515245u + 12345u;
    const char* w = words[(x >> 16) % 8];
    d.insert(d.end(), w, w + std::strlen(w));
    // About one step in 17 appends 8 bytes taken from shifts of x, mixing binary noise into the
    // words.
    if ((x >> 8) % 17 == 0)
      for (int i = 0; i < 8; i++) d.push_back(static_cast<uint8_t>(x >> (i * 3)));
  }
  // The last word can overshoot n, so the buffer is cut back to exactly n bytes.
  d.resize(n);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering makes each row appear as soon as it is printed, even when stdout is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The --peak form with a path and a byte count only runs peak_child and returns its status.
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
    return peak_child(argv[2], std::strtoull(argv[3], nullptr, 10));
  const char* env = std::getenv("KIV_CORPUS");
  // The corpus comes from the argument first, then KIV_CORPUS, then bench/corpus.
  fs::path corpus = argc > 1 ? argv[1] : env ? env : "bench/corpus";
  const bool quick = std::getenv("KIV_BENCH_QUICK") != nullptr;
  const bool decode_only = std::getenv("KIV_BENCH_DECODE_ONLY") != nullptr;
  // The process id in the name keeps runs that overlap from sharing a temporary folder.
  fs::path tmp = fs::temp_directory_path() / ("kiv_lz_bench." + std::to_string(getpid()));
  fs::create_directories(tmp);

  std::vector<std::pair<std::string, Bytes>> sets;
  // Sets keep the order text, exe, mixed with missing tars skipped, so sets.back() is the last one
  // found and is the set used for the command-line and packing rows.
  for (const char* name : {"text", "exe", "mixed"}) {
    fs::path p = corpus / (std::string(name) + ".tar");
    if (fs::exists(p)) sets.emplace_back(name, read_file(p));
  }
  if (sets.empty()) {
    std::printf("no corpus at %s (run bench/corpus.sh); using 32 MB of synthetic data\n",
                corpus.string().c_str());
    sets.emplace_back("synthetic", synthetic(32u << 20));
  }
  const int rounds = quick ? 1 : 3;
  int status = 0;

  std::printf("-- decoding, MB/s of output, in memory (fastest of alternating runs)\n");
  // One pipe and decoder serve every set and every round.
  kiv::DataPipe pipe;
  kiv::LzDecoder dec(pipe);
  dec.set_window(nullptr);
  for (auto& [name, data] : sets) {
    double enc_s;
    Bytes packed = lz_pack(data, 3, &enc_s);
    Bytes out(data.size(), 1);  // touched before timing, as are the peers' buffers
    std::vector<std::function<void()>> fns;
    uint32_t crc = 0;
    // Our decoder is always index 0 in the race results; the peers follow in the order their
    // libraries were compiled in.
    fns.push_back([&] { crc = lz_unpack(dec, pipe, packed, out); });
#ifdef KIV_HAVE_ZLIB
    Bytes gz = gzip_pack(data, 9);
    Bytes zout(data.size(), 1);
    fns.push_back([&] { zlib_unpack(gz, zout); });
#endif
#ifdef KIV_HAVE_LIBDEFLATE
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    Bytes ld(libdeflate_gzip_compress_bound(c, data.size()));
    ld.resize(libdeflate_gzip_compress(c, data.data(), data.size(), ld.data(), ld.size()));
    libdeflate_free_compressor(c);
    libdeflate_decompressor* dc = libdeflate_alloc_decompressor();
    Bytes lout(data.size(), 1);
    fns.push_back([&] {
      libdeflate_gzip_decompress(dc, ld.data(), ld.size(), lout.data(), lout.size(), nullptr);
    });
#endif
    // race returns one time per contender, in the order of fns.
    std::vector<double> t = kiv_bench::race(rounds, fns);
    // Only our output is compared with the input; the peers' results are not checked.
    if (out != data) {
      std::printf("MISMATCH: %s does not decode to its input\n", name.c_str());
      status = 1;
    }
    double ours = mbps(data.size(), t[0]);
    std::printf("ROW lz_decode_%s %.0f MB/s", name.c_str(), ours);
    // k walks the result slots after ours, moving past each peer that is present.
    [[maybe_unused]] size_t k = 1;
#ifdef KIV_HAVE_ZLIB
    std::printf(" zlib=%.0f vs_zlib=%.2f", mbps(data.size(), t[k]), ours / mbps(data.size(), t[k]));
    k++;
#endif
#ifdef KIV_HAVE_LIBDEFLATE
    std::printf(" libdeflate=%.0f vs_libdeflate=%.2f", mbps(data.size(), t[k]),
                ours / mbps(data.size(), t[k]));
    libdeflate_free_decompressor(dc);
#endif
    std::printf(" (size %zu, ours %zu packed at level 3)\n", data.size(), packed.size());
    (void)crc;
  }

  // Command-line peers on the largest set, against our decoding of it in memory.
  auto& [big_name, big] = sets.back();
  {
    // The largest set is written out as a plain tar so the command-line tools can read it.
    fs::path raw = tmp / "set.tar";
    write_file(raw, big);
    double enc_s;
    Bytes packed = lz_pack(big, 3, &enc_s);
    Bytes out(big.size(), 1);
    // Ours in memory against the peers' command-line tools, raced in alternation.
    std::vector<std::function<void()>> fns = {[&] { lz_unpack(dec, pipe, packed, out); }};
    std::vector<std::string> names;
    const std::string gz = raw.string() + ".gz";
    if (have_tool("gzip") &&
        std::system(("gzip -9 -c " + raw.string() + " > " + gz).c_str()) == 0) {
      // Each tool that exists gets a command and a name at the same position, so names[k] matches
      // t[k + 1].
      for (const char* tool : {"gzip", "libdeflate-gunzip"}) {
        if (!have_tool(tool)) continue;
        std::string cmd = std::string(tool) + (std::strcmp(tool, "gzip") == 0 ? " -d" : "") +
                          " -c " + gz + " > /dev/null";
        names.push_back(tool);
        // cmd is captured by value because the loop's string ends before race runs the lambda.
        fns.push_back([cmd] {
          if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        });
      }
    }
    std::vector<double> t = kiv_bench::race(rounds, fns);
    double ours = mbps(big.size(), t[0]);
    for (size_t k = 0; k < names.size(); k++) {
      double peer = mbps(big.size(), t[k + 1]);
      bool gzip = names[k] == "gzip";
      // The gzip -d target is 1.5 and the libdeflate-gunzip target is 0.8, both as our MB/s over
      // theirs.
      std::printf("ROW lz_decode_%s_vs_%s ours=%.0f %s=%.0f MB/s vs_%s=%.2f (target >= %s)\n",
                  big_name.c_str(), gzip ? "gzip_d" : "libdeflate_gunzip", ours,
                  gzip ? "gzip_d" : "libdeflate_gunzip", peer,
                  gzip ? "gzip_d" : "libdeflate_gunzip", ours / peer, gzip ? "1.5" : "0.8");
    }
    // The packed stream goes to a file so decoder_peak_mb can decode it with the expected output
    // size.
    fs::path lzfile = tmp / "set.lz";
    write_file(lzfile, packed);
    std::printf("ROW lz_decoder_peak_memory %.1f MB (target <= 12)\n",
                decoder_peak_mb(lzfile.string(), big.size()));
  }

  std::printf("-- decoding as whole processes, processor time (median of alternating runs)\n");
  // Whole-process rows use 3 runs when quick and 7 otherwise, each reduced to its median.
  for (auto& [name, data] : sets) process_rows(corpus, name, data.size(), tmp, quick ? 3 : 7);

  // Decode-only runs stop here but still remove the temporary folder.
  if (decode_only) {
    fs::remove_all(tmp);
    return status;
  }
  std::printf("-- packed size and packing speed per level on %s\n", big_name.c_str());
  // A size left at 0 means that peer was unavailable, and its ratio is then left out of every row.
  size_t gzip9 = 0, zip9 = 0;
#ifdef KIV_HAVE_ZLIB
  gzip9 = gzip_pack(big, 9).size();
#endif
  fs::path dir = corpus / big_name;
  if (fs::is_directory(dir) && have_tool("zip")) {
    fs::path z = tmp / "set.zip";
    std::system(("cd " + dir.string() + " && zip -9 -r -q " + z.string() + " .").c_str());
    if (fs::exists(z)) zip9 = fs::file_size(z);
  }
  // All five levels are packed, or only level 3 when quick.
  for (int level = 1; level <= 5; level++) {
    if (quick && level != 3) continue;
    double s;
    Bytes packed = lz_pack(big, level, &s);
    std::printf("ROW lz_pack_%s_level%d %zu bytes %.2f MB/s ratio=%.4f", big_name.c_str(), level,
                packed.size(), mbps(big.size(), s), double(packed.size()) / big.size());
    if (zip9) std::printf(" vs_zip9=%.3f", double(packed.size()) / zip9);
    if (gzip9) std::printf(" vs_gzip9=%.3f", double(packed.size()) / gzip9);
    std::printf("\n");
  }
  if (zip9 || gzip9) std::printf("zip -9 (per file, with headers): %zu bytes; gzip -9 of the tar: %zu bytes\n", zip9, gzip9);

  // One entry per file, as an archive without the solid option holds them.
  if (fs::is_directory(dir)) {
    // One level-3 encoder is reused for every file; total counts only packed streams, with no
    // archive headers, while zip's size includes its own.
    kiv::LzEncoder enc;
    enc.init(3);
    uint64_t total = 0, files = 0, raw = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      Bytes d = read_file(e.path());
      VectorSink sink;
      enc.encode_entry(d.data(), d.size(), sink, false);
      total += sink.bytes.size();
      raw += d.size();
      files++;
    }
    std::printf("ROW lz_pack_%s_files_level3 %llu bytes in %llu entries", big_name.c_str(),
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(files));
    if (zip9) std::printf(" vs_zip9=%.3f (zip size includes its headers)", double(total) / zip9);
    std::printf("\n");
    (void)raw;
  }
  fs::remove_all(tmp);
  return status;
}
