// The PPM block header and the characters of PPM blocks.
#include "unpack/ppm_block_decoder.h"

namespace kiv {

bool PpmBlockDecoder::read_block_header(LzDecoder& d) {
  PackedInput& in = d.input;
  uint32_t flags = in.next_byte();
  bool reset = (flags & ppm_format::kFlagReset) != 0;
  uint32_t megabytes = 0;
  // Only a reset names the memory. Without a reset, the block continues the existing model, and it
  // fails when there is none.
  if (reset) {
    megabytes = ppm_format::megabytes_of(in.next_byte());
  } else if (!model.has_heap()) {
    return false;
  }
  if (flags & ppm_format::kFlagNewEscape) d.hooks.ppm_escape = in.next_byte();
  range_decoder.init(in);
  if (reset) {
    const int order = ppm_format::order_of(flags);
    // Order bits of zero give order 1, which stops the model and fails the block.
    if (order == 1) {
      model.stop();
      return false;
    }
    model.start(order, megabytes << 20);
    // This keeps the work counters in step with the model's allocation count.
    d.work.heap_allocations = model.heap_allocations();
  }
  return model.ready();
}

int PpmBlockDecoder::decode_char(LzDecoder&) { return model.decode_symbol(range_decoder); }

// This is the same loop as LzPpmHook::decode_run, but it calls the model directly instead of
// through the virtual decode_char.
int PpmBlockDecoder::decode_run(LzDecoder& d, uint8_t* out, uint32_t max, uint32_t* stored) {
  const uint32_t escape = d.hooks.ppm_escape;
  uint32_t n = 0;
  int c;
  do {
    c = model.decode_symbol(range_decoder);
    if (c < 0 || static_cast<uint32_t>(c) == escape) break;
    out[n++] = static_cast<uint8_t>(c);
    c = kRunPaused;
  } while (n < max && !d.input.past_border());
  *stored = n;
  return c;
}

}  // namespace kiv
