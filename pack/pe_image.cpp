// PE32 header reading and the image checksum.
#include "pack/pe_image.h"

#include <cstring>

namespace kiv {

namespace {

// Zero is excluded, so a zero alignment is refused.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool PeImage::directory(const uint8_t* file, uint32_t index, uint32_t* rva, uint32_t* size) const {
  if (index >= directory_count) return false;
  // Each entry holds 8 bytes, RVA then size. directory_count was capped to the room in the
  // optional header, so these bytes lie inside the range parse_pe_image checked.
  const uint8_t* p = file + directory_offset + index * 8;
  *rva = pe_u32(p);
  *size = pe_u32(p + 4);
  return true;
}

bool parse_pe_image(const uint8_t* file, size_t size, PeImage* image, const char** error) {
  auto refuse = [error](const char* why) {
    *error = why;
    return false;
  };
  if (size < 64 || file[0] != 'M' || file[1] != 'Z') return refuse("the module is no Windows program");
  // The offset is widened to 64 bits so that pe + 24 cannot wrap.
  uint64_t pe = pe_u32(file + 0x3C);
  if (pe + 24 > size || std::memcmp(file + pe, "PE\0\0", 4) != 0)
    return refuse("the module is no Windows program");
  const uint8_t* coff = file + pe + 4;
  uint32_t section_count = pe_u16(coff + 2);
  uint32_t optional_size = pe_u16(coff + 16);
  uint64_t optional = pe + 24;
  if (optional + 2 > size || pe_u16(file + optional) != 0x10B)
    return refuse("the module is no 32-bit Windows program");
  // The 96 bytes hold every field read below, through NumberOfRvaAndSizes at offset 92, with
  // CheckSum at 64.
  if (optional_size < 96 || optional + optional_size > size)
    return refuse("the module's optional header is damaged");
  const uint8_t* opt = file + optional;
  image->pe_offset = static_cast<size_t>(pe);
  image->optional_offset = static_cast<size_t>(optional);
  image->symbol_table = pe_u32(coff + 8);
  image->section_alignment = pe_u32(opt + 32);
  image->file_alignment = pe_u32(opt + 36);
  image->size_of_image = pe_u32(opt + 56);
  image->size_of_headers = pe_u32(opt + 60);
  image->checksum_offset = static_cast<size_t>(optional + 64);
  image->directory_offset = static_cast<size_t>(optional + 96);
  uint32_t count = pe_u32(opt + 92);
  // For example, an optional header of 224 bytes leaves room for (224 - 96) / 8 = 16 entries. The
  // count is the smallest of the declared number, the room and 16.
  uint32_t room = (optional_size - 96) / 8;
  image->directory_count = count < room ? count : room;
  if (image->directory_count > 16) image->directory_count = 16;
  if (!power_of_two(image->file_alignment) || image->file_alignment > 65536 ||
      !power_of_two(image->section_alignment) || image->section_alignment < image->file_alignment)
    return refuse("the module's alignments are damaged");

  uint64_t table = optional + optional_size;
  if (section_count == 0 || section_count > 96 || table + section_count * 40ull > size)
    return refuse("the module's section table is damaged");
  // Cleared so that a reused image is refilled. On a refusal, the fields already set remain.
  image->sections.resize(0);
  image->image_end = 0;
  for (uint32_t i = 0; i < section_count; i++) {
    const uint8_t* s = file + table + i * 40;
    PeSection sec;
    std::memcpy(sec.name, s, 8);
    sec.name[8] = 0;
    sec.virtual_size = pe_u32(s + 8);
    sec.virtual_address = pe_u32(s + 12);
    sec.raw_size = pe_u32(s + 16);
    sec.raw_pointer = pe_u32(s + 20);
    sec.characteristics = pe_u32(s + 36);
    sec.header_offset = static_cast<size_t>(table + i * 40);
    uint64_t end = static_cast<uint64_t>(sec.raw_pointer) + sec.raw_size;
    // Sections without raw data skip the bounds check and do not move image_end. image_end is the
    // greatest end in the file, whatever the table order.
    if (sec.raw_size != 0 && end > size) return refuse("a section of the module lies outside the file");
    if (sec.raw_size != 0 && end > image->image_end) image->image_end = static_cast<size_t>(end);
    image->sections.push(sec);
  }
  if (image->size_of_headers < table + section_count * 40ull)
    return refuse("the module's section table is damaged");
  return true;
}

bool pe_checksum_offset(const uint8_t* head, size_t size, size_t* offset) {
  if (size < 64 || head[0] != 'M' || head[1] != 'Z') return false;
  uint64_t pe = pe_u32(head + 0x3C);
  // 68 bytes past the optional header's start cover the whole 4-byte CheckSum field at offset 64.
  if (pe + 24 + 68 > size || std::memcmp(head + pe, "PE\0\0", 4) != 0 || pe_u16(head + pe + 24) != 0x10B)
    return false;
  *offset = static_cast<size_t>(pe + 24 + 64);
  return true;
}

void PeChecksum::update(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++, position_++) {
    // The four bytes of the checksum field count as zero.
    uint32_t byte = position_ - skip_ < 4 ? 0 : data[i];
    if (pending_ < 0) {
      pending_ = static_cast<int>(byte);
      continue;
    }
    // Bytes pair up little-endian, so 0x34 then 0x12 add 0x1234. The carry is folded after each
    // addition.
    sum_ += static_cast<uint32_t>(pending_) | byte << 8;
    sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    pending_ = -1;
  }
}

uint32_t PeChecksum::finish() {
  // An odd final byte is added as a word with a zero high byte.
  if (pending_ >= 0) {
    sum_ += static_cast<uint32_t>(pending_);
    sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    pending_ = -1;
  }
  sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
  // The file length is added last. For example, a sum of 0x1234 over a 1000-byte file gives
  // 0x161C.
  return static_cast<uint32_t>(sum_ + position_);
}

}  // namespace kiv
