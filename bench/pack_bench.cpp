// The packer per level on each corpus set: packed size and processor-time speed of every
// level 1..5 on the set's tar packed as one entry, next to zlib's level 6 and 9 on the same
// bytes, and how much smaller each level is than the one below. KIV_PACK_LEVELS (e.g. "45")
// limits the levels, KIV_PACK_SETS (e.g. "text,exe") the sets; KIV_BENCH_QUICK packs at
// levels 1 and 3 only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef KIV_HAVE_ZLIB
#include <zlib.h>
#endif

#include "bench_util.h"
#include "pack/byte_sink.h"
#include "pack/lz_encoder.h"

namespace {

using namespace kiv_bench;

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct CountSink : kiv::ByteSink {
  void put(const uint8_t*, size_t size) override { bytes += size; }
  uint64_t bytes = 0;
};

#ifdef KIV_HAVE_ZLIB
size_t gzip_size(const Bytes& data, int level, double* seconds) {
  double t0 = cpu_seconds();
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  Bytes out(n);
  compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), level);
  *seconds = cpu_seconds() - t0;
  return n;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* env = std::getenv("KIV_CORPUS");
  fs::path corpus = argc > 1 ? argv[1] : env ? env : "bench/corpus";
  const char* levels = std::getenv("KIV_PACK_LEVELS");
  const char* sets = std::getenv("KIV_PACK_SETS");
  if (!levels) levels = std::getenv("KIV_BENCH_QUICK") ? "13" : "12345";
  int status = 0;
  for (const char* name : {"text", "exe", "mixed"}) {
    if (sets && !std::strstr(sets, name)) continue;
    fs::path p = corpus / (std::string(name) + ".tar");
    if (!fs::exists(p)) continue;
    Bytes data = read_file(p);
#ifdef KIV_HAVE_ZLIB
    for (int zl : {6, 9}) {
      double s;
      size_t n = gzip_size(data, zl, &s);
      std::printf("ROW pack_%s_zlib%d %zu bytes %.2f MB/s ratio=%.4f\n", name, zl, n,
                  mbps(data.size(), s), double(n) / data.size());
    }
#endif
    uint64_t below = 0;
    for (const char* l = levels; *l; l++) {
      int level = *l - '0';
      if (level < kiv::LzEncoder::kMinLevel || level > kiv::LzEncoder::kMaxLevel) continue;
      kiv::LzEncoder enc;
      if (!enc.init(level)) return 2;
      CountSink sink;
      double t0 = cpu_seconds();
      enc.encode_entry(data.data(), data.size(), sink, false);
      double s = cpu_seconds() - t0;
      std::printf("ROW pack_%s_level%d %llu bytes %.2f MB/s ratio=%.4f", name, level,
                  static_cast<unsigned long long>(sink.bytes), mbps(data.size(), s),
                  double(sink.bytes) / data.size());
      if (below) std::printf(" vs_level_below=%+.2f%%", 100.0 * (double(sink.bytes) / below - 1));
      std::printf("\n");
      below = sink.bytes;
    }
  }
  return status;
}
