// Progress arithmetic of the start dialog (see progress.h).
#include "app/progress.h"

namespace kiv {

int progress_percent(uint64_t total, uint64_t position) {
  uint32_t t = static_cast<uint32_t>(total);
  uint32_t p = static_cast<uint32_t>(position);
  if (p > 1000000) {
    t >>= 8;
    p >>= 8;
  }
  if (t == 0) return 0;
  if (p > t) return 100;
  return static_cast<int>(p * 100 / t);
}

}  // namespace kiv
