// Memory and file data sources.
#include "pack/data_source.h"

#include <climits>
#include <cstring>

namespace kiv {

int64_t MemoryDataSource::read(uint8_t* out, size_t capacity) {
  size_t n = size_ - pos_ < capacity ? size_ - pos_ : capacity;
  if (n) std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return static_cast<int64_t>(n);
}

int64_t FileDataSource::read(uint8_t* out, size_t capacity) {
  int n = capacity > 0x40000000 ? 0x40000000 : static_cast<int>(capacity);
  return file_.read(out, n);
}

}  // namespace kiv
