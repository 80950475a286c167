// Refilling the decoder's input buffer.
#include "unpack/packed_input.h"

#include <cstring>

namespace kiv {

// Compacting only past the middle keeps the move under half the buffer and frees more than half of
// it for the read.
bool PackedInput::refill() {
  int32_t left = top - byte_pos;
  if (left < 0) return false;
  if (byte_pos > kBufferSize / 2) {
    if (left > 0) std::memmove(buffer, buffer + byte_pos, left);
    byte_pos = 0;
    top = left;
  }
  int32_t n = pipe_->read_packed(buffer + top, static_cast<uint32_t>(kBufferSize - top) & ~15u);
  if (n > 0) top += n;
  border = top - kBorderMargin;
  // A read of zero bytes still succeeds.
  return n != -1;
}

}  // namespace kiv
