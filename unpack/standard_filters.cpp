// Native versions of the seven standard filter programs. Each routine is a straight loop over
// VM memory; the bounds on the block length (and on rgb_predict's parameters) keep every
// access inside the memory whatever the registers hold.
#include "unpack/standard_filters.h"

#include <bit>
#include <cstring>

#include "crypt/crc32.h"
#include "unpack/audio_predictor.h"
#include "unpack/filter_vm.h"

namespace kiv {
namespace {

struct KnownProgram {
  uint32_t length;
  uint32_t crc;
  uint32_t type;
};

// Searched in this order.
constexpr KnownProgram kKnownPrograms[] = {
    {53, 0xAD576887, kFilterX86Calls},     {57, 0x3CD7E57E, kFilterX86CallsJumps},
    {120, 0x3769893F, kFilterIa64Branches}, {29, 0x0E06077D, kFilterByteDelta},
    {149, 0x1C2C5DC8, kFilterRgbPredict},   {216, 0xBC85E701, kFilterAudioPredict},
    {40, 0x46B9C560, kFilterCaseEscape},
};

// Blocks at or above these sizes are left alone: the x86 and IA-64 filters work in place below
// the global area, the others write their output right behind the block.
constexpr uint32_t kInPlaceLimit = kVmGlobalAddress;
constexpr uint32_t kBehindLimit = kVmGlobalAddress / 2;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The first position from i on, below end, that holds an opcode byte of the filter (0xE8, or
// 0xE8 and 0xE9), or end. Eight bytes a step: a byte is zero in x exactly where it matched,
// and the lowest flag of the zero-byte test is exact (only flags above a zero byte can be
// false).
inline uint32_t next_opcode(const uint8_t* m, uint32_t i, uint32_t end, bool jumps_too) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t fold = jumps_too ? 0xFEFEFEFEFEFEFEFEull : ~0ull;
  for (; i + 8 <= end; i += 8) {
    uint64_t w;
    std::memcpy(&w, m + i, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    const uint64_t x = (w & fold) ^ (kOnes * 0xE8);
    const uint64_t zero = (x - kOnes) & ~x & (kOnes * 0x80);
    if (zero) return i + static_cast<uint32_t>(__builtin_ctzll(zero)) / 8;
  }
  for (; i < end; i++)
    if (m[i] == 0xE8 || (jumps_too && m[i] == 0xE9)) return i;
  return end;
}

void x86_calls(FilterVm& vm, bool jumps_too) {
  const uint32_t n = vm.R[4];
  if (n >= kInPlaceLimit) return;
  uint8_t* m = vm.memory;
  const uint32_t file_pos = vm.R[6];
  constexpr int32_t kRange = 0x1000000;
  // An opcode counts when its four address bytes follow inside the block.
  const uint32_t end = n > 4 ? n - 4 : 0;
  for (uint32_t i = 0; i < end;) {
    i = next_opcode(m, i, end, jumps_too);
    if (i >= end) break;
    i++;
    uint32_t offset = i + file_pos;
    int32_t a = static_cast<int32_t>(load32(m + i));
    if (a < 0) {
      if (static_cast<int32_t>(static_cast<uint32_t>(a) + offset) >= 0)
        store32(m + i, static_cast<uint32_t>(a) + kRange);
    } else if (a < kRange) {
      store32(m + i, static_cast<uint32_t>(a) - offset);
    }
    i += 4;
  }
}

void ia64_branches(FilterVm& vm) {
  static constexpr uint8_t kSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  const uint32_t n = vm.R[4];
  if (n >= kInPlaceLimit) return;
  uint32_t bundle = vm.R[6] >> 4;
  for (uint32_t i = 0; i + 21 < n; i += 16, bundle++) {
    uint8_t* p = vm.memory + i;
    int t = (p[0] & 0x1F) - 16;
    if (t < 0 || kSlotMasks[t] == 0) continue;
    for (uint32_t slot = 0; slot < 3; slot++) {
      if (!(kSlotMasks[t] & (1u << slot))) continue;
      uint32_t q = 41 * slot + 5;
      if (get_bits(p, q + 37, 4) != 5) continue;
      uint32_t a = get_bits(p, q + 13, 20);
      set_bits(p, (a - bundle) & 0xFFFFF, 20, q + 13);
    }
  }
}

void byte_delta(FilterVm& vm) {
  const uint32_t n = vm.R[4];
  vm.write32(kVmGlobalAddress + kVmGlobalOutputStart, n);
  if (n >= kBehindLimit) return;
  uint8_t* m = vm.memory;
  const uint64_t channels = vm.R[0];
  uint32_t s = 0;
  for (uint64_t j = 0; j < channels && j < n; j++) {
    uint8_t p = 0;
    for (uint64_t d = n + j; d < 2ull * n; d += channels) {
      p = static_cast<uint8_t>(p - m[s++]);
      m[d] = p;
    }
  }
}

void rgb_predict(FilterVm& vm) {
  const uint32_t n = vm.R[4];
  vm.write32(kVmGlobalAddress + kVmGlobalOutputStart, n);
  if (n >= kBehindLimit) return;
  const int64_t width = static_cast<int32_t>(vm.R[0]);
  const int64_t first = static_cast<int32_t>(vm.R[1]);
  // A distance below one pixel, or a start before the block, would reach outside the output
  // area: such a block is left as the program's output area holds it.
  if (width < 3 || first < 0) return;
  uint8_t* m = vm.memory;
  uint8_t* o = m + n;
  // The byte predicted for position i from the previous byte p of its plane.
  auto predict = [&](uint32_t p, int64_t i) {
    int64_t u = i - (width - 3);
    if (u < 3) return p;
    int above = o[u], above_left = o[u - 3];
    int guess = static_cast<int>(p) + above - above_left;
    int pa = guess - static_cast<int>(p), pb = guess - above, pc = guess - above_left;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    // Selects rather than branches: which neighbour wins is noise to a branch predictor.
    uint32_t other = static_cast<uint32_t>(pb <= pc ? above : above_left);
    return ((pa <= pb) & (pa <= pc)) ? p : other;
  };
  if (width % 3 == 0) {
    // The byte above lies in the same plane, so the three planes never read each other's
    // output and can be decoded side by side; each still reads its own run of the input.
    uint32_t s0 = 0, s1 = (n + 2) / 3, s2 = s1 + (n + 1) / 3;
    uint32_t p0 = 0, p1 = 0, p2 = 0;
    int64_t i = 0;
    for (; i + 2 < n; i += 3) {
      p0 = (predict(p0, i) - m[s0++]) & 0xFF;
      p1 = (predict(p1, i + 1) - m[s1++]) & 0xFF;
      p2 = (predict(p2, i + 2) - m[s2++]) & 0xFF;
      o[i] = static_cast<uint8_t>(p0);
      o[i + 1] = static_cast<uint8_t>(p1);
      o[i + 2] = static_cast<uint8_t>(p2);
    }
    if (i < n) o[i] = static_cast<uint8_t>(predict(p0, i) - m[s0]);
    if (i + 1 < n) o[i + 1] = static_cast<uint8_t>(predict(p1, i + 1) - m[s1]);
  } else {
    uint32_t s = 0;
    for (uint32_t j = 0; j < 3; j++) {
      uint32_t p = 0;
      for (int64_t i = j; i < n; i += 3) {
        p = (predict(p, i) - m[s++]) & 0xFF;
        o[i] = static_cast<uint8_t>(p);
      }
    }
  }
  for (int64_t i = first; i < static_cast<int64_t>(n) - 2; i += 3) {
    o[i] = static_cast<uint8_t>(o[i] + o[i + 1]);
    o[i + 2] = static_cast<uint8_t>(o[i + 2] + o[i + 1]);
  }
}

void audio_predict(FilterVm& vm) {
  const uint32_t n = vm.R[4];
  vm.write32(kVmGlobalAddress + kVmGlobalOutputStart, n);
  if (n >= kBehindLimit) return;
  uint8_t* m = vm.memory;
  uint8_t* o = m + n;
  const uint64_t channels = vm.R[0];
  uint32_t s = 0;
  for (uint64_t j = 0; j < channels && j < n; j++) {
    AudioPredictor predictor;
    for (uint64_t i = j; i < n; i += channels) {
      uint8_t x = m[s++];
      uint32_t v = (predictor.guess() - x) & 0xFF;
      o[i] = static_cast<uint8_t>(v);
      predictor.learn(v, x);
    }
  }
}

void case_escape(FilterVm& vm) {
  const uint32_t n = vm.R[4];
  if (n >= kBehindLimit) return;
  uint8_t* m = vm.memory;
  uint32_t s = 0, d = n;
  while (s < n) {
    uint8_t b = m[s++];
    if (b == 2) {
      b = m[s++];  // at most m[n], the first byte of the output area
      if (b != 2) b = static_cast<uint8_t>(b - 32);
    }
    m[d++] = b;
  }
  vm.write32(kVmGlobalAddress + kVmGlobalOutputSize, d - n);
  vm.write32(kVmGlobalAddress + kVmGlobalOutputStart, n);
}

}  // namespace

uint32_t standard_filter_type(const uint8_t* code, uint32_t size) {
  uint32_t crc = 0;
  bool have_crc = false;
  for (const KnownProgram& k : kKnownPrograms) {
    if (k.length != size) continue;
    if (!have_crc) {
      crc = crc32(code, size);
      have_crc = true;
    }
    if (k.crc == crc) return k.type;
  }
  return kFilterNone;
}

void run_standard_filter(FilterVm& vm, uint32_t type) {
  switch (type) {
    case kFilterX86Calls: x86_calls(vm, false); break;
    case kFilterX86CallsJumps: x86_calls(vm, true); break;
    case kFilterIa64Branches: ia64_branches(vm); break;
    case kFilterRgbPredict: rgb_predict(vm); break;
    case kFilterAudioPredict: audio_predict(vm); break;
    case kFilterByteDelta: byte_delta(vm); break;
    case kFilterCaseEscape: case_escape(vm); break;
    default: break;
  }
}

uint32_t get_bits(const uint8_t* data, uint32_t pos, uint32_t width) {
  uint32_t v = load32(data + pos / 8) >> (pos & 7);
  return width >= 32 ? v : v & ((1u << width) - 1);
}

void set_bits(uint8_t* data, uint32_t value, uint32_t width, uint32_t pos) {
  uint32_t field = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  uint32_t mask = field << (pos & 7);
  uint32_t bits = (value & field) << (pos & 7);
  data += pos / 8;
  for (int i = 0; i < 4; i++, mask >>= 8, bits >>= 8)
    data[i] = static_cast<uint8_t>((data[i] & ~mask) | (bits & mask));
}

}  // namespace kiv
