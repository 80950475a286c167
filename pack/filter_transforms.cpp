// Forward transforms of the standard filters. Each mirrors the decoder's routine step by step
// (same scan order, same predictor state), choosing the input byte that makes the routine
// produce the original one.
#include "pack/filter_transforms.h"

#include <cstdlib>
#include <cstring>

#include "platform/containers.h"
#include "unpack/audio_predictor.h"

namespace kiv {

namespace {

uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void x86_forward(uint8_t* block, uint32_t n, uint32_t pos, bool jumps) {
  if (n >= kX86BlockLimit) return;
  constexpr int64_t kRange = 0x1000000;
  uint32_t i = 0;
  while (i + 4 < n) {
    uint8_t b = block[i++];
    if (b != 0xE8 && !(jumps && b == 0xE9)) continue;
    // The decoder maps a stored value a, with offset o = position of the field:
    //   a < 0, a + o >= 0: a + 2^24;  0 <= a < 2^24: a - o;  otherwise a.
    // That is one-to-one for 0 <= o < 2^31; this is its inverse.
    int64_t o = int64_t{i} + pos;
    int64_t x = static_cast<int32_t>(load32(block + i));
    int64_t a = x;
    if (x >= kRange || x < -o) {
      a = x;
    } else if (x < kRange - o) {
      a = x + o;
    } else {
      a = x - kRange;
    }
    store32(block + i, static_cast<uint32_t>(a));
    i += 4;
  }
}

void delta_forward(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t k) {
  uint32_t s = 0;
  for (uint32_t j = 0; j < k; j++) {
    uint8_t prev = 0;
    for (uint32_t i = j; i < n; i += k) {
      out[s++] = static_cast<uint8_t>(prev - in[i]);
      prev = in[i];
    }
  }
}

void rgb_forward(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t r0, uint32_t r1) {
  // The decoder adds each triple's middle byte to its neighbours last; take it off first.
  ByteArray copy(n);
  uint8_t* o = copy.data();
  if (n) std::memcpy(o, in, n);
  for (uint32_t i = r1; i + 2 < n; i += 3) {
    o[i] = static_cast<uint8_t>(in[i] - in[i + 1]);
    o[i + 2] = static_cast<uint8_t>(in[i + 2] - in[i + 1]);
  }
  const int64_t back = static_cast<int64_t>(r0) - 3;
  uint32_t s = 0;
  for (uint32_t j = 0; j < 3; j++) {
    int p = 0;
    for (uint32_t i = j; i < n; i += 3) {
      int64_t u = static_cast<int64_t>(i) - back;
      int pred = p;
      if (u >= 3) {
        int above = o[u], aboveleft = o[u - 3];
        int guess = p + above - aboveleft;
        int pa = std::abs(guess - p), pb = std::abs(guess - above), pc = std::abs(guess - aboveleft);
        if (pa <= pb && pa <= pc)
          pred = p;
        else if (pb <= pc)
          pred = above;
        else
          pred = aboveleft;
      }
      out[s++] = static_cast<uint8_t>(pred - o[i]);
      p = o[i];
    }
  }
}

void audio_forward(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t k) {
  uint32_t s = 0;
  for (uint32_t j = 0; j < k; j++) {
    AudioPredictor predictor;
    for (uint32_t i = j; i < n; i += k) {
      uint32_t v = in[i];
      uint8_t x = static_cast<uint8_t>(predictor.guess() - v);
      out[s++] = x;
      predictor.learn(v, x);
    }
  }
}

}  // namespace kiv
