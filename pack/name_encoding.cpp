// UTF-8 and compact Unicode names for file headers.
#include "pack/name_encoding.h"

#include <cstring>

namespace kiv {

// Stops at the first zero unit. A high surrogate at the end meets that terminating zero as its
// "low" unit and fails the check, so nothing past the text is read. On a false return, the bytes
// already appended for earlier units stay in out.
bool encode_utf8_name(const char16_t* wide, ByteArray& out) {
  for (size_t i = 0; wide[i]; i++) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t low = wide[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i++;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    uint8_t b[4];
    size_t n;
    // The number of bytes follows the code point's range. For example, U+00E9 takes the two-byte
    // branch: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    if (c < 0x80) {
      b[0] = static_cast<uint8_t>(c);
      n = 1;
    } else if (c < 0x800) {
      b[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      b[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      b[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      b[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      b[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      b[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      b[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      b[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      b[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 4;
    }
    out.append(b, n);
  }
  return true;
}

namespace {

// Codes are collected four to a flag byte, top bits first; the flag byte precedes its data.
class CodeWriter {
 public:
  CodeWriter(ByteArray& out, CompactCodeUse* use) : out_(out), use_(use) {}
  void code(unsigned c) {
    // A new flag byte is reserved at the current end whenever the previous one holds four codes.
    // The bytes written by byte() then follow it. Code pairs fill bits 7-6 first, so codes 3, 0, 1
    // give flag 0xC4, and unused low pairs stay zero.
    if (bits_ == 0) {
      flag_pos_ = out_.size();
      out_.push(0);
      bits_ = 8;
    }
    bits_ -= 2;
    out_[flag_pos_] = static_cast<uint8_t>(out_[flag_pos_] | (c << bits_));
    if (use_) use_->count[c]++;
  }
  void byte(uint32_t b) { out_.push(static_cast<uint8_t>(b)); }

 private:
  ByteArray& out_;
  CompactCodeUse* use_;
  size_t flag_pos_ = 0;
  int bits_ = 0;
};

// A run length is written as length minus 2 in seven bits, leaving bit 7 to mark a corrected run.
// Runs therefore cover 2 to 129 units.
constexpr size_t kMaxRun = 0x7F + 2;

}  // namespace

// The output is the shared high byte followed by flagged codes. Code 0 is one byte for a unit up
// to 0xFF. Code 1 is a low byte under the shared high byte. Code 2 is a full unit as low byte then
// high byte. Code 3 is a run copied from the OEM bytes, or shifted by a correction byte under the
// high byte.
bool encode_compact_name(const char* oem, const char16_t* wide, ByteArray& out, CompactCodeUse* use) {
  size_t length = 0;
  while (wide[length]) length++;
  // Nothing is appended for an empty name.
  if (length == 0) return false;
  const size_t oem_length = std::strlen(oem);
  auto ref = [&](size_t i) -> uint32_t { return static_cast<uint8_t>(oem[i]); };

  // The high byte most units above 0xFF share is the one code 1 and corrected runs use.
  uint32_t counts[256] = {};
  for (size_t i = 0; i < length; i++)
    if (wide[i] > 0xFF) counts[wide[i] >> 8]++;
  // Only units above 0xFF are counted, so counts[0] stays zero. high remains 0 when no unit
  // exceeds 0xFF, and that value turns off code 1 and corrected runs. On a tie, the lower high
  // byte wins.
  uint32_t high = 0;
  for (uint32_t h = 1; h < 256; h++)
    if (counts[h] > counts[high]) high = h;
  out.push(static_cast<uint8_t>(high));

  CodeWriter w(out, use);
  size_t i = 0;
  while (i < length) {
    // Runs only inside the OEM name: beyond it the reference would be the encoded bytes.
    size_t plain = 0;
    while (i + plain < length && i + plain < oem_length && plain < kMaxRun &&
           wide[i + plain] == ref(i + plain))
      plain++;
    size_t corrected = 0;
    uint32_t correction = 0;
    if (high != 0 && i < oem_length && (wide[i] >> 8) == high) {
      // The correction is the low byte minus the OEM byte, modulo 256. For example, unit 0x0431
      // against OEM byte 0xA1 gives 0x31 - 0xA1 = 0x90.
      correction = ((wide[i] & 0xFF) - ref(i)) & 0xFF;
      while (i + corrected < length && i + corrected < oem_length && corrected < kMaxRun &&
             (wide[i + corrected] >> 8) == high &&
             (((wide[i + corrected] & 0xFF) - ref(i + corrected)) & 0xFF) == correction)
        corrected++;
    }
    // A plain run wins a tie with a corrected one, since it needs no correction byte. A single
    // matching unit falls through to the one-unit codes.
    if (plain >= 2 && plain >= corrected) {
      w.code(3);
      w.byte(static_cast<uint32_t>(plain - 2));
      i += plain;
    } else if (corrected >= 2) {
      w.code(3);
      w.byte(0x80 | static_cast<uint32_t>(corrected - 2));
      w.byte(correction);
      i += corrected;
    } else if (wide[i] <= 0xFF) {
      w.code(0);
      w.byte(wide[i]);
      i++;
    } else if (high != 0 && (wide[i] >> 8) == high) {
      w.code(1);
      w.byte(wide[i] & 0xFF);
      i++;
    } else {
      w.code(2);
      w.byte(wide[i] & 0xFF);
      w.byte(wide[i] >> 8);
      i++;
    }
  }
  return true;
}

}  // namespace kiv
