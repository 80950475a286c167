// LZ or PPM per entry. The LZ encoder always sees the entry, since its window must hold the
// entry's bytes whichever coding the decoder gets them by.
#include "pack/coding_choice.h"

#include "unpack/lz_format.h"

namespace kiv {

namespace {

// How the decoder stands at an entry's start, from the LZ state before it.
PpmEncoder::Lead lead_from(const LzEncoder::CodingState& before, bool solid) {
  PpmEncoder::Lead lead;
  lead.solid = solid;
  lead.lz_tables = solid && before.tables_ready;
  lead.end_code = before.codes[lz29::kEndOfBlock];
  lead.end_length = before.lengths[lz29::kEndOfBlock];
  return lead;
}

}  // namespace

CodingChoice::CodingChoice(Coding coding, int ppm_order, uint32_t ppm_megabytes)
    : coding_(coding) {
  ppm_.configure(ppm_order, ppm_megabytes);
}

uint64_t CodingChoice::encode_entry(LzEncoder& lz, const uint8_t* data, size_t size,
                                    ByteSink& sink, bool solid, const FilterBlock* blocks,
                                    size_t block_count, bool feed_lz) {
  if (coding_ == Coding::kPpm && block_count == 0 && !solid && !feed_lz) {
    // Nothing needs lz's window: it packs the entry only if the model cannot.
    if (ppm_.encode_entry(data, size, lead_from(LzEncoder::CodingState(), false), ppm_out_))
      return keep_ppm(sink);
    ppm_.drop();
    return lz.encode_entry(data, size, sink, false);
  }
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

  const PpmEncoder::Lead lead = lead_from(before_, solid);
  bool ppm_ok = ppm_.encode_entry(data, size, lead, ppm_out_);
  if (ppm_ok && (coding_ == Coding::kPpm || ppm_out_.size() < lz_size)) {
    lz.restore_coding_state(before_);
    return keep_ppm(sink);
  }
  ppm_.drop();
  sink.put(lz_out_.bytes.data(), lz_out_.bytes.size());
  return lz_size;
}

uint64_t CodingChoice::keep_ppm(ByteSink& sink) {
  ppm_.commit();
  ppm_entries++;
  sink.put(ppm_out_.data(), ppm_out_.size());
  return ppm_out_.size();
}

void CodingChoice::begin_pieces(LzEncoder& lz, bool solid, bool feed_lz) {
  if (solid) {
    lz.save_coding_state(before_);
  } else {
    before_ = LzEncoder::CodingState();
  }
  feed_lz_ = feed_lz || solid;
  if (feed_lz_) lz.begin_entry(dropped_, solid);
  pieces_solid_ = solid;
  pieces_begun_ = false;
}

bool CodingChoice::add_piece(LzEncoder& lz, const uint8_t* data, size_t size, bool last,
                             ByteSink& sink) {
  if (feed_lz_) lz.add_data(data, size, last);
  ppm_out_.resize(0);
  bool ok = true;
  if (!pieces_begun_) {
    pieces_begun_ = true;
    ok = ppm_.begin_stream(data, size, lead_from(before_, pieces_solid_), ppm_out_);
  }
  ok = ok && ppm_.add_stream(data, size, ppm_out_) && (!last || ppm_.end_stream(ppm_out_));
  if (!ok) {
    ppm_.drop();
    return false;
  }
  if (!last) {
    sink.put(ppm_out_.data(), ppm_out_.size());
    return true;
  }
  if (feed_lz_) {
    lz.end_entry();
    lz.restore_coding_state(before_);
  }
  keep_ppm(sink);
  return true;
}

}  // namespace kiv
