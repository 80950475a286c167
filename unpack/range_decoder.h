// The arithmetic decoder under the PPM model: a 32-bit range coder without carry propagation
// that takes its bytes from the decoder's packed input. The model works through four
// operations (get_count, decode, decode_bit, and init at a block header), which is all a coder
// has to offer to drive it.
#pragma once
#include <cstdint>

#include "unpack/packed_input.h"
#include "unpack/range_coder.h"

namespace kiv {

class RangeDecoder {
 public:
  static constexpr int kBinBits = range_coder::kBinBits;  // the scale of one-symbol contexts

  void init(PackedInput& packed) {
    input = &packed;
    low = code = 0;
    range = 0xFFFFFFFF;
    for (int i = 0; i < 4; i++) code = (code << 8) | next_byte();
  }
  // The count of the next symbol on a scale; a scale of 0 or beyond the range gives a count
  // that no scale can hold, which the model takes as damage.
  uint32_t get_count(uint32_t scale) {
    if (scale == 0) return 0xFFFFFFFF;
    range /= scale;
    if (range == 0) return 0xFFFFFFFF;
    return (code - low) / range;
  }
  // Takes the symbol's part [low_count, high_count) of the scale of the last get_count.
  void decode(uint32_t low_count, uint32_t high_count) {
    low += range * low_count;
    range *= high_count - low_count;
    normalize();
  }
  // One binary decision on the 2^14 scale: 0 when the count falls below size0.
  uint32_t decode_bit(uint32_t size0) {
    range >>= kBinBits;
    uint32_t bit = (code - low) / range >= size0;
    if (bit) {
      low += range * size0;
      range *= range_coder::kBinScale - size0;
    } else {
      range *= size0;
    }
    normalize();
    return bit;
  }

  uint32_t low = 0;
  uint32_t code = 0;
  uint32_t range = 0;

 private:
  void normalize() {
    range_coder::normalize(low, range, [this] { code = (code << 8) | next_byte(); });
  }
  uint32_t next_byte() { return input->next_byte(); }

  PackedInput* input = nullptr;
};

}  // namespace kiv
