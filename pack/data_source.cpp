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

bool read_whole_source(DataSource& source, uint64_t size, ByteArray& out) {
  out.resize(0);
  if (size > 0x7FFFFFFF) return false;
  // The declared size is a hint; the source decides how many bytes there are.
  out.add(static_cast<size_t>(size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == out.size()) out.add(out.size() / 2 + 65536);
    int64_t n = source.read(out.data() + have, out.size() - have);
    if (n < 0) return false;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return true;
}

}  // namespace kiv
