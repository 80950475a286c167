// Writes bit fields most significant bit first into a growing byte array, the order in which
// the method-29 reader consumes them; or, through BitCounter, only counts them. Code that
// writes a structure is written once, as a template over either sink, so that what a choice
// is priced at is exactly what gets written.
#pragma once
#include <cstdint>

#include "platform/containers.h"

namespace kiv {

class BitPacker {
 public:
  explicit BitPacker(ByteArray& out) : out_(out) {}
  // Forgets pending bits, for a new stream into the same array.
  void reset() { acc_ = 0, count_ = 0; }

  // The low n bits of value (n <= 32).
  void put(uint32_t value, int n) {
    acc_ = (acc_ << n) | (value & ((uint64_t{1} << n) - 1));
    count_ += n;
    if (count_ >= 32) {
      count_ -= 32;
      uint32_t w = static_cast<uint32_t>(acc_ >> count_);
      uint8_t b[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                      static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
      out_.append(b, 4);
    }
  }
  // Pads with zero bits to the next byte boundary.
  void align() { put(0, (8 - (count_ & 7)) & 7); }
  // Writes out the pending bits, zero-padded to a byte.
  void finish() {
    align();
    while (count_ >= 8) {
      count_ -= 8;
      uint8_t b = static_cast<uint8_t>(acc_ >> count_);
      out_.append(&b, 1);
    }
  }
  uint64_t bit_count() const { return out_.size() * 8 + static_cast<uint64_t>(count_); }

 private:
  ByteArray& out_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

// The counting sink of the same walks. Padding to a byte depends on where the writing
// starts, which a price taken in advance does not know, so it counts nothing.
class BitCounter {
 public:
  void put(uint32_t, int n) { bits_ += static_cast<uint64_t>(n); }
  void align() {}
  uint64_t bit_count() const { return bits_; }

 private:
  uint64_t bits_ = 0;
};

}  // namespace kiv
