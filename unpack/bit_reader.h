// Reads a byte buffer as a stream of bits, most significant bit of each byte first. Serves the
// LZ decoder, filter records and filter programs. The owner keeps the count of valid bytes.
#pragma once
#include <cstdint>
#include <cstring>

namespace kiv {

class BitReader {
 public:
  static constexpr int32_t kBufferSize = 32768;
  // Bytes behind the buffer that a peek may touch. Positions are also masked into the buffer,
  // so no bit pattern, however damaged, can make a read leave the allocation.
  static constexpr int32_t kSlack = 64;

  BitReader();  // a failed allocation ends the process through memory_error
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The 32 bits at the byte position, big-endian.
  uint32_t load32() const {
    uint32_t v;
    std::memcpy(&v, buffer + (static_cast<uint32_t>(byte_pos) & (kBufferSize - 1)), 4);
    return __builtin_bswap32(v);
  }
  uint32_t peek16() const { return (load32() << bit_pos) >> 16; }
  void skip_bits(int32_t n) {
    int32_t b = static_cast<int32_t>(bit_pos) + n;
    byte_pos += b >> 3;
    bit_pos = static_cast<uint32_t>(b) & 7;
  }
  // A field of k bits, 1 <= k <= 16.
  uint32_t read_bits(int k) {
    uint32_t v = peek16() >> (16 - k);
    skip_bits(k);
    return v;
  }
  void align() { skip_bits((8 - bit_pos) & 7); }
  uint32_t read_number();
  // Copies a short piece of data to the start of the buffer (at most kBufferSize bytes) and
  // rewinds; returns the number of bytes copied.
  int32_t load(const uint8_t* data, size_t size);

  int32_t byte_pos = 0;
  uint32_t bit_pos = 0;
  uint8_t* buffer = nullptr;
};

}  // namespace kiv
