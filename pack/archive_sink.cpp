// The memory archive sink.
#include "pack/archive_sink.h"

#include <cstring>

namespace kiv {

bool MemoryArchiveSink::write(const void* data, size_t size) {
  bytes.append(static_cast<const uint8_t*>(data), size);
  return true;
}

bool MemoryArchiveSink::write_at(uint64_t offset, const void* data, size_t size) {
  // Written as size > size - offset so offset + size cannot overflow; only bytes already held are
  // overwritten: 5 bytes at offset 10 of 12 fail.
  if (offset > bytes.size() || size > bytes.size() - offset) return false;
  if (size) std::memcpy(bytes.data() + offset, data, size);
  return true;
}

}  // namespace kiv
