// LZ, PPM or stored per entry. The LZ encoder sees every entry that reaches the decoder,
// since its window must hold the bytes whichever coding the decoder gets them by; a stored
// entry passes the decoder by, so the LZ encoder is taken back to where it stood before it.
#include "pack/coding_choice.h"

#include <cstring>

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

// What an entry costs an installer under --prefer balanced: its packed bytes at the
// reference download rate, then its decoding (a stored entry needs none).
double install_seconds(uint64_t packed, uint64_t size, double decode_rate) {
  double t = static_cast<double>(packed) / DecodeRates::kDownloadRate;
  if (decode_rate > 0) t += static_cast<double>(size) / decode_rate;
  return t;
}

}  // namespace

bool ppm_pays(uint64_t size, uint64_t lz_bytes, uint64_t ppm_bytes) {
  return install_seconds(ppm_bytes, size, DecodeRates::kPpmDecodeRate) <
         install_seconds(lz_bytes, size, DecodeRates::kLzDecodeRate);
}

void EntryBytes::unfilter() {
  if (!block_count) return;
  const uint8_t* from = originals;
  for (size_t i = 0; i < block_count; i++) {
    std::memcpy(data + blocks[i].start, from, blocks[i].length);
    from += blocks[i].length;
  }
  blocks = nullptr;
  block_count = 0;
  originals = nullptr;
}

CodingChoice::CodingChoice(Coding coding, int ppm_order, uint32_t ppm_megabytes, Prefer prefer)
    : coding_(coding), prefer_(prefer) {
  ppm_.configure(ppm_order, ppm_megabytes);
}

bool CodingChoice::try_ppm(const EntryBytes& e, bool solid, const FilterRecordWriter& records,
                           ByteArray& out) {
  const PpmEncoder::Lead lead = lead_from(before_.coding, solid);
  if (!e.block_count) return ppm_.encode_entry(e.data, e.size, lead, out);
  // The decoder holds the definitions of the entry before only when this one goes on from it.
  FilterRecordWriter w;
  if (solid) w = records;
  return ppm_.encode_entry(e.data, e.size, lead, out, e.blocks, e.block_count, w);
}

CodingChoice::Packed CodingChoice::encode(LzEncoder& lz, EntryBytes& e, ByteSink& sink,
                                          bool solid, bool feed_lz, bool may_store) {
  lz.mark(before_);
  const bool automatic = coding_ == Coding::kAuto;
  const bool ppm_wanted = coding_ == Coding::kPpm || (automatic && prefer_ != Prefer::kSpeed);
  // Without filters as well, where only the smallest will do and nothing goes on from the
  // entry (a solid chain's window and model can follow one coding of it only).
  const bool plain_too =
      automatic && prefer_ == Prefer::kSize && !feed_lz && e.block_count > 0 && e.originals;

  // Candidates: 0 LZ, 1 PPM, 2 LZ without filters, 3 PPM without filters.
  uint64_t bytes[4] = {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
  const double rates[4] = {DecodeRates::kLzDecodeRate, DecodeRates::kPpmDecodeRate,
                           DecodeRates::kLzDecodeRate, DecodeRates::kPpmDecodeRate};
  lz_out_.bytes.resize(0);
  if (coding_ != Coding::kPpm || feed_lz)
    bytes[0] = lz.encode_entry(e.data, e.size, lz_out_, solid, e.blocks, e.block_count);
  if (ppm_wanted && try_ppm(e, solid, before_.records, ppm_out_)) bytes[1] = ppm_out_.size();
  int ppm_trial = ppm_wanted ? 1 : -1;  // the trial the model now follows
  if (plain_too) {
    e.unfilter();
    lz_plain_out_.bytes.resize(0);
    bytes[2] = lz.encode_entry(e.data, e.size, lz_plain_out_, false);
    if (try_ppm(e, false, before_.records, ppm_plain_out_)) bytes[3] = ppm_plain_out_.size();
    ppm_trial = 3;
  }
  if (coding_ == Coding::kPpm && bytes[1] == UINT64_MAX && bytes[0] == UINT64_MAX) {
    // The model could not code it, and nothing else has: LZ it is.
    bytes[0] = lz.encode_entry(e.data, e.size, lz_out_, false, e.blocks, e.block_count);
  }

  int pick = 0;
  if (coding_ == Coding::kPpm) {
    pick = bytes[1] != UINT64_MAX ? 1 : 0;
  } else if (automatic) {
    for (int c = 1; c < 4; c++) {
      if (bytes[c] == UINT64_MAX) continue;
      const bool better = prefer_ == Prefer::kBalanced
                              ? install_seconds(bytes[c], e.size, rates[c]) <
                                    install_seconds(bytes[pick], e.size, rates[pick])
                              : bytes[c] < bytes[pick];
      if (better) pick = c;
    }
  }
  // Stored, the entry must be as it was.
  const bool storable = may_store && e.can_unfilter();
  bool store = storable && bytes[pick] >= e.size;
  if (storable && !store && automatic && prefer_ == Prefer::kBalanced)
    store = install_seconds(e.size, e.size, 0) <= install_seconds(bytes[pick], e.size, rates[pick]);

  if (store) {
    // The decoder's window, tables, filters and model stay as the entry before left them.
    if (feed_lz) lz.rewind(before_);
    if (ppm_trial >= 0) ppm_.drop();
    e.unfilter();
    stored_entries++;
    return {0, true};
  }
  if (pick == 1 || pick == 3) {
    // The window holds what PPM decodes, which the LZ trial of the same bytes put there; the
    // rest of the decoder's LZ state is what the entry before left, or a fresh entry's.
    if (feed_lz) lz.restore_coding_state(solid ? before_.coding : LzEncoder::CodingState());
    if (pick == ppm_trial)
      ppm_.commit();
    else
      ppm_.drop();
    ppm_entries++;
    const ByteArray& out = pick == 1 ? ppm_out_ : ppm_plain_out_;
    sink.put(out.data(), out.size());
    return {out.size(), false};
  }
  if (ppm_trial >= 0) ppm_.drop();
  const ByteArray& out = pick == 0 ? lz_out_.bytes : lz_plain_out_.bytes;
  sink.put(out.data(), out.size());
  return {out.size(), false};
}

uint64_t CodingChoice::encode_entry(LzEncoder& lz, const uint8_t* data, size_t size,
                                    ByteSink& sink, bool solid, const FilterBlock* blocks,
                                    size_t block_count, bool feed_lz) {
  EntryBytes e;
  e.data = const_cast<uint8_t*>(data);  // only unfilter writes, and there are no originals
  e.size = size;
  e.blocks = blocks;
  e.block_count = block_count;
  return encode(lz, e, sink, solid, feed_lz, false).size;
}

void CodingChoice::begin_pieces(LzEncoder& lz, bool solid, bool feed_lz) {
  if (solid) {
    lz.save_coding_state(pieces_before_);
  } else {
    pieces_before_ = LzEncoder::CodingState();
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
    ok = ppm_.begin_stream(data, size, lead_from(pieces_before_, pieces_solid_), ppm_out_);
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
    lz.restore_coding_state(pieces_before_);
  }
  ppm_.commit();
  ppm_entries++;
  sink.put(ppm_out_.data(), ppm_out_.size());
  return true;
}

}  // namespace kiv
