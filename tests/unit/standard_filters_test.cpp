// The seven native filters on the worked examples of the format, their limits, the bit-field
// helpers, and recognition of the known programs by length and CRC-32.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "support/filter_code.h"
#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

struct StandardFiltersTest : ::testing::Test {
  FilterVm vm;
  StandardFiltersTest() { vm.ensure_memory(); }

  // Runs a routine on a block at address 0 with registers as a filter record loads them; the
  // result is what the global area then names as output.
  Bytes run(uint32_t type, const Bytes& block, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r6 = 0) {
    vm.set_memory(0, block.data(), static_cast<uint32_t>(block.size()));
    for (uint32_t& r : vm.R) r = 0;
    vm.R[0] = r0, vm.R[1] = r1, vm.R[3] = kVmGlobalAddress;
    vm.R[4] = static_cast<uint32_t>(block.size());
    vm.R[6] = r6, vm.R[7] = kVmMemorySize;
    vm.write32(kVmGlobalAddress + kVmGlobalOutputSize, static_cast<uint32_t>(block.size()));
    vm.write32(kVmGlobalAddress + kVmGlobalOutputStart, 0);
    run_standard_filter(vm, type);
    uint32_t size = vm.read32(kVmGlobalAddress + kVmGlobalOutputSize);
    uint32_t start = vm.read32(kVmGlobalAddress + kVmGlobalOutputStart);
    return Bytes(vm.memory + start, vm.memory + start + size);
  }
};

TEST_F(StandardFiltersTest, X86Calls) {
  struct Case {
    const char* name;
    uint32_t type;
    Bytes in;
    uint32_t r6;
    Bytes out;
  };
  const Case cases[] = {
      {"relative 0 at offset 1", 1, {0xE8, 0, 0, 0, 0}, 0, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"-1 becomes 0x00FFFFFF", 1, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF}, 0, {0xE8, 0xFF, 0xFF, 0xFF, 0}},
      {"position from R6", 1, {0x90, 0xE8, 0x10, 0, 0, 0}, 0x100, {0x90, 0xE8, 0x0E, 0xFF, 0xFF, 0xFF}},
      {"negative beyond the file start stays", 1, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, 0,
       {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}},
      {"16 MB and above stays", 1, {0xE8, 0, 0, 0, 1}, 0, {0xE8, 0, 0, 0, 1}},
      {"shorter than 5 bytes", 1, {0xE8, 0, 0, 0}, 0, {0xE8, 0, 0, 0}},
      {"E8 among the last four bytes", 1, {0, 0xE8, 0, 0, 0}, 0, {0, 0xE8, 0, 0, 0}},
      {"field skipped after a call", 1, {0xE8, 0xE8, 0, 0, 0, 0, 0, 0}, 0,
       {0xE8, 0xE7, 0, 0, 0, 0, 0, 0}},
      {"E9 not for type 1", 1, {0xE9, 0, 0, 0, 0}, 0, {0xE9, 0, 0, 0, 0}},
      {"E9 for type 2", 2, {0xE9, 0, 0, 0, 0}, 0, {0xE9, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"E8 for type 2", 2, {0xE8, 5, 0, 0, 0}, 0, {0xE8, 4, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.type, c.in, 0, 0, c.r6), c.out) << c.name;
}

TEST_F(StandardFiltersTest, X86CallsLeaveBlocksOfTheGlobalAreaSizeAlone) {
  Bytes block(0x3C000, 0);
  block[0] = 0xE8;
  EXPECT_EQ(run(1, block)[1], 0);
  block.resize(0x3BFFF);
  EXPECT_EQ(run(1, block)[1], 0xFF);
}

TEST_F(StandardFiltersTest, BitFields) {
  uint8_t b[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  EXPECT_EQ(get_bits(b, 0, 8), 0x12u);
  EXPECT_EQ(get_bits(b, 4, 8), 0x41u);
  EXPECT_EQ(get_bits(b, 12, 20), 0x78563u);
  EXPECT_EQ(get_bits(b, 8, 32), 0x9A785634u);
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; i++) {
    uint8_t d[8], before[8];
    for (uint8_t& x : d) x = static_cast<uint8_t>(rng());
    std::memcpy(before, d, 8);
    uint32_t width = 1 + rng() % 25, pos = rng() % 8 + 8 * (rng() % 4);
    if (pos % 8 + width > 32) width = 32 - pos % 8;
    uint32_t v = rng() & ((1u << width) - 1);
    set_bits(d, v, width, pos);
    ASSERT_EQ(get_bits(d, pos, width), v);
    for (uint32_t bit = 0; bit < 64; bit++) {
      if (bit >= pos && bit < pos + width) continue;
      ASSERT_EQ(d[bit / 8] >> (bit % 8) & 1, before[bit / 8] >> (bit % 8) & 1) << bit;
    }
  }
}

TEST_F(StandardFiltersTest, Ia64BranchesSubtractTheBundleNumber) {
  // Template 0x10 examines slot 2 only (bits 87..127): a field at 87 + 37 = 124 of value 5
  // marks a branch whose 20-bit target at 87 + 13 = 100 is made relative.
  Bytes block(64, 0);  // room for the four-byte field access at the last bundle's end
  for (int bundle = 0; bundle < 3; bundle++) {
    uint8_t* p = block.data() + 16 * bundle;
    p[0] = bundle == 1 ? 0x14 : 0x10;  // template 0x14 (t = 4) examines nothing
    set_bits(p, 5, 4, 124);
    set_bits(p, 0x12345, 20, 100);
  }
  Bytes out = run(3, Bytes(block.begin(), block.begin() + 48), 0, 0, 0x20);  // bundle 2 first
  EXPECT_EQ(get_bits(out.data(), 100, 20), 0x12343u);
  EXPECT_EQ(get_bits(out.data() + 16, 100, 20), 0x12345u);
  // The third bundle ends at 48, but i + 21 < N leaves it out.
  EXPECT_EQ(get_bits(out.data() + 32, 100, 20), 0x12345u);
  out = run(3, Bytes(block.begin(), block.begin() + 54), 0, 0, 0x20);
  EXPECT_EQ(get_bits(out.data() + 32, 100, 20), 0x12341u);
  EXPECT_EQ(get_bits(out.data() + 32, 124, 4), 5u);
}

TEST_F(StandardFiltersTest, ByteDelta) {
  EXPECT_EQ(run(6, {1, 1, 1}, 1), (Bytes{0xFF, 0xFE, 0xFD}));
  // Two channels stored one after the other come out interleaved.
  EXPECT_EQ(run(6, {1, 2, 3, 10, 20, 30}, 2), (Bytes{0xFF, 0xF6, 0xFD, 0xE2, 0xFA, 0xC4}));
  EXPECT_EQ(vm.read32(kVmGlobalAddress + kVmGlobalOutputStart), 6u);
  // A channel count beyond the block only fills what the block has.
  EXPECT_EQ(run(6, {1, 2}, 0xFFFFFFFF), (Bytes{0xFF, 0xFE}));
}

TEST_F(StandardFiltersTest, RgbPredict) {
  // Rows too short for a byte above: each channel is a running difference, then the middle
  // byte of each triple from R1 on is added to its neighbours.
  EXPECT_EQ(run(4, {1, 2, 3, 4, 5, 6}, 6, 0), (Bytes{0xFC, 0xFD, 0xF8, 0xF6, 0xF9, 0xEE}));
  EXPECT_EQ(run(4, {1, 2, 3, 4, 5, 6}, 6, 3), (Bytes{0xFF, 0xFD, 0xFB, 0xF6, 0xF9, 0xEE}));
}

TEST_F(StandardFiltersTest, RgbPredictRefusesParametersThatReachOutsideTheOutput) {
  // R0 below 3 would put the byte above ahead of the current one; a negative R1 before the
  // block. The routine then leaves the output area as it is.
  for (uint32_t r0 : {0u, 1u, 2u, 0x80000000u, 0xFFFFFFFFu}) {
    std::memset(vm.memory + 6, 0xAA, 6);
    EXPECT_EQ(run(4, {1, 2, 3, 4, 5, 6}, r0, 0), Bytes(6, 0xAA)) << r0;
  }
  std::memset(vm.memory + 6, 0xAA, 6);
  EXPECT_EQ(run(4, {1, 2, 3, 4, 5, 6}, 6, 0xFFFFFFFD), Bytes(6, 0xAA));
  // A width far beyond the block is harmless: no byte has one above it.
  EXPECT_EQ(run(4, {1, 2, 3, 4, 5, 6}, 0x7FFFFFFF, 0), (Bytes{0xFC, 0xFD, 0xF8, 0xF6, 0xF9, 0xEE}));
  // A block of fewer than three bytes adds nothing.
  EXPECT_EQ(run(4, {1, 2}, 3, 0), (Bytes{0xFF, 0xFE}));
}

TEST_F(StandardFiltersTest, AudioPredictFirstSamples) {
  // The first sample of each channel is predicted as 0.
  EXPECT_EQ(run(5, {5}, 1), (Bytes{0xFB}));
  EXPECT_EQ(run(5, {5, 7}, 2), (Bytes{0xFB, 0xF9}));
  // With all weights still 0 the prediction is the previous sample.
  EXPECT_EQ(run(5, {5, 1}, 1), (Bytes{0xFB, 0xFA}));
}

TEST_F(StandardFiltersTest, CaseEscape) {
  EXPECT_EQ(run(7, {2, 0x61, 2, 2, 0x41}), (Bytes{0x41, 2, 0x41}));
  // A lone 2 at the end takes the first byte of the output area as its partner.
  // By then the first output byte is stored there.
  EXPECT_EQ(run(7, {0x41, 0x42, 2}), (Bytes{0x41, 0x42, 0x21}));
}

TEST_F(StandardFiltersTest, LargeBlocksAreLeftAlone) {
  Bytes block(0x1E000, 2);
  vm.write32(kVmGlobalAddress + kVmGlobalOutputStart, 0);
  Bytes out = run(7, block);
  EXPECT_EQ(out.size(), block.size());
  EXPECT_EQ(out, block);
  // The others name the output behind the block, which then runs into the global area and
  // is cut by the pipeline (its start + size check).
  run(6, block, 1);
  EXPECT_EQ(vm.read32(kVmGlobalAddress + kVmGlobalOutputStart), 0x1E000u);
  run(4, block, 3);
  EXPECT_EQ(vm.read32(kVmGlobalAddress + kVmGlobalOutputStart), 0x1E000u);
  run(5, block, 1);
  EXPECT_EQ(vm.read32(kVmGlobalAddress + kVmGlobalOutputStart), 0x1E000u);
}

TEST_F(StandardFiltersTest, HugeLengthRegisterTouchesNothing) {
  // R4 comes from the record and may be anything.
  for (uint32_t type = 1; type <= 7; type++) {
    std::memset(vm.memory, 0x5A, kVmMemorySize);
    vm.R[0] = 3, vm.R[1] = 0, vm.R[4] = 0xFFFFFFFF, vm.R[6] = 0;
    run_standard_filter(vm, type);
    EXPECT_EQ(vm.memory[0], 0x5A) << type;
    EXPECT_EQ(vm.memory[0x3BFFF], 0x5A) << type;
  }
  run_standard_filter(vm, 0);
  run_standard_filter(vm, 8);
}

TEST_F(StandardFiltersTest, RecognisedByLengthAndCrc) {
  struct Row {
    uint32_t length, crc, type;
  };
  const Row rows[] = {{53, 0xAD576887, 1},  {57, 0x3CD7E57E, 2},  {120, 0x3769893F, 3},
                      {29, 0x0E06077D, 6},  {149, 0x1C2C5DC8, 4}, {216, 0xBC85E701, 5},
                      {40, 0x46B9C560, 7}};
  for (const Row& r : rows) {
    Bytes code = test::standard_filter_code(r.length, r.crc);
    ASSERT_EQ(code.size(), r.length);
    EXPECT_EQ(standard_filter_type(code.data(), r.length), r.type);
    auto program = std::make_unique<VmProgram>();
    vm.prepare(code.data(), r.length, *program);
    ASSERT_EQ(program->commands.size(), 2u);
    EXPECT_EQ(program->commands[0].opcode, kVmNative);
    EXPECT_EQ(program->commands[0].op1.value, r.type);
    EXPECT_EQ(program->commands[1].opcode, kVmRet);
    // One byte more, or another CRC, is an ordinary program.
    code.push_back(0);
    EXPECT_EQ(standard_filter_type(code.data(), r.length + 1), 0u);
    code.pop_back();
    code[r.length - 1] ^= 0x80;
    code[0] ^= 0x80;
    EXPECT_EQ(standard_filter_type(code.data(), r.length), 0u);
    program = std::make_unique<VmProgram>();
    vm.prepare(code.data(), r.length, *program);
    EXPECT_NE(program->commands[0].opcode, kVmNative);
  }
}

TEST_F(StandardFiltersTest, ANativeCommandRunsTheRoutineInsideAProgram) {
  Bytes code = test::standard_filter_code(53, 0xAD576887);
  auto program = std::make_unique<VmProgram>();
  vm.prepare(code.data(), 53, *program);
  Bytes block = {0xE8, 0, 0, 0, 0};
  vm.set_memory(0, block.data(), 5);
  vm.R[4] = 5, vm.R[6] = 0, vm.R[7] = kVmMemorySize;
  EXPECT_TRUE(vm.execute(program->commands.data(), 2));
  EXPECT_EQ(vm.read32(1), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace kiv
