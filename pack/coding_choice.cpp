// LZ or PPM per entry. The LZ encoder always sees the entry, since its window must hold the
// entry's bytes whichever coding the decoder gets them by.
#include "pack/coding_choice.h"

#include "unpack/lz_format.h"

namespace kiv {

CodingChoice::CodingChoice(Coding coding, int ppm_order, uint32_t ppm_megabytes)
    : coding_(coding) {
  ppm_.configure(ppm_order, ppm_megabytes);
}

uint64_t CodingChoice::encode_entry(LzEncoder& lz, const uint8_t* data, size_t size,
                                    ByteSink& sink, bool solid, const FilterBlock* blocks,
                                    size_t block_count) {
  if (coding_ == Coding::kLz || block_count > 0) {
    uint64_t n = lz.encode_entry(data, size, sink, solid, blocks, block_count);
    ppm_.drop();
    return n;
  }
  if (solid) {
    lz.save_coding_state(before_);
  } else {
    before_ = LzEncoder::CodingState();  // what a fresh entry leaves in the decoder
  }
  lz_out_.bytes.resize(0);
  uint64_t lz_size = lz.encode_entry(data, size, lz_out_, solid);

  PpmEncoder::Lead lead;
  lead.solid = solid;
  lead.lz_tables = solid && before_.tables_ready;
  lead.end_code = before_.codes[lz29::kEndOfBlock];
  lead.end_length = before_.lengths[lz29::kEndOfBlock];
  bool ppm_ok = ppm_.encode_entry(data, size, lead, ppm_out_);
  if (ppm_ok && (coding_ == Coding::kPpm || ppm_out_.size() < lz_size)) {
    lz.restore_coding_state(before_);
    ppm_.commit();
    ppm_entries++;
    sink.put(ppm_out_.data(), ppm_out_.size());
    return ppm_out_.size();
  }
  ppm_.drop();
  sink.put(lz_out_.bytes.data(), lz_out_.bytes.size());
  return lz_size;
}

}  // namespace kiv
