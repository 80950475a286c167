// The PPM side of the method-29 packer: the model of the unpacker over a range encoder, and
// the block framing around it (block header, escape character, end of entry). A PPM entry
// may follow an LZ entry in a solid set, so the encoder is told how the LZ coder left the
// decoder (whether it expects LZ symbols first, and the code that ends an LZ block).
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/filter_records.h"
#include "platform/containers.h"
#include "unpack/ppm_format.h"
#include "unpack/range_coder.h"

namespace kiv {

class PpmModel;

// The carry-less range coder whose decoder is RangeDecoder: the same steps on low and range,
// with the bytes that leave the top of low written out.
class RangeEncoder {
 public:
  explicit RangeEncoder(ByteArray& out) : out_(&out) {}
  // Where the following bytes go (the coder does not look back at those written).
  void set_out(ByteArray& out) { out_ = &out; }
  // The part [low_count, high_count) of scale; false when the range cannot carry it (an
  // empty part, or a scale above the range), which the decoder would misread.
  bool encode(uint32_t low_count, uint32_t high_count, uint32_t scale) {
    if (scale == 0 || high_count <= low_count || high_count > scale) return false;
    uint32_t r = range_ / scale;
    if (r == 0) return false;
    low_ += r * low_count;
    range_ = r * (high_count - low_count);
    normalize();
    return true;
  }
  void encode_bit(uint32_t size0, uint32_t bit) {
    uint32_t r = range_ >> range_coder::kBinBits;
    if (bit) {
      low_ += r * size0;
      range_ = r * (range_coder::kBinScale - size0);
    } else {
      range_ = r * size0;
    }
    normalize();
  }
  // The last four bytes: the decoder has read that far ahead of the last symbol.
  void flush() {
    for (int i = 0; i < 4; i++) {
      put(low_ >> 24);
      low_ <<= 8;
    }
  }

 private:
  void normalize() {
    range_coder::normalize(low_, range_, [this] { put(low_ >> 24); });
  }
  void put(uint32_t byte) {
    uint8_t b = static_cast<uint8_t>(byte);
    out_->append(&b, 1);
  }

  ByteArray* out_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
};

class PpmEncoder {
 public:
  static constexpr int kMinOrder = ppm_format::kMinOrder;
  static constexpr int kMaxOrder = ppm_format::kMaxOrder;
  static constexpr uint32_t kMaxMegabytes = ppm_format::kMaxMegabytes;

  PpmEncoder();
  ~PpmEncoder();
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // Order 2..64 (orders above 16 that the block header cannot express are rounded down to
  // one it can: 19, 22, ... 64) and heap size 1..256 MB.
  void configure(int order, uint32_t megabytes);
  int order() const { return order_; }

  // How the decoder stands when the entry begins.
  struct Lead {
    bool solid = false;        // the entry continues the previous one
    bool lz_tables = false;    // the decoder would read LZ symbols first
    uint32_t end_code = 0;     // then: the code of the LZ end-of-block symbol
    int end_length = 0;        //   and its length in bits
  };
  // Codes one entry as a PPM block into out. False when the model's counts do not fit the
  // coder (the entry must then be packed otherwise); the model is then no longer in step
  // with any decoder and the next entry starts it afresh.
  bool encode_entry(const uint8_t* data, size_t size, const Lead& lead, ByteArray& out);
  // The same with filtered blocks (data already transformed, blocks in order inside the
  // entry): each block's record, written by records (which knows what the decoder holds),
  // goes through the model after the escape character just ahead of the block's first byte.
  bool encode_entry(const uint8_t* data, size_t size, const Lead& lead, ByteArray& out,
                    const FilterBlock* blocks, size_t block_count, FilterRecordWriter& records);
  // The same for an entry too large to hold: begin_stream writes the block header, with the
  // escape character chosen from the first piece; add_stream codes each piece in order and
  // end_stream ends the entry. Each appends to out, which may be emptied in between. False
  // as above, but nothing coded so far can be taken back.
  bool begin_stream(const uint8_t* first, size_t size, const Lead& lead, ByteArray& out);
  bool add_stream(const uint8_t* data, size_t size, ByteArray& out,
                  const FilterBlock* blocks = nullptr, size_t block_count = 0,
                  FilterRecordWriter* records = nullptr);
  bool end_stream(ByteArray& out);
  // The entry just coded was kept (the decoder will see it) or dropped.
  void commit();
  void drop();

 private:
  PpmModel* model_ = nullptr;
  int order_ = 8;
  uint32_t megabytes_ = 32;
  bool model_in_step_ = false;  // the decoder's model equals ours
  uint32_t escape_ = ppm_format::kDefaultEscape;  // the decoder's escape character
  uint32_t pending_escape_ = ppm_format::kDefaultEscape;
  bool pending_solid_ = false;
  ByteArray unused_;
  ByteArray record_;
  RangeEncoder coder_{unused_};
};

}  // namespace kiv
