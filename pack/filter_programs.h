// The filter programs the packer writes into filter records. A decoder recognises each one by
// its length and CRC-32 and runs its native routine instead; where the length allows, the
// program is also a real program for the filter machine that computes the same thing, so a
// decoder that interprets it gets the same bytes. The CRC-32 is met by a tail of bits the
// program never reaches, solved for together with the checksum byte in front.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

enum class FilterType : uint8_t {
  kX86Calls = 1,
  kX86CallsJumps = 2,
  kIa64Branches = 3,
  kRgbPredict = 4,
  kAudioPredict = 5,
  kByteDelta = 6,
  kCaseEscape = 7,
};

struct FilterCode {
  const uint8_t* bytes;  // null for a type the packer has no program for
  uint32_t size;
  bool genuine;  // the program computes what the native routine does
  uint32_t program_bits;  // checksum byte and program; the rest is the CRC's to set
};

// The code written for a type; built once, the same bytes on every run.
FilterCode filter_code(FilterType type);

// What a decoder matches: the code length and CRC-32 of each type (0 for an unknown type).
uint32_t filter_code_length(FilterType type);
uint32_t filter_code_crc(FilterType type);

// The first byte of filter code is the XOR of all the others.
bool filter_code_checksum_ok(const uint8_t* code, size_t size);

// Writes a number in the two-bit-prefixed form the filter machine reads (into a bit writer
// with put(value, bits), most significant bit first).
template <typename Bits>
void put_vm_number(Bits& bits, uint32_t v) {
  if (v < 16) {
    bits.put(0, 2);
    bits.put(v, 4);
  } else if (v < 256) {
    bits.put(1, 2);
    bits.put(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    bits.put(1, 2);
    bits.put(0, 4);
    bits.put(v & 0xFF, 8);
  } else if (v <= 0xFFFF) {
    bits.put(2, 2);
    bits.put(v, 16);
  } else {
    bits.put(3, 2);
    bits.put(v >> 16, 16);
    bits.put(v & 0xFFFF, 16);
  }
}

// Sets the bits [free_from, 8 * size) of code (bit 0 is the top bit of byte 0) and its first
// byte so that the first byte is the XOR of the others and the CRC-32 of all size bytes is
// crc. False when those bits cannot reach it (too few of them).
bool fit_filter_code(uint8_t* code, uint32_t size, uint32_t free_from, uint32_t crc);

}  // namespace kiv
