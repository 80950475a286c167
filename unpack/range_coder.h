// The carry-less range coder of PPM blocks, as both sides run it: the decoder (RangeDecoder)
// and the packer's encoder (RangeEncoder) must scale, narrow and renormalise the same way, so
// the constants and the renormalising step live here once.
#pragma once
#include <cstdint>

namespace kiv::range_coder {

// A byte of low is settled, and leaves the coder, once low and low + range agree in it.
constexpr uint32_t kTop = 1u << 24;
// A range below this is too narrow to split further: it is cut down to the distance to the
// next multiple of kBottom, which settles the top byte without a carry.
constexpr uint32_t kBottom = 1u << 15;
// Binary decisions (one-symbol contexts) are coded on a scale of 2^kBinBits.
constexpr int kBinBits = 14;
constexpr uint32_t kBinScale = 1u << kBinBits;

// Renormalises after a step: while the top byte of low is settled, or the range too narrow,
// shifts one byte out. shift_byte runs before the shift, with low's top byte still in place:
// the encoder writes it, the decoder takes the next input byte into its code.
template <class ShiftByte>
inline void normalize(uint32_t& low, uint32_t& range, ShiftByte shift_byte) {
  for (;;) {
    if ((low ^ (low + range)) >= kTop) {
      if (range >= kBottom) break;
      range = (0u - low) & (kBottom - 1);
    }
    shift_byte();
    range <<= 8;
    low <<= 8;
  }
}

}  // namespace kiv::range_coder
