// CRC-32 throughput over 256 MB in memory: each of our paths next to zlib's crc32 and
// libdeflate_crc32, measured in one run; then the same amount over a buffer that stays in
// cache, which shows the arithmetic without the memory bandwidth that bounds the first.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "crypt/crc32.h"

#ifdef KIV_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef KIV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

// Measures CRC-32 throughput over 256 MB of pseudo-random bytes, first as one pass over the whole
// buffer and then as the same 256 MB fed in 64 KB pieces of a buffer that stays in cache. Every
// contender is wrapped as an Update in our running-value convention, raced with its fast or slow
// group, and its final value is checked against ours_auto. The program exits with 1 on any
// mismatch.
constexpr size_t kSize = size_t(256) << 20;
// The hot pass calls update 4096 times (256 MB / 64 KB) on the same first 64 KB, so both passes
// count the same bytes and their GB/s figures compare.
constexpr size_t kHot = size_t(64) << 10;

// A running-value update in our convention (no inversion on entry or exit).
using Update = std::function<uint32_t(uint32_t, const uint8_t*, size_t)>;

// The name appears in the ROW lines and is how the zlib and libdeflate rates are found for the
// ratio columns.
struct Contender {
  std::string name;
  Update update;
  bool slow;  // raced in fewer rounds
};

}  // namespace

int main() {
  std::vector<uint8_t> data(kSize);
  // A xorshift64 generator with shifts 13, 7 and 17; it needs a nonzero seed, since zero stays
  // zero. Each state fills 8 bytes, lowest byte first, and kSize is a multiple of 8, so i + k
  // never runs past the end.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < kSize; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (int k = 0; k < 8; k++) data[i + k] = uint8_t(x >> (8 * k));
  }
  const uint8_t* p = data.data();

  std::vector<Contender> all = {
      {"ours_auto", [](uint32_t c, const uint8_t* d, size_t n) { return kiv::crc32_update(c, d, n); }, false},
      {"ours_clmul", [](uint32_t c, const uint8_t* d, size_t n) { return kiv::crc32_update_clmul(c, d, n); }, false},
      {"ours_slice8", [](uint32_t c, const uint8_t* d, size_t n) { return kiv::crc32_update_slice8(c, d, n); }, true},
      {"ours_table", [](uint32_t c, const uint8_t* d, size_t n) { return kiv::crc32_update_table(c, d, n); }, true},
  };
#ifdef KIV_HAVE_ZLIB
  all.push_back({"zlib", [](uint32_t c, const uint8_t* d, size_t n) {
                   // zlib's crc32 inverts on entry and exit, so complementing around the call
                   // gives the running value; 256 MB fits the uInt length.
                   return ~uint32_t(crc32(~c, d, uInt(n)));
                 }, false});
#endif
#ifdef KIV_HAVE_LIBDEFLATE
  // libdeflate takes and returns the complemented value.
  all.push_back({"libdeflate", [](uint32_t c, const uint8_t* d, size_t n) {
                   return ~libdeflate_crc32(~c, d, n);
                 }, false});
#endif

  std::printf("CRC-32 over %zu MB in memory (fastest of alternating runs)\n", kSize >> 20);
  std::printf("carry-less multiply available: %s\n", kiv::crc32_has_clmul() ? "yes" : "no");

  int status = 0;
  // false is the memory-bound pass over the whole buffer; true is the in-cache pass.
  for (bool hot : {false, true}) {
    std::vector<uint32_t> crcs(all.size());
    std::vector<std::function<void()>> fast, slow;
    std::vector<size_t> fast_index, slow_index;
    for (size_t i = 0; i < all.size(); i++) {
      // Slow paths are left out of the hot pass, so their seconds stay 0 and they print no row
      // there.
      if (hot && all[i].slow) continue;
      // i and hot are captured by value because the loop changes them. Every contender starts from
      // 0xFFFFFFFF without a final inversion, so all of them must agree.
      std::function<void()> run = [&, i, hot] {
        uint32_t crc = 0xFFFFFFFFu;
        if (hot) {
          // The chained CRC of the repeated 64 KB differs from the cold pass's value, but it is
          // the same for every contender.
          for (size_t done = 0; done < kSize; done += kHot) crc = all[i].update(crc, p, kHot);
        } else {
          crc = all[i].update(crc, p, kSize);
        }
        crcs[i] = crc;
      };
      (all[i].slow ? slow : fast).push_back(run);
      (all[i].slow ? slow_index : fast_index).push_back(i);
    }
    std::vector<double> seconds(all.size(), 0);
    // Fast paths get 7 rounds and slow ones 2; the index vectors map each race result back to its
    // place in all.
    const std::vector<double> f = kiv_bench::race(7, fast);
    for (size_t k = 0; k < f.size(); k++) seconds[fast_index[k]] = f[k];
    const std::vector<double> s = kiv_bench::race(2, slow);
    for (size_t k = 0; k < s.size(); k++) seconds[slow_index[k]] = s[k];

    double zlib = 0, libdeflate = 0;
    for (size_t i = 0; i < all.size(); i++) {
      if (seconds[i] == 0) continue;
      const double gbps = double(kSize) / seconds[i] / 1e9;
      if (all[i].name == "zlib") zlib = gbps;
      if (all[i].name == "libdeflate") libdeflate = gbps;
    }
    for (size_t i = 0; i < all.size(); i++) {
      if (seconds[i] == 0) continue;
      const double gbps = double(kSize) / seconds[i] / 1e9;
      std::printf("ROW crc32_%s%s %.2f GB/s", hot ? "hot64k_" : "", all[i].name.c_str(), gbps);
      if (libdeflate > 0) std::printf(" vs_libdeflate=%.2f", gbps / libdeflate);
      if (zlib > 0) std::printf(" vs_zlib=%.2f", gbps / zlib);
      std::printf("\n");
      // crcs[0] is ours_auto, which is never slow, so it is run and valid in both passes.
      if (crcs[i] != crcs[0]) {
        std::printf("MISMATCH: %s gives %08x, ours_auto %08x\n", all[i].name.c_str(), crcs[i], crcs[0]);
        status = 1;
      }
    }
    if (libdeflate > 0) {
      std::printf("%s: ours (auto) is %.2fx libdeflate (target >= 0.8x)\n",
                  hot ? "in cache" : "in memory", double(kSize) / seconds[0] / 1e9 / libdeflate);
    }
  }
  return status;
}
