// Test helper: writes bit fields most significant bit first, the order the method-29 reader
// takes them in, so tests can spell out packed streams field by field.
#pragma once
#include <cstdint>
#include <vector>

namespace kiv::test {

class BitWriter {
 public:
  // The low n bits of value, highest first (n <= 32).
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; i--) put_bit((value >> i) & 1);
  }
  void put_bit(uint32_t b) {
    if (bits_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> bits_);
    bits_ = (bits_ + 1) & 7;
  }
  void align() { bits_ = 0; }
  // Pads with zero bytes so a reader's look-ahead never runs into an early end.
  std::vector<uint8_t> finish(size_t padding = 0) const {
    std::vector<uint8_t> out = bytes_;
    out.resize(out.size() + padding, 0);
    return out;
  }
  size_t bit_count() const { return bytes_.size() * 8 - (bits_ ? 8 - bits_ : 0); }

 private:
  std::vector<uint8_t> bytes_;
  int bits_ = 0;
};

}  // namespace kiv::test
