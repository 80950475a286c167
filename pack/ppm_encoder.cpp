// PPM entries: block header, the entry's bytes through the model with the escape character
// doubled, and the escape that ends the entry's data.
#include "pack/ppm_encoder.h"

#include <new>

#include "pack/bit_packer.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "unpack/ppm_format.h"
#include "unpack/ppm_model.h"

namespace kiv {

using namespace ppm_format;

PpmEncoder::PpmEncoder() {}

PpmEncoder::~PpmEncoder() {
  if (model_) {
    model_->~PpmModel();
    mem_free(model_);
  }
}

void PpmEncoder::configure(int order, uint32_t megabytes) {
  if (order < kMinOrder) order = kMinOrder;
  if (order > kMaxOrder) order = kMaxOrder;
  order = writable_order(order);
  if (megabytes < 1) megabytes = 1;
  if (megabytes > kMaxMegabytes) megabytes = kMaxMegabytes;
  if (order != order_ || megabytes != megabytes_) model_in_step_ = false;
  order_ = order;
  megabytes_ = megabytes;
}

bool PpmEncoder::encode_entry(const uint8_t* data, size_t size, const Lead& lead, ByteArray& out) {
  out.resize(0);
  return begin_stream(data, size, lead, out) && add_stream(data, size, out) && end_stream(out);
}

bool PpmEncoder::encode_entry(const uint8_t* data, size_t size, const Lead& lead, ByteArray& out,
                              const FilterBlock* blocks, size_t block_count,
                              FilterRecordWriter& records) {
  out.resize(0);
  return begin_stream(data, size, lead, out) &&
         add_stream(data, size, out, blocks, block_count, &records) && end_stream(out);
}

bool PpmEncoder::begin_stream(const uint8_t* first, size_t size, const Lead& lead,
                              ByteArray& out) {
  if (!model_) {
    void* block = mem_alloc(sizeof(PpmModel));
    if (!block) memory_error();
    model_ = new (block) PpmModel;
  }
  pending_solid_ = lead.solid;
  if (lead.solid && lead.lz_tables) {
    // The decoder expects LZ symbols: an end of block with new tables to follow takes it to
    // the block header at the next byte.
    BitPacker bits(out);
    bits.put(lead.end_code, lead.end_length);
    bits.put(1, 1);
    bits.finish();
  }

  // The rarest byte costs least as the escape character, which stands for itself only when
  // followed by a second character.
  uint32_t counts[256] = {};
  for (size_t i = 0; i < size; i++) counts[first[i]]++;
  const uint32_t escape_before = lead.solid ? escape_ : kDefaultEscape;
  uint32_t escape = escape_before;
  for (uint32_t b = 0; b < 256; b++) {
    if (counts[b] < counts[escape]) escape = b;
  }

  const bool reset = !lead.solid || !model_in_step_;
  model_in_step_ = false;
  uint8_t flags = kFlagPpm;
  if (reset) flags |= kFlagReset | order_bits(order_);
  if (escape != escape_before) flags |= kFlagNewEscape;
  out.append(&flags, 1);
  if (reset) {
    uint8_t m = megabytes_byte(megabytes_);
    out.append(&m, 1);
  }
  if (escape != escape_before) {
    uint8_t e = static_cast<uint8_t>(escape);
    out.append(&e, 1);
  }
  if (reset) model_->start(order_, megabytes_ << 20);
  pending_escape_ = escape;
  coder_ = RangeEncoder(out);
  return true;
}

bool PpmEncoder::add_stream(const uint8_t* data, size_t size, ByteArray& out,
                            const FilterBlock* blocks, size_t block_count,
                            FilterRecordWriter* records) {
  coder_.set_out(out);
  const uint8_t escape = static_cast<uint8_t>(pending_escape_);
  size_t next = 0;
  for (size_t i = 0; i < size;) {
    // A record names its block from the decoder's position, which is the block's start.
    while (next < block_count && blocks[next].start <= i) {
      record_.resize(0);
      if (!records || !records->write(blocks[next], 0, record_)) return false;
      if (!model_->encode_symbol(coder_, escape) || !model_->encode_symbol(coder_, kEscapeFilter))
        return false;
      for (uint8_t b : record_)
        if (!model_->encode_symbol(coder_, b)) return false;
      next++;
    }
    const size_t stop = next < block_count && blocks[next].start < size ? blocks[next].start : size;
    for (; i < stop; i++) {
      if (!model_->encode_symbol(coder_, data[i])) return false;
      if (data[i] == escape && !model_->encode_symbol(coder_, kEscapeLiteral)) return false;
    }
  }
  return true;
}

bool PpmEncoder::end_stream(ByteArray& out) {
  coder_.set_out(out);
  if (!model_->encode_symbol(coder_, static_cast<uint8_t>(pending_escape_)) ||
      !model_->encode_symbol(coder_, kEscapeEndOfEntry))
    return false;
  coder_.flush();
  return true;
}

void PpmEncoder::commit() {
  model_in_step_ = true;
  escape_ = pending_escape_;
}

void PpmEncoder::drop() {
  model_in_step_ = false;
  if (!pending_solid_) escape_ = kDefaultEscape;  // a fresh entry of the other kind set the decoder's anew
}

}  // namespace kiv
