// Filter records, shared by the decoder and the packer: the flag byte that opens a record,
// the framing of the body length in it, and what each flag says the body holds. A record
// follows main symbol 257 in LZ blocks, or escape code 3 in PPM blocks.
#pragma once
#include <cstdint>

namespace kiv::filter_format {

// Flags of the first byte. The fields they announce come in this order in the body.
constexpr uint32_t kFlagNumber = 0x80;      // a filter number (+1; 0 clears every definition)
                                            // follows, else the last record's filter is meant
constexpr uint32_t kFlagFarStart = 0x40;    // the block starts 258 bytes later than written
constexpr uint32_t kFlagLength = 0x20;      // a block length follows, else the filter's last
constexpr uint32_t kFlagRegisters = 0x10;   // a 7-bit mask and the registers it names follow
constexpr uint32_t kFlagGlobalData = 0x08;  // bytes for the global area follow, last
constexpr uint32_t kBodyLengthMask = 0x07;  // the low bits: the body length, framed below
constexpr uint32_t kFarStart = 258;         // what kFlagFarStart adds to the start

// Body length: 1..6 in the flag byte's low bits (as length - 1); 6 there means one byte
// follows with length - 7, 7 means two bytes follow with the length, high byte first.
constexpr uint32_t kMaxShortBody = 6;
constexpr uint32_t kMaxOneByteBody = 255 + 7;
constexpr uint32_t kMaxBody = 0xFFFF;

// How many length bytes follow a flag byte.
constexpr int length_bytes(uint32_t flags) {
  uint32_t c = flags & kBodyLengthMask;
  return c < kMaxShortBody ? 0 : c == kMaxShortBody ? 1 : 2;
}
// The body length from the flag byte and the length bytes that follow it (first, second).
constexpr uint32_t body_length(uint32_t flags, uint32_t first, uint32_t second) {
  uint32_t c = flags & kBodyLengthMask;
  if (c < kMaxShortBody) return c + 1;
  if (c == kMaxShortBody) return first + 7;
  return first << 8 | second;
}

// The framing of a body of n bytes (1..kMaxBody): the flag byte's low bits and the length
// bytes to write after it.
struct BodyFrame {
  uint8_t low_bits;
  int count;
  uint8_t bytes[2];
};
constexpr BodyFrame frame_body_length(uint32_t n) {
  if (n <= kMaxShortBody) return {static_cast<uint8_t>(n - 1), 0, {0, 0}};
  if (n <= kMaxOneByteBody)
    return {static_cast<uint8_t>(kMaxShortBody), 1, {static_cast<uint8_t>(n - 7), 0}};
  return {7, 2, {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}};
}

constexpr bool body_length_round_trips(uint32_t n) {
  BodyFrame f = frame_body_length(n);
  return (f.low_bits & ~kBodyLengthMask) == 0 && length_bytes(f.low_bits | kFlagNumber) == f.count &&
         body_length(f.low_bits | kFlagNumber, f.bytes[0], f.bytes[1]) == n;
}
// Every length of the two short forms, and the long form at its ends and across a byte.
constexpr bool body_length_round_trips() {
  for (uint32_t n = 1; n <= kMaxOneByteBody + 1; n++)
    if (!body_length_round_trips(n)) return false;
  constexpr uint32_t kLong[] = {0xFF, 0x100, 0x1FF, 0x1234, kMaxBody - 1, kMaxBody};
  for (uint32_t n : kLong)
    if (!body_length_round_trips(n)) return false;
  return true;
}
static_assert(body_length_round_trips());

}  // namespace kiv::filter_format
