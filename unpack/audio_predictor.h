// The audio filter's predictor, one per channel, shared by the decoder's filter and the
// packer's forward transform, which must guess alike sample by sample: a guess from the last
// sample and its last three differences, weighted by three factors that move, every 32
// samples, a step towards whichever change would have erred least.
#pragma once
#include <cstdint>
#include <cstring>

namespace kiv {

class AudioPredictor {
 public:
  // The guess for the next sample; once per sample, before learn.
  uint32_t guess() {
    d3_ = d2_;
    d2_ = delta_ - d1_;
    d1_ = delta_;
    uint32_t sum = static_cast<uint32_t>(8 * static_cast<int32_t>(last_) + k1_ * d1_ + k2_ * d2_ +
                                         k3_ * d3_);
    return (sum >> 3) & 0xFF;
  }
  // The sample as it was, and what was stored for it (the guess minus the sample).
  void learn(uint32_t sample, uint8_t stored) {
    delta_ = static_cast<int8_t>(static_cast<uint8_t>(sample - last_));
    last_ = sample;
    int32_t e = static_cast<int8_t>(stored) * 8;
    err_[0] += magnitude(e);
    err_[1] += magnitude(e - d1_);
    err_[2] += magnitude(e + d1_);
    err_[3] += magnitude(e - d2_);
    err_[4] += magnitude(e + d2_);
    err_[5] += magnitude(e - d3_);
    err_[6] += magnitude(e + d3_);
    if ((count_ & 31) == 0) {
      uint32_t best = 0;
      for (uint32_t k = 1; k < 7; k++)
        if (err_[k] < err_[best]) best = k;
      std::memset(err_, 0, sizeof(err_));
      switch (best) {
        case 1: if (k1_ >= -16) k1_--; break;
        case 2: if (k1_ < 16) k1_++; break;
        case 3: if (k2_ >= -16) k2_--; break;
        case 4: if (k2_ < 16) k2_++; break;
        case 5: if (k3_ >= -16) k3_--; break;
        case 6: if (k3_ < 16) k3_++; break;
        default: break;
      }
    }
    count_++;
  }

 private:
  static uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : v; }

  uint32_t last_ = 0;
  int32_t delta_ = 0, d1_ = 0, d2_ = 0, d3_ = 0, k1_ = 0, k2_ = 0, k3_ = 0;
  uint32_t err_[7] = {};
  uint32_t count_ = 0;
};

}  // namespace kiv
