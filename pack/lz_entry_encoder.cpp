// Entries packed by the LZ encoder for the archive writer.
#include "pack/lz_entry_encoder.h"

#include <cstring>

#include "crypt/crc32.h"

namespace kiv {

LzEntryEncoder::LzEntryEncoder(int level) : level_(level) { ready_ = encoder_.init(level); }

PackedStream* LzEntryEncoder::begin_entry(DataSource& source, uint64_t size, bool solid) {
  if (!ready_) return nullptr;
  packed_.bytes.resize(0);
  read_pos_ = 0;
  if (!read_whole_source(source, size, input_)) return nullptr;
  const size_t have = input_.size();
  count_ = have;
  crc_ = pack_bytes(input_.data(), have, solid, packed_);
  input_.clear();
  return this;
}

uint32_t LzEntryEncoder::pack_bytes(uint8_t* data, size_t size, bool solid, ByteSink& out) {
  uint32_t crc = crc32(data, size);
  blocks_.resize(0);
  if (filters_) {
    FilterHints hints;
    hints.x86_defined = solid && encoder_.filter_defined(FilterType::kX86Calls);
    hints.x86_jumps = !solid_archive_;
    chooser_.choose(data, size, blocks_, hints);
  }
  if (choice_) {
    choice_->encode_entry(encoder_, data, size, out, solid, blocks_.data(), blocks_.size());
  } else {
    encoder_.encode_entry(data, size, out, solid, blocks_.data(), blocks_.size());
  }
  return crc;
}

int64_t LzEntryEncoder::read(uint8_t* out, size_t capacity) {
  size_t n = packed_.bytes.size() - read_pos_;
  if (n > capacity) n = capacity;
  if (n) std::memcpy(out, packed_.bytes.data() + read_pos_, n);
  read_pos_ += n;
  return static_cast<int64_t>(n);
}

}  // namespace kiv
