// The headers of a 32-bit Windows program image (PE32) as far as the installer builder needs
// them: the section table, the resource and certificate directories, and the image checksum.
// Every field is read through bounds checks: a damaged module is refused, never trusted.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"

namespace kiv {

struct PeSection {
  char name[9];
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_pointer;
  uint32_t characteristics;
  size_t header_offset;  // where its 40-byte entry lies in the file
};

struct PeImage {
  size_t pe_offset = 0;          // "PE\0\0"
  size_t optional_offset = 0;    // the optional header
  size_t checksum_offset = 0;    // CheckSum field
  size_t directory_offset = 0;   // first data directory entry
  uint32_t directory_count = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t size_of_headers = 0;
  uint32_t size_of_image = 0;
  uint32_t symbol_table = 0;     // PointerToSymbolTable of the file header
  GrowArray<PeSection> sections;
  size_t image_end = 0;          // end of the last section's raw data in the file

  // Data directory entry index (RVA, size); false when the image has none at that index.
  bool directory(const uint8_t* file, uint32_t index, uint32_t* rva, uint32_t* size) const;
};

constexpr uint32_t kDirectoryResource = 2;
constexpr uint32_t kDirectoryCertificate = 4;

// Reads the headers of a PE32 image. False, with a short reason, when the file is no PE32
// image or a header or section lies outside it.
bool parse_pe_image(const uint8_t* file, size_t size, PeImage* image, const char** error);

// Where the CheckSum field of a PE32 image lies, from the file's first bytes only.
bool pe_checksum_offset(const uint8_t* head, size_t size, size_t* offset);

// The image checksum of the documented algorithm (16-bit one's-complement-style sum with
// carries folded, the checksum field itself skipped, plus the file length), fed in pieces.
class PeChecksum {
 public:
  explicit PeChecksum(uint64_t checksum_offset) : skip_(checksum_offset) {}
  void update(const uint8_t* data, size_t size);
  uint32_t finish();

 private:
  uint64_t skip_;
  uint64_t position_ = 0;
  uint64_t sum_ = 0;
  int pending_ = -1;  // the low byte of a word split between two pieces
};

inline uint16_t pe_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t pe_u32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void pe_put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void pe_put32(uint8_t* p, uint32_t v) {
  pe_put16(p, v);
  pe_put16(p + 2, v >> 16);
}

}  // namespace kiv
