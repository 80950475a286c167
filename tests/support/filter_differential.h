// Test helper: runs a standard filter natively and as its interpreted program (see
// filter_programs.h) on the same block, registers and memory contents, and reports both
// outputs, so that a unit test and a fuzzer can compare them.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/filter_programs.h"
#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

namespace kiv::test {

struct FilterOutput {
  uint32_t start = 0;
  uint32_t size = 0;
  std::vector<uint8_t> bytes;
  bool finished = true;
  bool operator==(const FilterOutput& o) const {
    return start == o.start && size == o.size && bytes == o.bytes && finished == o.finished;
  }
};

struct FilterCase {
  uint32_t type = 1;
  std::vector<uint8_t> block;
  uint32_t r0 = 0, r1 = 0, r6 = 0;
  uint32_t fill_seed = 0;  // contents of memory outside the block
};

class FilterDifferential {
 public:
  FilterDifferential() {
    vm_.ensure_memory();
    for (uint32_t t = 1; t <= 7; t++) {
      std::vector<uint8_t> code = standard_filter_program(t);
      vm_.prepare(code.data(), static_cast<uint32_t>(code.size()), programs_[t]);
    }
  }

  FilterOutput native(const FilterCase& c) {
    load(c);
    run_standard_filter(vm_, c.type);
    return output();
  }
  FilterOutput interpreted(const FilterCase& c) {
    load(c);
    VmProgram& p = programs_[c.type];
    bool finished = vm_.execute(p.commands.data(), static_cast<uint32_t>(p.commands.size()));
    FilterOutput o = output();
    o.finished = finished;
    return o;
  }
  const VmProgram& program(uint32_t type) const { return programs_[type]; }

 private:
  // The state a filter run starts from, as the pipeline sets it up for a record without
  // global data.
  void load(const FilterCase& c) {
    // Old contents: the routines may read the output area behind the block before they
    // write it, so that part gets varied bytes; the rest one value.
    uint32_t n = static_cast<uint32_t>(c.block.size());
    std::memset(vm_.memory, static_cast<int>(c.fill_seed >> 24), kVmMemorySize + kVmMemorySlack);
    uint32_t x = c.fill_seed * 2654435761u + 1;
    for (uint64_t i = n; i < 2ull * n + 16 && i < kVmMemorySize; i++) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      vm_.memory[i] = static_cast<uint8_t>(x);
    }
    vm_.set_memory(0, c.block.data(), n);
    const uint32_t regs[7] = {c.r0, c.r1, 0, kVmGlobalAddress, n, 0, c.r6};
    std::memset(vm_.memory + kVmGlobalAddress, 0, kVmFixedGlobalSize);
    for (int i = 0; i < 7; i++) {
      vm_.R[i] = regs[i];
      vm_.write32(kVmGlobalAddress + 4 * i, regs[i]);
    }
    vm_.R[7] = kVmMemorySize;
    vm_.flags = 0;
    vm_.write32(kVmGlobalAddress + kVmGlobalOutputSize, n);
    vm_.write32(kVmGlobalAddress + kVmGlobalWrittenLow, c.r6);
    const ByteArray& s = programs_[c.type].static_data;
    vm_.set_memory(kVmGlobalAddress + kVmFixedGlobalSize, s.data(), static_cast<uint32_t>(s.size()));
  }
  FilterOutput output() {
    FilterOutput o;
    o.size = vm_.read32(kVmGlobalAddress + kVmGlobalOutputSize) & kVmMemoryMask;
    o.start = vm_.read32(kVmGlobalAddress + kVmGlobalOutputStart) & kVmMemoryMask;
    if (o.start + o.size >= kVmMemorySize) o.start = o.size = 0;
    o.bytes.assign(vm_.memory + o.start, vm_.memory + o.start + o.size);
    return o;
  }

  FilterVm vm_;
  VmProgram programs_[8];
};

}  // namespace kiv::test
