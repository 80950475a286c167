// SHA-1 context handling: buffering, padding, and the choice of compression function. Whole
// blocks of the caller are hashed where they lie; without keep_input they are overwritten with
// their schedule words, which the key setup's later rounds then hash again.
#include "crypt/sha1.h"

#include <cstring>

#include "crypt/cpu_features.h"
#include "crypt/sha1_blocks.h"
#include "platform/memory.h"

namespace kiv {

namespace {

// 0: not decided yet, 1: portable, 2: SHA-NI.
int sha1_path = 0;

inline bool shani_active() {
  if (sha1_path == 0) sha1_path = cpu_features().sha ? 2 : 1;
  return sha1_path == 2;
}

inline void blocks(uint32_t state[5], const uint8_t* data, size_t count, uint8_t* schedule) {
  if (shani_active()) {
    sha1_blocks_shani(state, data, count, schedule);
  } else {
    sha1_blocks_portable(state, data, count, schedule);
  }
}

void update(Sha1& ctx, const uint8_t* data, uint8_t* writable, uint32_t size) {
  uint32_t fill = (ctx.count[0] >> 3) & 63;
  const uint32_t low = ctx.count[0] + (size << 3);
  if (low < ctx.count[0]) ctx.count[1]++;
  ctx.count[1] += size >> 29;
  ctx.count[0] = low;
  uint32_t i = 0;
  if (size >= 64 - fill) {
    i = 64 - fill;
    std::memcpy(ctx.block + fill, data, i);
    // The block buffer is the context's own; nobody looks at it after the transform.
    blocks(ctx.state, ctx.block, 1, nullptr);
    const uint32_t whole = (size - i) / 64;
    if (whole != 0) {
      blocks(ctx.state, data + i, whole, writable != nullptr ? writable + i : nullptr);
      i += whole * 64;
    }
    fill = 0;
  }
  if (size > i) std::memcpy(ctx.block + fill, data + i, size - i);
}

}  // namespace

bool sha1_has_shani() { return cpu_features().sha; }

bool sha1_use_shani(bool on) {
  sha1_path = on && cpu_features().sha ? 2 : 1;
  return sha1_path == 2;
}

void sha1_init(Sha1& ctx) {
  ctx.state[0] = 0x67452301u;
  ctx.state[1] = 0xEFCDAB89u;
  ctx.state[2] = 0x98BADCFEu;
  ctx.state[3] = 0x10325476u;
  ctx.state[4] = 0xC3D2E1F0u;
  ctx.count[0] = 0;
  ctx.count[1] = 0;
}

void sha1_update(Sha1& ctx, uint8_t* data, uint32_t size, bool keep_input) {
  update(ctx, data, keep_input ? nullptr : data, size);
}

void sha1_update(Sha1& ctx, const uint8_t* data, uint32_t size) {
  update(ctx, data, nullptr, size);
}

void sha1_final(Sha1& ctx, uint32_t digest[5], bool keep_input) {
  // The padding never reaches a whole block of caller data, so keep_input changes nothing
  // here; our compression functions keep no work area of their own that needs wiping.
  (void)keep_input;
  uint8_t length[8];
  for (int k = 0; k < 4; k++) {
    length[k] = uint8_t(ctx.count[1] >> (24 - 8 * k));
    length[4 + k] = uint8_t(ctx.count[0] >> (24 - 8 * k));
  }
  uint32_t fill = (ctx.count[0] >> 3) & 63;
  ctx.block[fill++] = 0x80;
  if (fill > 56) {
    std::memset(ctx.block + fill, 0, 64 - fill);
    blocks(ctx.state, ctx.block, 1, nullptr);
    fill = 0;
  }
  std::memset(ctx.block + fill, 0, 56 - fill);
  std::memcpy(ctx.block + 56, length, 8);
  blocks(ctx.state, ctx.block, 1, nullptr);
  for (int k = 0; k < 5; k++) digest[k] = ctx.state[k];
  secure_wipe(&ctx, sizeof(ctx));
  secure_wipe(length, sizeof(length));
}

}  // namespace kiv
