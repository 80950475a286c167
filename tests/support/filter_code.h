// Test helpers for filter records: the code of a standard filter as the recognition table
// knows it (exact length and CRC-32, correct checksum byte; the bytes themselves are
// arbitrary), and record bodies written field by field.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "crypt/crc32.h"
#include "support/bit_writer.h"
#include "support/vm_assembler.h"

namespace kiv::test {

// Changes code[pos .. pos + 5) so that the CRC-32 of the code is crc and its first byte is
// the XOR of the others. Both are affine over GF(2) in the bits, so 40 free bits solve them.
inline bool forge_filter_code(std::vector<uint8_t>& code, uint32_t crc, size_t pos) {
  auto eval = [&]() -> uint64_t {
    uint8_t x = 0;
    for (uint8_t b : code) x ^= b;  // 0 exactly when code[0] is the XOR of the rest
    return static_cast<uint64_t>(kiv::crc32(code.data(), code.size())) |
           static_cast<uint64_t>(x) << 32;
  };
  for (size_t i = 0; i < 5; i++) code[pos + i] = 0;
  const uint64_t base = eval();
  uint64_t basis[40] = {}, combo[40] = {};
  for (int k = 0; k < 40; k++) {
    code[pos + k / 8] ^= static_cast<uint8_t>(1 << (k % 8));
    uint64_t v = eval() ^ base;
    code[pos + k / 8] ^= static_cast<uint8_t>(1 << (k % 8));
    uint64_t c = uint64_t{1} << k;
    for (int bit = 39; bit >= 0 && v; bit--) {
      if (!(v >> bit & 1)) continue;
      if (basis[bit]) {
        v ^= basis[bit], c ^= combo[bit];
      } else {
        basis[bit] = v, combo[bit] = c;
        break;
      }
    }
  }
  uint64_t want = base ^ crc, pick = 0;
  for (int bit = 39; bit >= 0; bit--) {
    if (!(want >> bit & 1)) continue;
    if (!basis[bit]) return false;
    want ^= basis[bit], pick ^= combo[bit];
  }
  for (int k = 0; k < 40; k++)
    if (pick >> k & 1) code[pos + k / 8] ^= static_cast<uint8_t>(1 << (k % 8));
  return true;
}

// Code of the given length and CRC-32 with a correct checksum byte.
inline std::vector<uint8_t> standard_filter_code(uint32_t length, uint32_t crc) {
  std::vector<uint8_t> code(length);
  for (uint32_t i = 0; i < length; i++) code[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t pos = 1; pos + 5 <= length; pos++)
    if (forge_filter_code(code, crc, pos)) return code;
  return {};
}

// A filter record: the flags byte F is derived from which fields are present.
struct FilterRecord {
  int number = -1;  // the filter number field (0 resets); -1: none (0x80 clear)
  uint32_t start = 0;
  bool plus_258 = false;
  int64_t length = -1;  // -1: none (0x20 clear)
  std::vector<std::pair<int, uint32_t>> regs = {};  // 0x10
  std::vector<uint8_t> code = {};              // for a new definition
  bool has_global = false;                     // 0x08
  std::vector<uint8_t> global = {};

  uint32_t flags() const {
    uint32_t f = 0;
    if (number >= 0) f |= 0x80;
    if (plus_258) f |= 0x40;
    if (length >= 0) f |= 0x20;
    if (!regs.empty()) f |= 0x10;
    if (has_global) f |= 0x08;
    return f;
  }
  std::vector<uint8_t> body() const {
    BitWriter w;
    if (number >= 0) put_number(w, static_cast<uint32_t>(number));
    put_number(w, start);
    if (length >= 0) put_number(w, static_cast<uint32_t>(length));
    if (!regs.empty()) {
      uint32_t mask = 0;
      for (auto& r : regs) mask |= 1u << r.first;
      w.put(mask, 7);
      for (int i = 0; i < 7; i++)
        for (auto& r : regs)
          if (r.first == i) put_number(w, r.second);
    }
    if (!code.empty()) {
      put_number(w, static_cast<uint32_t>(code.size()));
      for (uint8_t b : code) w.put(b, 8);
    }
    if (has_global) {
      put_number(w, static_cast<uint32_t>(global.size()));
      for (uint8_t b : global) w.put(b, 8);
    }
    return w.finish();
  }
  // The record as an LZ stream carries it after main symbol 257: F with the length code, the
  // length bytes, the body.
  void put(BitWriter& w) const { put_with_body(w, flags(), body()); }
  static void put_with_body(BitWriter& w, uint32_t f, const std::vector<uint8_t>& b) {
    for (uint8_t x : header(f, b.size())) w.put(x, 8);
    for (uint8_t x : b) w.put(x, 8);
  }
  static std::vector<uint8_t> header(uint32_t f, size_t n) {
    if (n <= 6) return {static_cast<uint8_t>(f | (n - 1))};
    if (n <= 262) return {static_cast<uint8_t>(f | 6), static_cast<uint8_t>(n - 7)};
    return {static_cast<uint8_t>(f | 7), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  }
};

}  // namespace kiv::test
