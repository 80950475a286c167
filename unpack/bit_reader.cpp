// The bit reader's buffer and the prefixed numbers of filter records and programs.
#include "unpack/bit_reader.h"

#include "platform/error_state.h"
#include "platform/memory.h"

namespace kiv {

BitReader::BitReader() {
  // Zeroed so that the slack and any unread tail read as zero bits.
  buffer = static_cast<uint8_t*>(mem_alloc_zero(kBufferSize + kSlack));
  if (!buffer) memory_error();
}

BitReader::~BitReader() { mem_free(buffer); }

uint32_t BitReader::read_number() {
  uint32_t v = peek16();
  switch (v >> 14) {
    case 0:
      skip_bits(6);
      return (v >> 10) & 0x0F;
    case 1:
      if (v & 0x3C00) {
        skip_bits(10);
        return (v >> 6) & 0xFF;
      }
      skip_bits(14);
      return 0xFFFFFF00u | ((v >> 2) & 0xFF);
    case 2: {
      skip_bits(2);
      uint32_t r = peek16();
      skip_bits(16);
      return r;
    }
    default: {
      skip_bits(2);
      uint32_t high = peek16();
      skip_bits(16);
      uint32_t low = peek16();
      skip_bits(16);
      return (high << 16) | low;
    }
  }
}

int32_t BitReader::load(const uint8_t* data, size_t size) {
  size_t n = size < static_cast<size_t>(kBufferSize) ? size : static_cast<size_t>(kBufferSize);
  if (n) std::memcpy(buffer, data, n);
  byte_pos = 0;
  bit_pos = 0;
  return static_cast<int32_t>(n);
}

}  // namespace kiv
