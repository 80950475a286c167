// Writing filter records.
#include "pack/filter_records.h"

#include "pack/bit_packer.h"
#include "unpack/filter_format.h"

namespace kiv {

using namespace filter_format;

void FilterRecordWriter::reset() {
  def_count_ = 0;
  last_ = 0;
}

// Returns false before appending anything when the type has no code or all eight definition slots
// are full; a new type takes the next slot with remembered length 0, so its first nonzero length
// is always sent.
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
  // The definition number is sent only for a new type or a change from the previous record's,
  // written as slot plus one.
  if (fresh || def != last_) {
    flags |= kFlagNumber;
    put_vm_number(bits, static_cast<uint32_t>(def) + 1);  // 0 would clear every definition
  }
  put_vm_number(bits, ahead);
  if (b.length != old_length_[def]) {
    flags |= kFlagLength;
    put_vm_number(bits, b.length);
  }
  // Registers start at 0 (R3..R5 aside); only the ones the routine reads are sent.
  uint32_t mask = (b.r0 ? 1u : 0u) | (b.r1 ? 2u : 0u);
  // Bit 0 of the 7-bit mask marks r0 and bit 1 marks r1; a zero register is not sent.
  if (mask) {
    flags |= kFlagRegisters;
    bits.put(mask, 7);
    if (b.r0) put_vm_number(bits, b.r0);
    if (b.r1) put_vm_number(bits, b.r1);
  }
  if (fresh) {
    put_vm_number(bits, code.size);
    for (uint32_t i = 0; i < code.size; i++) bits.put(code.bytes[i], 8);
  }
  bits.finish();
  const size_t n = body.size();
  const BodyFrame frame = frame_body_length(static_cast<uint32_t>(n));
  // The flag bits share the head byte with the frame's low bits, and the frame's extra bytes come
  // before the body.
  const uint8_t head = static_cast<uint8_t>(flags | frame.low_bits);
  out.append(&head, 1);
  out.append(frame.bytes, static_cast<size_t>(frame.count));
  out.append(body.data(), n);
  old_length_[def] = b.length;
  last_ = def;
  return true;
}

}  // namespace kiv
