// Method-29 PPM on the benchmark corpus: decoding speed of the text set next to 7z's PPMd at
// the same order and memory (whole processes: kivx t against 7z t and 7z x; and ours in
// memory), packed size next to 7z PPMd and next to our LZ at the normal level, the automatic
// LZ/PPM choice on the mixed set (one entry per file) next to zip -9, and the decoder's peak
// memory. Corpus: $KIV_CORPUS or bench/corpus (made by bench/corpus.sh). KIV_BENCH_QUICK=1
// times every contender once instead of keeping the best of three.
#include <unistd.h>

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
#include "pack/coding_choice.h"
#include "pack/lz_encoder.h"
#include "unpack/data_pipe.h"
#include "unpack/lz_decoder.h"

namespace {

using namespace kiv_bench;

constexpr int kOrder = 6;          // 7-Zip's own default for PPMd
constexpr uint32_t kMegabytes = 16;

Bytes pack(const Bytes& data, kiv::Coding coding, int level = 3, int order = kOrder,
           uint32_t megabytes = kMegabytes) {
  kiv::LzEncoder lz;
  if (!lz.init(level)) std::exit(2);
  kiv::CodingChoice choice(coding, order, megabytes);
  VectorSink sink;
  choice.encode_entry(lz, data.data(), data.size(), sink, false);
  return sink.bytes;
}

uint32_t unpack(kiv::LzDecoder& dec, kiv::DataPipe& pipe, const Bytes& packed, Bytes& out) {
  return decode_to_memory(dec, pipe, packed, out);
}

bool run(const std::string& cmd) {
  if (std::system(cmd.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return false;
}

// The packed size of the only entry of a .7z archive, as 7z lists it.
uint64_t packed_size_7z(const fs::path& archive) {
  std::string cmd = "7z l -slt " + archive.string() + " | grep -m1 'Packed Size = '";
  FILE* p = popen(cmd.c_str(), "r");
  char line[256] = {};
  if (p && !std::fgets(line, sizeof line, p)) line[0] = 0;
  if (p) pclose(p);
  const char* v = std::strstr(line, "= ");
  return v ? std::strtoull(v + 2, nullptr, 10) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
    return peak_child(argv[2], std::strtoull(argv[3], nullptr, 10));
  const char* env = std::getenv("KIV_CORPUS");
  fs::path corpus = argc > 1 ? argv[1] : env ? env : "bench/corpus";
  const bool quick = std::getenv("KIV_BENCH_QUICK") != nullptr;
  const int rounds = quick ? 1 : 3;
  fs::path text_tar = corpus / "text.tar";
  if (!fs::exists(text_tar)) {
    std::printf("no corpus at %s (run bench/corpus.sh)\n", corpus.string().c_str());
    return 0;
  }
  fs::path tmp = fs::temp_directory_path() / ("kiv_ppm_bench." + std::to_string(getpid()));
  fs::create_directories(tmp);
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path tools = self.parent_path().parent_path() / "tools";
  const std::string kivpack = (tools / "kivpack").string();
  const std::string kivx = (tools / "kivx").string();
  int status = 0;

  const Bytes text = read_file(text_tar);
  std::printf("-- text set: %zu bytes, PPM order %d, %u MB\n", text.size(), kOrder, kMegabytes);
  double ppm_pack_s = 0;
  Bytes ppm;
  ppm_pack_s = kiv_bench::seconds_of([&] { ppm = pack(text, kiv::Coding::kPpm); });
  Bytes lz = pack(text, kiv::Coding::kLz, 3);
  std::printf("ROW ppm_pack_text %zu bytes %.2f MB/s (LZ tried too) ratio=%.4f vs_lz_level3=%.3f (target <= 0.8)\n",
              ppm.size(), mbps(text.size(), ppm_pack_s), double(ppm.size()) / text.size(),
              double(ppm.size()) / lz.size());

  {
    Bytes def = pack(text, kiv::Coding::kPpm, 3, 8, 32);
    std::printf("ROW ppm_pack_text_kivpack_defaults %zu bytes (order 8, 32 MB) vs_lz_level3=%.3f "
                "(target <= 0.8)\n",
                def.size(), double(def.size()) / lz.size());
  }

  // 7z at the same order and memory, headers stored so the packed stream is easy to find.
  const bool have_7z = have_tool("7z");
  fs::path sz = tmp / "text.7z";
  uint64_t sz_packed = 0;
  if (have_7z) {
    char opts[64];
    std::snprintf(opts, sizeof opts, "-m0=PPMd:o=%d:mem=%um", kOrder, kMegabytes);
    double s = kiv_bench::seconds_of([&] {
      run("cd " + corpus.string() + " && 7z a -bd -y -mhc=off " + opts + " " + sz.string() +
          " text.tar >/dev/null");
    });
    sz_packed = packed_size_7z(sz);
    std::printf("ROW ppm_size_text_vs_7z ours=%zu 7z=%llu vs_7z=%.4f (target <= 1.02; 7z packs "
                "at %.2f MB/s)\n",
                ppm.size(), static_cast<unsigned long long>(sz_packed),
                sz_packed ? double(ppm.size()) / sz_packed : 0.0, mbps(text.size(), s));
  }

  // Decoding in memory.
  {
    kiv::DataPipe pipe;
    kiv::LzDecoder dec(pipe);
    dec.set_window(nullptr);
    Bytes out(text.size(), 1);
    std::vector<double> t = kiv_bench::race(rounds, {[&] { unpack(dec, pipe, ppm, out); }});
    if (out != text) {
      std::printf("MISMATCH: the PPM stream does not decode to the text set\n");
      status = 1;
    }
    std::printf("ROW ppm_decode_text_in_memory %.2f MB/s\n", mbps(text.size(), t[0]));
  }

  // Whole processes: kivx t of a one-entry archive against 7z t and 7z x of the same text.
  fs::path kiv = tmp / "text.kiv";
  if (fs::exists(kivpack) &&
      run("cd " + corpus.string() + " && " + kivpack + " a -c ppm -po " + std::to_string(kOrder) +
          " -pm " + std::to_string(kMegabytes) + " " + kiv.string() + " text.tar >/dev/null")) {
    std::vector<std::function<void()>> fns = {
        [&] { run(kivx + " t " + kiv.string() + " >/dev/null"); }};
    if (have_7z) {
      fns.push_back([&] { run("7z t -bd " + sz.string() + " >/dev/null"); });
      fns.push_back([&] { run("7z x -bd -so " + sz.string() + " >/dev/null"); });
    }
    std::vector<double> t = kiv_bench::race(rounds, fns);
    std::printf("ROW ppm_decode_text_kivx_t %.2f MB/s", mbps(text.size(), t[0]));
    if (have_7z) {
      std::printf(" 7z_t=%.2f vs_7z_t=%.2f 7z_x=%.2f vs_7z_x=%.2f (target >= 1.0)",
                  mbps(text.size(), t[1]), t[1] / t[0], mbps(text.size(), t[2]), t[2] / t[0]);
    }
    std::printf(" (archive %llu bytes)\n",
                static_cast<unsigned long long>(fs::file_size(kiv)));
  }

  {
    fs::path packed = tmp / "text.ppm";
    std::ofstream(packed, std::ios::binary)
        .write(reinterpret_cast<const char*>(ppm.data()), static_cast<std::streamsize>(ppm.size()));
    std::printf("ROW ppm_decoder_peak_memory %.1f MB (heap %u MB; target <= heap + 8)\n",
                decoder_peak_mb(packed.string(), text.size()), kMegabytes);
  }

  // The mixed set, one entry per file, with the automatic choice, against zip -9; both are
  // whole archives with their headers.
  fs::path mixed = corpus / "mixed";
  if (fs::is_directory(mixed) && fs::exists(kivpack) && have_tool("zip")) {
    fs::path a = tmp / "mixed.kiv", z = tmp / "mixed.zip";
    double s = kiv_bench::seconds_of([&] {
      run("cd " + mixed.string() + " && " + kivpack + " a " + a.string() + " . >/dev/null");
    });
    fs::path l = tmp / "mixed_lz.kiv";
    run("cd " + mixed.string() + " && " + kivpack + " a -c lz " + l.string() + " . >/dev/null");
    run("cd " + mixed.string() + " && zip -9 -r -q " + z.string() + " .");
    double auto_size = double(fs::file_size(a)), zip_size = double(fs::file_size(z));
    std::printf("ROW auto_pack_mixed_files %.0f bytes vs_zip9=%.3f (target <= 0.9) lz_only=%.0f "
                "vs_zip9=%.3f zip9=%.0f (packing %.2f MB/s)\n",
                auto_size, auto_size / zip_size, double(fs::file_size(l)),
                double(fs::file_size(l)) / zip_size, zip_size,
                mbps(fs::file_size(corpus / "mixed.tar"), s));
  }
  fs::remove_all(tmp);
  return status;
}
