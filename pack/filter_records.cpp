// Writing filter records.
#include "pack/filter_records.h"

#include "pack/bit_packer.h"

namespace kiv {

void FilterRecordWriter::reset() {
  def_count_ = 0;
  last_ = 0;
}

bool FilterRecordWriter::write(const FilterBlock& b, uint32_t ahead, ByteArray& out) {
  FilterCode code = filter_code(b.type);
  if (!code.bytes) return false;
  int def = 0;
  while (def < def_count_ && defs_[def] != b.type) def++;
  const bool fresh = def == def_count_;
  if (fresh) {
    if (def_count_ == kMaxDefs) return false;
    defs_[def] = b.type;
    old_length_[def] = 0;
    def_count_++;
  }
  uint8_t flags = 0;
  ByteArray body;
  BitPacker bits(body);
  if (fresh || def != last_) {
    flags |= 0x80;
    put_vm_number(bits, static_cast<uint32_t>(def) + 1);  // 0 would clear every definition
  }
  put_vm_number(bits, ahead);
  if (b.length != old_length_[def]) {
    flags |= 0x20;
    put_vm_number(bits, b.length);
  }
  // Registers start at 0 (R3..R5 aside); only the ones the routine reads are sent.
  uint32_t mask = (b.r0 ? 1u : 0u) | (b.r1 ? 2u : 0u);
  if (mask) {
    flags |= 0x10;
    bits.put(mask, 7);
    if (b.r0) put_vm_number(bits, b.r0);
    if (b.r1) put_vm_number(bits, b.r1);
  }
  if (fresh) {
    put_vm_number(bits, code.size);
    for (uint32_t i = 0; i < code.size; i++) bits.put(code.bytes[i], 8);
  }
  bits.finish();
  size_t n = body.size();
  if (n <= 6) {
    uint8_t f = static_cast<uint8_t>(flags | (n - 1));
    out.append(&f, 1);
  } else if (n <= 255 + 7) {
    uint8_t head[2] = {static_cast<uint8_t>(flags | 6), static_cast<uint8_t>(n - 7)};
    out.append(head, 2);
  } else {
    uint8_t head[3] = {static_cast<uint8_t>(flags | 7), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(n)};
    out.append(head, 3);
  }
  out.append(body.data(), n);
  old_length_[def] = b.length;
  last_ = def;
  return true;
}

}  // namespace kiv
