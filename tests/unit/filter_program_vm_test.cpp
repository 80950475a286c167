// The packer's filter programs run by the filter machine's interpreter (one byte longer, so
// that the loader does not recognise them and take the native routine) against the native
// routines they stand for, on the same memory and registers: random and code-like blocks,
// every size edge, and blocks at the routines' size limits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pack/filter_programs.h"
#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

struct Run {
  Bytes output;
  uint32_t start, size;
  bool ended;
};

// Loads the machine as a filter run does (block at 0, registers in the global area) and runs
// either the program or the native routine of its type.
Run run(FilterVm& vm, const Bytes& block, uint32_t r0, uint32_t r1, uint32_t pos, FilterType type,
        bool interpret) {
  vm.ensure_memory();
  std::mt19937 rng(77);  // the same earlier memory for both runs
  for (uint32_t i = 0; i < kVmMemorySize; i++) vm.memory[i] = static_cast<uint8_t>(rng());
  uint32_t n = static_cast<uint32_t>(block.size());
  vm.set_memory(0, block.data(), n);
  uint32_t regs[7] = {r0, r1, 0, kVmGlobalAddress, n, 0, pos};
  std::memset(vm.memory + kVmGlobalAddress, 0, kVmFixedGlobalSize);
  for (int i = 0; i < 7; i++) vm.write32(kVmGlobalAddress + 4 * i, regs[i]);
  vm.write32(kVmGlobalAddress + kVmGlobalOutputSize, n);
  vm.write32(kVmGlobalAddress + kVmGlobalOutputStart, 0);
  vm.write32(kVmGlobalAddress + kVmGlobalWrittenLow, pos);
  for (int i = 0; i < 7; i++) vm.R[i] = regs[i];
  vm.R[7] = kVmMemorySize;
  vm.flags = 0;
  Run out{};
  out.ended = true;
  if (interpret) {
    FilterCode c = filter_code(type);
    Bytes code(c.bytes, c.bytes + c.size);
    code.push_back(0);  // a length no table row has; the checksum stays right
    VmProgram program;
    vm.prepare(code.data(), static_cast<uint32_t>(code.size()), program);
    EXPECT_GT(program.commands.size(), 2u);  // not the native command and its return
    out.ended = vm.execute(program.commands.data(), static_cast<uint32_t>(program.commands.size()));
  } else {
    run_standard_filter(vm, static_cast<uint32_t>(type));
  }
  out.size = vm.read32(kVmGlobalAddress + kVmGlobalOutputSize) & kVmMemoryMask;
  out.start = vm.read32(kVmGlobalAddress + kVmGlobalOutputStart) & kVmMemoryMask;
  if (out.start + out.size >= kVmMemorySize) out.start = out.size = 0;
  out.output.assign(vm.memory + out.start, vm.memory + out.start + out.size);
  EXPECT_EQ(vm.R[7], kVmMemorySize);  // the stack is left as found
  return out;
}

void same(FilterVm& vm, const Bytes& block, uint32_t r0, uint32_t r1, uint32_t pos, FilterType t) {
  SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(t) << " n " << block.size()
                                  << " r0 " << r0 << " r1 " << r1 << " pos " << pos);
  Run native = run(vm, block, r0, r1, pos, t, false);
  Run program = run(vm, block, r0, r1, pos, t, true);
  EXPECT_TRUE(program.ended);
  EXPECT_EQ(program.start, native.start);
  EXPECT_EQ(program.size, native.size);
  EXPECT_TRUE(program.output == native.output);
}

Bytes random_block(size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Many E8/E9 with addresses near the case borders of the routine.
Bytes call_block(size_t n, std::mt19937& rng) {
  Bytes b;
  const uint32_t kEdges[] = {0, 1, 0xFFFFFFFF, 0xFFFFFF, 0x1000000, 0xFF000000, 0x80000000,
                             0x7FFFFFFF, 0xFFFFFFF0, 0x10};
  while (b.size() < n) {
    b.push_back(rng() % 3 ? (rng() % 2 ? 0xE8 : 0xE9) : static_cast<uint8_t>(rng()));
    uint32_t a = rng() % 2 ? kEdges[rng() % 10] + rng() % 5 - 2 : rng();
    for (int k = 0; k < 4; k++) b.push_back(static_cast<uint8_t>(a >> (8 * k)));
  }
  b.resize(n);
  return b;
}

Bytes smooth_block(size_t n, std::mt19937& rng) {
  Bytes b(n);
  int level = 128;
  for (auto& x : b) {
    level += static_cast<int>(rng() % 9) - 4;
    x = static_cast<uint8_t>(level + static_cast<int>(rng() % 3));
  }
  return b;
}

TEST(FilterProgramVm, X86ProgramsMatchTheRoutines) {
  FilterVm vm;
  std::mt19937 rng(1);
  for (FilterType t : {FilterType::kX86Calls, FilterType::kX86CallsJumps}) {
    ASSERT_TRUE(filter_code(t).genuine);
    for (uint32_t n : {0u, 1u, 4u, 5u, 6u, 9u, 100u, 4096u, 70000u}) {
      for (uint32_t pos : {0u, 3u, 0xFFFFF0u, 0x1000000u, 0x12345678u}) {
        same(vm, call_block(n, rng), 0, 0, pos, t);
        same(vm, random_block(n, rng), 0, 0, pos, t);
      }
    }
    same(vm, call_block(0x3BFFF, rng), 0, 0, 7, t);
    same(vm, call_block(0x3C000, rng), 0, 0, 7, t);  // at the limit: left alone
  }
}

TEST(FilterProgramVm, RgbProgramMatchesTheRoutine) {
  FilterVm vm;
  std::mt19937 rng(2);
  ASSERT_TRUE(filter_code(FilterType::kRgbPredict).genuine);
  for (uint32_t n : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 30u, 1000u, 30000u}) {
    for (uint32_t row : {3u, 12u, 30u, 600u}) {
      for (uint32_t r1 : {0u, 1u, 2u}) {
        same(vm, smooth_block(n, rng), row + 3, r1, 0, FilterType::kRgbPredict);
        same(vm, random_block(n, rng), row + 3, r1, 0, FilterType::kRgbPredict);
      }
    }
  }
  // Rows that are no whole number of pixels, and the limit.
  same(vm, smooth_block(5000, rng), 3 + 301, 1, 0, FilterType::kRgbPredict);
  same(vm, smooth_block(0x1DFFF, rng), 3 + 3 * 700, 0, 0, FilterType::kRgbPredict);
  same(vm, smooth_block(0x1E000, rng), 3 + 3 * 700, 0, 0, FilterType::kRgbPredict);
}

TEST(FilterProgramVm, AudioProgramMatchesTheRoutine) {
  FilterVm vm;
  std::mt19937 rng(3);
  ASSERT_TRUE(filter_code(FilterType::kAudioPredict).genuine);
  for (uint32_t n : {0u, 1u, 2u, 31u, 32u, 33u, 65u, 1000u, 20000u}) {
    for (uint32_t k : {0u, 1u, 2u, 3u, 4u, 7u, 40u}) {
      same(vm, smooth_block(n, rng), k, 0, 0, FilterType::kAudioPredict);
      same(vm, random_block(n, rng), k, 0, 0, FilterType::kAudioPredict);
    }
  }
  same(vm, smooth_block(0x1DFFF, rng), 4, 0, 0, FilterType::kAudioPredict);
  same(vm, smooth_block(0x1E000, rng), 4, 0, 0, FilterType::kAudioPredict);
}

}  // namespace
}  // namespace kiv
