// The signature kept masked; the mask is read through a volatile so the compiler cannot fold
// the plain bytes back into the image.
#include "archive/signature.h"

namespace kiv {

namespace {
constexpr uint8_t kMask = 0xA5;
constexpr uint8_t kMasked[7] = {'K' ^ kMask, 'i' ^ kMask, 'v' ^ kMask, '!' ^ kMask,
                                0x1A ^ kMask, 0x07 ^ kMask, 0x00 ^ kMask};
volatile uint8_t mask_byte = kMask;
}  // namespace

void make_signature(uint8_t out[7]) {
  uint8_t m = mask_byte;
  for (int i = 0; i < 7; i++) out[i] = static_cast<uint8_t>(kMasked[i] ^ m);
}

bool is_signature(const uint8_t* bytes) {
  uint8_t m = mask_byte;
  for (int i = 0; i < 7; i++)
    if (bytes[i] != static_cast<uint8_t>(kMasked[i] ^ m)) return false;
  return true;
}

}  // namespace kiv
