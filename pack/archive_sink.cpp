// Memory and file archive sinks.
#include "pack/archive_sink.h"

#include <cstring>

namespace kiv {

bool MemoryArchiveSink::write(const void* data, size_t size) {
  bytes.append(static_cast<const uint8_t*>(data), size);
  return true;
}

bool MemoryArchiveSink::write_at(uint64_t offset, const void* data, size_t size) {
  if (offset > bytes.size() || size > bytes.size() - offset) return false;
  if (size) std::memcpy(bytes.data() + offset, data, size);
  return true;
}

bool FileArchiveSink::write(const void* data, size_t size) {
  file_.write(data, size);
  size_ += size;
  return true;
}

bool FileArchiveSink::write_at(uint64_t offset, const void* data, size_t size) {
  if (offset > size_ || size > size_ - offset) return false;
  if (!file_.seek(static_cast<int64_t>(offset), kSeekBegin)) return false;
  file_.write(data, size);
  return file_.seek(static_cast<int64_t>(size_), kSeekBegin);
}

}  // namespace kiv
