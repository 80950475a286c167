// The seven filter programs that packers use all the time, run as native routines instead of
// being interpreted. They take their parameters from the VM registers, work on VM memory with
// the block at address 0, and report where their output lies through the global area, just as
// the interpreted programs do.
#pragma once
#include <cstdint>

namespace kiv {

class FilterVm;

enum StandardFilterType : uint32_t {
  kFilterNone = 0,
  kFilterX86Calls = 1,
  kFilterX86CallsJumps = 2,
  kFilterIa64Branches = 3,
  kFilterRgbPredict = 4,
  kFilterAudioPredict = 5,
  kFilterByteDelta = 6,
  kFilterCaseEscape = 7,
};

// The type whose known program has this exact length and CRC-32, else kFilterNone.
uint32_t standard_filter_type(const uint8_t* code, uint32_t size);
// Runs the routine of the type on the VM; types outside 1..7 do nothing.
void run_standard_filter(FilterVm& vm, uint32_t type);

// The w bits (1..32) at bit position pos of the little-endian bit string at data; the field is
// taken from the four bytes starting at pos / 8.
uint32_t get_bits(const uint8_t* data, uint32_t pos, uint32_t width);
void set_bits(uint8_t* data, uint32_t value, uint32_t width, uint32_t pos);

}  // namespace kiv
