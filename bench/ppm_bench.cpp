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

#include "bench_clock.h"
#include "pack/coding_choice.h"
#include "pack/lz_encoder.h"
#include "unpack/data_pipe.h"
#include "unpack/lz_decoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kOrder = 6;          // 7-Zip's own default for PPMd
constexpr uint32_t kMegabytes = 16;

Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class MemorySource : public kiv::PipeSource {
 public:
  MemorySource(const uint8_t* d, size_t n) : data_(d), size_(n) {}
  bool source_open() override { return true; }
  int read_source(void* buffer, int count) override {
    size_t n = std::min(size_ - pos_, static_cast<size_t>(count));
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  bool current_split_after() override { return false; }
  int64_t current_block_pos() override { return 0; }
  bool switch_to_next_volume(kiv::DataPipe&, char) override { return false; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class FileSource : public kiv::PipeSource {
 public:
  explicit FileSource(FILE* f) : f_(f) {}
  bool source_open() override { return true; }
  int read_source(void* buffer, int count) override {
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), f_));
  }
  bool current_split_after() override { return false; }
  int64_t current_block_pos() override { return 0; }
  bool switch_to_next_volume(kiv::DataPipe&, char) override { return false; }

 private:
  FILE* f_;
};

struct VectorSink : kiv::ByteSink {
  Bytes bytes;
  void put(const uint8_t* d, size_t n) override { bytes.insert(bytes.end(), d, d + n); }
};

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
  MemorySource src(packed.data(), packed.size());
  pipe.start_entry();
  pipe.packed_left = static_cast<int64_t>(packed.size());
  pipe.set_endpoints(&src, nullptr);
  pipe.show_progress = false;
  pipe.set_memory_output(out.data(), static_cast<uint32_t>(out.size()));
  dec.dest_size = static_cast<int64_t>(out.size());
  dec.decode_entry(29, false);
  pipe.source = nullptr;
  return ~pipe.unpacked_crc;
}

double mbps(size_t bytes, double s) { return s > 0 ? double(bytes) / s / 1e6 : 0; }

bool have_tool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool run(const std::string& cmd) {
  if (std::system(cmd.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return false;
}

long status_kb(const char* key) {
  FILE* s = std::fopen("/proc/self/status", "r");
  char line[256];
  long v = 0;
  while (s && std::fgets(line, sizeof line, s))
    if (std::strncmp(line, key, std::strlen(key)) == 0) v = std::atol(line + std::strlen(key));
  if (s) std::fclose(s);
  return v;
}

// In a fresh process: decodes a packed file piece by piece in test mode and prints the peak
// resident memory above what the process held before the decoder existed, in kB.
int peak_child(const char* path, uint64_t size) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 1;
  long before = status_kb("VmRSS:");
  {
    FileSource src(f);
    kiv::DataPipe pipe;
    kiv::LzDecoder dec(pipe);
    pipe.start_entry();
    pipe.packed_left = INT64_MAX;
    pipe.set_endpoints(&src, nullptr);
    pipe.show_progress = false;
    pipe.test_mode = true;
    dec.dest_size = static_cast<int64_t>(size);
    dec.decode_entry(29, false);
    if (pipe.unpacked_written != size) return 1;
  }
  std::printf("%ld\n", status_kb("VmHWM:") - before);
  std::fclose(f);
  return 0;
}

double decoder_peak_mb(const std::string& packed_path, uint64_t size) {
  std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --peak " + packed_path + " " +
                    std::to_string(size);
  FILE* p = popen(cmd.c_str(), "r");
  long kb = -1024;
  if (p && std::fscanf(p, "%ld", &kb) != 1) kb = -1024;
  if (p) pclose(p);
  return kb / 1024.0;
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
