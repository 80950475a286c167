// The framing of PPM blocks, shared by the decoder and the packer: the header that opens a
// block (its flag byte, how the model's order and memory are written), and the codes that
// follow the escape character inside the block.
#pragma once
#include <cstdint>

namespace kiv::ppm_format {

// The header's flag byte. Its top bit is the bit that tells a PPM block from an LZ one.
constexpr uint32_t kFlagPpm = 0x80;
constexpr uint32_t kFlagNewEscape = 0x40;  // a byte follows: the new escape character
constexpr uint32_t kFlagReset = 0x20;      // a fresh model: order in the low bits, a memory
                                           // byte follows (before the escape byte)
constexpr uint32_t kOrderMask = 0x1F;

// Orders up to 16 are written as order - 1; above that only every third order can be
// written (19, 22, .. 64), as 16 + (order - 16) / 3 - 1.
constexpr int kMinOrder = 2;
constexpr int kMaxOrder = 64;
constexpr int kMaxPlainOrder = 16;
constexpr uint32_t order_bits(int order) {
  return order <= kMaxPlainOrder ? static_cast<uint32_t>(order - 1)
                                 : static_cast<uint32_t>((order - kMaxPlainOrder) / 3 + 15);
}
constexpr int order_of(uint32_t flags) {
  int order = static_cast<int>(flags & kOrderMask) + 1;
  return order > kMaxPlainOrder ? kMaxPlainOrder + 3 * (order - kMaxPlainOrder) : order;
}
// The order a block header can express: order rounded down to a writable one.
constexpr int writable_order(int order) {
  return order > kMaxPlainOrder ? kMaxPlainOrder + (order - kMaxPlainOrder) / 3 * 3 : order;
}
// The model's memory: megabytes - 1 in one byte.
constexpr uint32_t kMaxMegabytes = 256;
constexpr uint8_t megabytes_byte(uint32_t megabytes) { return static_cast<uint8_t>(megabytes - 1); }
constexpr uint32_t megabytes_of(uint32_t byte) { return byte + 1; }

// The escape character of a fresh block, until a header names another.
constexpr uint32_t kDefaultEscape = 2;
// What follows the escape character.
constexpr int kEscapeNewTables = 0;   // the block ends; a block header follows
constexpr int kEscapeEndOfEntry = 2;  // the entry's data ends
constexpr int kEscapeFilter = 3;      // a filter record, its bytes through the model
constexpr int kEscapeMatch = 4;       // three distance bytes (distance - 2, high first) and
                                      // a length byte (length - 32)
constexpr int kEscapeRepeat = 5;      // a length byte (length - 4), distance 1
constexpr uint32_t kMatchDistanceBias = 2;
constexpr uint32_t kMatchLengthBias = 32;
constexpr uint32_t kRepeatLengthBias = 4;
// Any other code stands for the escape character itself; the packer uses this one.
constexpr int kEscapeLiteral = 1;

constexpr bool orders_round_trip() {
  for (int order = kMinOrder; order <= kMaxOrder; order++) {
    int w = writable_order(order);
    if (w > order || order_bits(w) > kOrderMask || order_of(order_bits(w)) != w) return false;
  }
  for (uint32_t m = 1; m <= kMaxMegabytes; m++)
    if (megabytes_of(megabytes_byte(m)) != m) return false;
  return true;
}
static_assert(orders_round_trip());
static_assert(kEscapeLiteral != kEscapeNewTables && kEscapeLiteral < kEscapeEndOfEntry);

}  // namespace kiv::ppm_format
