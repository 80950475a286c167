// UTF-8 and compact Unicode entry names.
#include "archive/name_decoding.h"

namespace kiv {

// Code points beyond U+FFFF become surrogate pairs. For example, F0 9F 98 80 gives U+1F600: 0xF600
// splits into D83D DE00.
size_t decode_utf8_name(const uint8_t* src, size_t size, char16_t* out, size_t max_units) {
  size_t in = 0, o = 0;
  while (in < size && o < max_units) {
    uint32_t c = src[in++];
    int extra;
    if (c < 0x80)
      extra = 0;
    else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07;
      extra = 3;
    } else {
      break;
    }
    bool ok = true;
    for (int i = 0; i < extra; i++) {
      if (in >= size || (src[in] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (src[in++] & 0x3F);
    }
    if (!ok || c > 0x10FFFF) break;
    if (c > 0xFFFF) {
      // Stops when only one unit is left for a pair.
      if (o + 2 > max_units) break;
      c -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(c);
    }
  }
  out[o] = 0;
  return o;
}

// encoded[0] is the high byte. After it, a flag byte supplies 2-bit codes for the next four units,
// read from its top bits down. Code 0 gives a low byte, 1 the high byte plus a byte, 2 a
// little-endian pair. Code 3 gives a run of length+2 units copied from the reference. When the
// length has 0x80 set, each unit adds a correction byte to the reference and takes the high byte:
// 0x81 with correction 0x20 gives 3 units of high + ((ref + 0x20) & 0xFF).
size_t decode_compact_name(const uint8_t* reference, size_t reference_size, const uint8_t* encoded,
                           size_t n, char16_t* out, size_t out_limit) {
  if (out_limit == 0) return 0;
  size_t o = 0;
  if (n == 0) {
    out[0] = 0;
    return 0;
  }
  auto ref = [&](size_t pos) -> uint32_t { return pos < reference_size ? reference[pos] : 0; };
  const uint32_t high = static_cast<uint32_t>(encoded[0]) << 8;
  size_t in = 1;
  uint32_t flags = 0;
  int flag_bits = 0;
  while (in < n && o < out_limit) {
    if (flag_bits == 0) {
      flags = encoded[in++];
      flag_bits = 8;
    }
    flag_bits -= 2;
    switch ((flags >> flag_bits) & 3) {
      case 0:
        if (in >= n) goto done;
        out[o++] = encoded[in++];
        break;
      case 1:
        if (in >= n) goto done;
        out[o++] = static_cast<char16_t>(high + encoded[in++]);
        break;
      case 2:
        if (in + 2 > n) goto done;
        out[o++] = static_cast<char16_t>(encoded[in] | (encoded[in + 1] << 8));
        in += 2;
        break;
      default: {
        if (in >= n) goto done;
        uint32_t length = encoded[in++];
        if (length & 0x80) {
          if (in >= n) goto done;
          uint32_t correction = encoded[in++];
          for (length = (length & 0x7F) + 2; length > 0 && o < out_limit; length--, o++)
            out[o] = static_cast<char16_t>(high + ((ref(o) + correction) & 0xFF));
        } else {
          for (length += 2; length > 0 && o < out_limit; length--, o++)
            out[o] = static_cast<char16_t>(ref(o));
        }
        break;
      }
    }
  }
done:
  // Keeps the terminator inside the out_limit units.
  if (o >= out_limit) o = out_limit - 1;
  out[o] = 0;
  return o;
}

}  // namespace kiv
