// CRC-32 (reflected, polynomial 0xEDB88320), the one checksum of the format. Callers start
// from 0xFFFFFFFF and complement the final value; any split into calls gives one result.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

void crc32_init_table();
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);
// Whole-buffer convenience: init, update, complement.
inline uint32_t crc32(const void* data, size_t size) {
  return ~crc32_update(0xFFFFFFFFu, data, size);
}

}  // namespace kiv
