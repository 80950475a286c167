// Entries packed by the LZ encoder for the archive writer.
#include "pack/lz_entry_encoder.h"

#include <algorithm>
#include <cstring>

#include "crypt/crc32.h"

namespace kiv {

// ready_ records whether encoder_.init(level) succeeded. While it is false, begin_entry refuses
// every entry.
LzEntryEncoder::LzEntryEncoder(int level) : level_(level) { ready_ = encoder_.init(level); }

PackedStream* LzEntryEncoder::begin_entry(DataSource& source, uint64_t size, bool solid) {
  // An entry is refused when the encoder did not start, or when it is solid after
  // set_entries_stand_alone(true).
  if (!ready_ || (solid && stand_alone_)) return nullptr;
  packed_.bytes.resize(0);
  read_pos_ = 0;
  // Entries at or above pieces_from_ are packed lazily by read(). Smaller ones are read and packed
  // whole here, before any byte is handed out.
  in_pieces_ = packs_in_pieces(size);
  stored_ = false;
  solid_kept_ = true;
  if (in_pieces_) {
    // Packed as it is read, so never stored; and it is what the decoder sees next.
    if (solid && chain_lost_) {
      // The chain was lost by a stored entry, so this entry starts a new one, and solid_kept_
      // tells the writer so.
      solid = false;
      solid_kept_ = false;
    }
    chain_lost_ = false;
    source_ = &source;
    left_ = size;
    count_ = 0;
    // running_crc_ starts at all ones and crc_ is its complement, so an empty entry reports CRC 0
    // even if next_piece never runs.
    running_crc_ = 0xFFFFFFFFu;
    crc_ = ~running_crc_;
    pieces_solid_ = solid;
    pieces_ended_ = false;
    failure_ = nullptr;
    // PPM pieces go through choice_; LZ pieces go straight to encoder_.
    ppm_pieces_ = choice_->coding() == Coding::kPpm;
    if (ppm_pieces_) {
      choice_->begin_pieces(encoder_, solid, !stand_alone_);
    } else {
      encoder_.begin_entry(packed_, solid);
    }
    // Nothing is packed yet: read() pulls pieces through next_piece as the writer drains the
    // stream.
    return this;
  }
  if (!read_whole_source(source, size, input_)) return nullptr;
  const size_t have = input_.size();
  count_ = have;
  const Packing p = pack_bytes(input_.data(), have, solid, packed_);
  crc_ = p.crc;
  stored_ = p.stored;
  // This is false only when a solid entry was asked for and pack_bytes packed it non-solid.
  solid_kept_ = p.solid || !solid;
  input_.clear();
  return this;
}

LzEntryEncoder::Packing LzEntryEncoder::pack_bytes(uint8_t* data, size_t size, bool solid,
                                                   ByteSink& out, bool may_store) {
  Packing p;
  p.crc = crc32(data, size);
  // A solid entry that follows a stored chain-starter is packed as a new chain.
  p.solid = solid && !chain_lost_;
  blocks_.resize(0);
  originals_.resize(0);
  if (filters_) {
    FilterHints hints;
    // Previously defined filter state is only relied on when this entry continues the chain.
    hints.x86_defined = p.solid && encoder_.filter_defined(FilterType::kX86Calls);
    hints.x86_jumps = !solid_archive_;
    chooser_.choose(data, size, blocks_, hints, 0, &originals_);
  }
  EntryBytes e;
  e.data = data;
  e.size = size;
  e.blocks = blocks_.data();
  e.block_count = blocks_.size();
  e.originals = originals_.data();
  const CodingChoice::Packed packed =
      choice_->encode(encoder_, e, out, p.solid, !stand_alone_, may_store);
  if (packed.stored) {
    out.put(data, size);
    p.stored = true;
    // Taken back: the next entry goes on from the one before, or, when this one was to start
    // a chain, starts one itself.
    if (!p.solid) chain_lost_ = true;
    p.solid = false;
  } else {
    chain_lost_ = false;
  }
  return p;
}

bool LzEntryEncoder::next_piece() {
  // The entry is cut into pieces of piece_ bytes; for example, one of 2.5 times piece_ takes
  // pieces of piece_, piece_ and half of piece_.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, piece_));
  input_.resize(want);
  size_t got = 0;
  while (got < want) {
    int64_t n = source_->read(input_.data() + got, want - got);
    // A negative read is a failure: read() then returns -1 and stops pulling pieces.
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // A file that turned out shorter than it was listed ends where its data ends.
  left_ = got < want ? 0 : left_ - got;
  // offset is the position, within the entry, of this piece's first byte; the chooser plans
  // filters relative to it.
  const uint64_t offset = count_;
  count_ += got;
  running_crc_ = crc32_update(running_crc_, input_.data(), got);
  crc_ = ~running_crc_;
  const bool last = left_ == 0;
  if (ppm_pieces_) {
    if (!choice_->add_piece(encoder_, input_.data(), got, last, packed_)) {
      failure_ = "the PPM model cannot code this data (it can be packed with -c lz)";
      return false;
    }
    if (last) end_pieces();
    return true;
  }
  blocks_.resize(0);
  // Filters count positions in 31 bits (the chooser leaves pieces beyond alone).
  if (filters_ && got && offset + got < 0x7FFFFFFF) {
    FilterHints hints;
    // Any piece after the first may rely on a filter that earlier pieces defined.
    hints.x86_defined = (pieces_solid_ || offset > 0) && encoder_.filter_defined(FilterType::kX86Calls);
    hints.x86_jumps = !solid_archive_;
    // This is the entry's expected full size, made of the bytes so far plus those still to read.
    hints.entry_size = offset + got + left_;
    chooser_.choose(input_.data(), got, blocks_, hints, static_cast<uint32_t>(offset));
  }
  encoder_.add_data(input_.data(), got, last, blocks_.data(), blocks_.size());
  if (last) {
    encoder_.end_entry();
    end_pieces();
  }
  return true;
}

void LzEntryEncoder::end_pieces() {
  pieces_ended_ = true;
  input_.clear();
}

int64_t LzEntryEncoder::read(uint8_t* out, size_t capacity) {
  // A piece that adds no packed bytes leaves packed_ drained, so the loop pulls the next one. Once
  // pieces end, the remaining bytes are served and then 0.
  while (in_pieces_ && read_pos_ == packed_.bytes.size() && !pieces_ended_) {
    packed_.bytes.resize(0);
    read_pos_ = 0;
    if (!next_piece()) {
      // packed_ was emptied above, so calls after a failure return 0.
      pieces_ended_ = true;
      return -1;
    }
  }
  size_t n = packed_.bytes.size() - read_pos_;
  if (n > capacity) n = capacity;
  if (n) std::memcpy(out, packed_.bytes.data() + read_pos_, n);
  read_pos_ += n;
  return static_cast<int64_t>(n);
}

}  // namespace kiv
