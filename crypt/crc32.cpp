// CRC-32 tables and the portable update loops. Slicing-by-8 keeps eight tables: table k maps
// a byte to its CRC followed by k zero bytes, so eight input bytes cost eight lookups.
#include "crypt/crc32.h"

#include "crypt/cpu_features.h"

namespace kiv {

namespace {

uint32_t crc_tables[8][256];

// Below this size the setup of the folding path costs more than it saves.
constexpr size_t kClmulMinSize = 128;

inline void ensure_table() {
  // Entry 1 is never zero once built, so an unbuilt table is never used.
  if (crc_tables[0][1] == 0) crc32_init_table();
}

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void crc32_init_table() {
  uint32_t base[256];
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    base[i] = c;
  }
  for (int k = 1; k < 8; k++) {
    for (uint32_t i = 0; i < 256; i++) {
      const uint32_t prev = k == 1 ? base[i] : crc_tables[k - 1][i];
      crc_tables[k][i] = (prev >> 8) ^ base[prev & 0xFF];
    }
  }
  // The first table last: its entry 1 is what marks the whole set as built.
  for (uint32_t i = 0; i < 256; i++) crc_tables[0][i] = base[i];
}

uint32_t crc32_update_table(uint32_t crc, const void* data, size_t size) {
  ensure_table();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) crc = crc_tables[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t crc32_update_slice8(uint32_t crc, const void* data, size_t size) {
  ensure_table();
  const uint32_t(*t)[256] = crc_tables;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size != 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    size--;
  }
  while (size >= 8) {
    const uint32_t one = load_le32(p) ^ crc;
    const uint32_t two = load_le32(p + 4);
    crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^
          t[4][one >> 24] ^ t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^
          t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    p += 8;
    size -= 8;
  }
  while (size != 0) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    size--;
  }
  return crc;
}

bool crc32_has_clmul() { return cpu_features().pclmul; }

uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
  if (size >= kClmulMinSize && crc32_has_clmul()) return crc32_update_clmul(crc, data, size);
  return crc32_update_slice8(crc, data, size);
}

}  // namespace kiv
