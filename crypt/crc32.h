// CRC-32 (reflected, polynomial 0xEDB88320), the one checksum of the format. Callers start
// from 0xFFFFFFFF and complement the final value; any split into calls gives one result.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

void crc32_init_table();
// Picks the fastest path this CPU has (carry-less multiply folding, else slicing-by-8).
uint32_t crc32_update(uint32_t crc, const void* data, size_t size);
// Whole-buffer convenience: init, update, complement.
inline uint32_t crc32(const void* data, size_t size) {
  return ~crc32_update(0xFFFFFFFFu, data, size);
}

// The individual paths, for tests and benchmarks; all give the result of crc32_update.
uint32_t crc32_update_table(uint32_t crc, const void* data, size_t size);   // one byte a step
uint32_t crc32_update_slice8(uint32_t crc, const void* data, size_t size);  // 8 bytes a step
// Folding with PCLMULQDQ; falls back to slicing-by-8 when the CPU lacks it.
uint32_t crc32_update_clmul(uint32_t crc, const void* data, size_t size);
bool crc32_has_clmul();

}  // namespace kiv
