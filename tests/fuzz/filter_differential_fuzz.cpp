// Fuzz target: each standard filter natively and as its machine program (written separately,
// from the routine's description) on the input's block and parameters; any difference in the
// output they name is a finding. Input: type, R0, R1, R6, a memory fill seed, then the block.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/filter_differential.h"
#include "fuzz/seed_files.h"

namespace {

using kiv_fuzz::write_seed;

kiv::test::FilterDifferential& differential() {
  static auto* d = new kiv::test::FilterDifferential;
  return *d;
}

uint32_t word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("KIV_SEED_DIR");
  if (!dir) return 0;
  for (uint8_t type = 1; type <= 7; type++) {
    std::vector<uint8_t> s = {type, static_cast<uint8_t>(type == 4 ? 12 : 2), 0, 0, 0, 1, 0, 0, 0,
                              0x34, 0x12, 0, 0, 7, 0, 0, 0};
    for (int i = 0; i < 200; i++)
      s.push_back(static_cast<uint8_t>(i % 7 == 0 ? (type <= 2 ? 0xE8 : 2) : i * 13));
    write_seed(dir, "diff_" + std::to_string(type), s);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  kiv::test::FilterCase c;
  c.type = 1 + data[0] % 7;
  c.r0 = word(data + 1);
  c.r1 = word(data + 5);
  c.r6 = word(data + 9);
  c.fill_seed = word(data + 13);
  c.block.assign(data + 17, data + size);
  kiv::test::FilterOutput native = differential().native(c);
  kiv::test::FilterOutput interpreted = differential().interpreted(c);
  if (!interpreted.finished) return 0;  // the program ran out of budget on a huge block
  if (!(native == interpreted)) {
    std::fprintf(stderr, "type %u: native start %u size %u, interpreted start %u size %u\n",
                 c.type, native.start, native.size, interpreted.start, interpreted.size);
    abort();
  }
  return 0;
}
