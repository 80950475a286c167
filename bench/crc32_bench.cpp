// CRC-32 throughput over 256 MB in memory: each of our paths next to zlib's crc32 and
// libdeflate_crc32, measured in one run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bench_clock.h"
#include "crypt/crc32.h"

#ifdef KIV_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef KIV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

using kiv_bench::best_seconds;

namespace {

constexpr size_t kSize = size_t(256) << 20;

struct Result {
  const char* name;
  double gbps;
  uint32_t crc;
};

}  // namespace

int main() {
  std::vector<uint8_t> data(kSize);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < kSize; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (int k = 0; k < 8; k++) data[i + k] = uint8_t(x >> (8 * k));
  }
  const uint8_t* p = data.data();
  std::vector<Result> results;
  auto measure = [&](const char* name, int runs, auto&& fn) {
    uint32_t crc = 0;
    const double s = best_seconds(runs, [&] { crc = fn(); });
    results.push_back({name, double(kSize) / s / 1e9, crc});
  };

  std::printf("CRC-32 over %zu MB in memory (best of several runs)\n", kSize >> 20);
  std::printf("carry-less multiply available: %s\n", kiv::crc32_has_clmul() ? "yes" : "no");
  measure("ours_auto", 7, [&] { return ~kiv::crc32_update(0xFFFFFFFFu, p, kSize); });
  measure("ours_clmul", 7, [&] { return ~kiv::crc32_update_clmul(0xFFFFFFFFu, p, kSize); });
  measure("ours_slice8", 3, [&] { return ~kiv::crc32_update_slice8(0xFFFFFFFFu, p, kSize); });
  measure("ours_table", 2, [&] { return ~kiv::crc32_update_table(0xFFFFFFFFu, p, kSize); });
#ifdef KIV_HAVE_ZLIB
  measure("zlib", 5, [&] { return uint32_t(crc32(0, p, uInt(kSize))); });
#endif
#ifdef KIV_HAVE_LIBDEFLATE
  measure("libdeflate", 7, [&] { return libdeflate_crc32(0, p, kSize); });
#endif

  // The same amount again over a 64 KB buffer that stays in cache: the arithmetic itself,
  // without the memory bandwidth that bounds the runs above.
  constexpr size_t kHot = 64 << 10;
  auto hot = [&](auto&& fn) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t done = 0; done < kSize; done += kHot) crc = fn(crc, p, kHot);
    return crc;
  };
  std::vector<Result> hot_results;
  auto measure_hot = [&](const char* name, auto&& fn) {
    uint32_t crc = 0;
    const double s = best_seconds(5, [&] { crc = hot(fn); });
    hot_results.push_back({name, double(kSize) / s / 1e9, crc});
  };
  measure_hot("ours_auto", [](uint32_t c, const uint8_t* d, size_t n) { return kiv::crc32_update(c, d, n); });
#ifdef KIV_HAVE_LIBDEFLATE
  // libdeflate takes and returns the complemented value.
  measure_hot("libdeflate", [](uint32_t c, const uint8_t* d, size_t n) { return ~libdeflate_crc32(~c, d, n); });
#endif
  for (const Result& r : hot_results) {
    std::printf("ROW crc32_hot64k_%s %.2f GB/s", r.name, r.gbps);
    if (hot_results.size() > 1) std::printf(" vs_libdeflate=%.2f", r.gbps / hot_results.back().gbps);
    std::printf("\n");
  }
  if (hot_results.size() > 1 && hot_results[0].crc != hot_results[1].crc) {
    std::printf("MISMATCH in the in-cache runs\n");
    return 1;
  }

  double zlib = 0, libdeflate = 0;
  for (const Result& r : results) {
    if (std::string_view(r.name) == "zlib") zlib = r.gbps;
    if (std::string_view(r.name) == "libdeflate") libdeflate = r.gbps;
  }
  int status = 0;
  for (const Result& r : results) {
    std::printf("ROW crc32_%s %.2f GB/s", r.name, r.gbps);
    if (libdeflate > 0) std::printf(" vs_libdeflate=%.2f", r.gbps / libdeflate);
    if (zlib > 0) std::printf(" vs_zlib=%.2f", r.gbps / zlib);
    std::printf("\n");
    if (r.crc != results[0].crc) {
      std::printf("MISMATCH: %s gives %08x, ours_auto %08x\n", r.name, r.crc, results[0].crc);
      status = 1;
    }
  }
  if (libdeflate > 0) {
    std::printf("ours (auto) is %.2fx libdeflate (target >= 0.8x)\n", results[0].gbps / libdeflate);
  }
  return status;
}
