// PPM blocks inside the decoder's stream: the block header, and the model driven by the range
// decoder over the decoder's packed input. This is all the LZ decoder sees of PPM (through
// LzPpmHook); the model itself (ppm_model.h) knows nothing of it, which lets the packer use
// the model alone.
#pragma once
#include <cstdint>

#include "unpack/lz_decoder.h"
#include "unpack/ppm_model.h"
#include "unpack/range_decoder.h"

namespace kiv {

class PpmBlockDecoder final : public LzPpmHook {
 public:
  bool read_block_header(LzDecoder& decoder) override;
  int decode_char(LzDecoder& decoder) override;
  int decode_run(LzDecoder& decoder, uint8_t* out, uint32_t max, uint32_t* stored) override;

  PpmModel model;
  RangeDecoder range_decoder;
};

}  // namespace kiv
