// The method-29 LZ encoder as an entry encoder of the archive writer: the entry's bytes are
// packed as a whole, then handed out as its packed stream; a large entry is packed piece by
// piece as the writer pulls its stream, so that memory stays bounded whatever its size.
// Solid entries continue the encoder's state from the entry before.
#pragma once
#include <cstdint>

#include "pack/byte_sink.h"
#include "pack/coding_choice.h"
#include "pack/filter_choice.h"
#include "pack/lz_encoder.h"
#include "pack/packed_stream.h"
#include "platform/containers.h"

namespace kiv {

class LzEntryEncoder final : public EntryEncoder, private PackedStream {
 public:
  // level 1..5, written as method "1".."5".
  explicit LzEntryEncoder(int level);
  bool ready() const { return ready_; }
  // Filters chosen from each entry's data (on unless turned off).
  static constexpr bool kFiltersByDefault = true;
  void set_filters(bool on) { filters_ = on; }
  // The archive is solid: entries go on from one another (the filters then leave jumps
  // alone, see FilterChooser).
  void set_solid_archive(bool solid) { solid_archive_ = solid; }
  // No entry will go on from another (none is solid): an entry that PPM codes in pieces then
  // leaves the LZ encoder idle, since no LZ entry will reach into it. Solid entries are refused.
  void set_entries_stand_alone(bool on) { stand_alone_ = on; }
  // Lets a CodingChoice decide per entry between LZ and PPM (none: every entry is LZ).
  void set_coding_choice(CodingChoice* choice) { choice_ = choice ? choice : &lz_only_; }
  // Entries of at least this size are packed in pieces of a window's size as they are read:
  // by LZ with filters planned piece by piece (choosing needs the whole entry), or by PPM
  // when it is demanded.
  static constexpr uint64_t kPiecesFrom = uint64_t{128} << 20;
  // Tests choose smaller entries and pieces (at most a window's size).
  void set_pieces(uint64_t from, size_t piece = MatchFinder::kMaxChunk) {
    pieces_from_ = from;
    piece_ = piece > 0 && piece < MatchFinder::kMaxChunk ? piece : MatchFinder::kMaxChunk;
  }
  bool packs_in_pieces(uint64_t size) const { return size >= pieces_from_; }

  uint8_t method() const override { return static_cast<uint8_t>('0' + level_); }
  uint8_t unpack_version() const override { return 29; }
  PackedStream* begin_entry(DataSource& source, uint64_t size, bool solid) override;
  // Packs an entry whose bytes are in memory (the filters transform them in place) into out.
  // An entry that no coding makes smaller goes stored: out gets its bytes as they were. A
  // solid entry after a stored one that was to start a chain starts one itself (the encoder
  // cannot know what the decoder then holds).
  struct Packing {
    uint32_t crc = 0;  // of the bytes as they were
    bool stored = false;
    bool solid = false;  // as packed
  };
  Packing pack_bytes(uint8_t* data, size_t size, bool solid, ByteSink& out, bool may_store = true);

 private:
  int64_t read(uint8_t* out, size_t capacity) override;
  // Reads, plans and packs the next piece of an entry packed in pieces; false when reading
  // failed.
  bool next_piece();
  void end_pieces();
  const char* failure() const override { return failure_; }
  bool stored() const override { return stored_; }
  bool solid_kept() const override { return solid_kept_; }
  uint32_t unpacked_crc() const override { return crc_; }
  uint64_t unpacked_count() const override { return count_; }

  LzEncoder encoder_;
  CodingChoice lz_only_{Coding::kLz};
  CodingChoice* choice_ = &lz_only_;
  // A non-solid entry was stored: the encoder stands where it stood before it, which need not
  // be where the decoder stands, so the next entry starts a chain.
  bool chain_lost_ = false;
  bool stored_ = false;
  bool solid_kept_ = true;
  ByteArray originals_;  // the filtered blocks' bytes as they were
  int level_;
  bool ready_ = false;
  bool filters_ = kFiltersByDefault;
  bool solid_archive_ = false;
  bool stand_alone_ = false;
  FilterChooser chooser_;
  GrowArray<FilterBlock> blocks_;
  ByteArray input_;
  ByteArraySink packed_;
  size_t read_pos_ = 0;
  uint32_t crc_ = 0;
  uint64_t count_ = 0;
  uint64_t pieces_from_ = kPiecesFrom;
  size_t piece_ = MatchFinder::kMaxChunk;
  // The entry packed in pieces: its source, the bytes still to read, the running CRC.
  DataSource* source_ = nullptr;
  uint64_t left_ = 0;
  uint32_t running_crc_ = 0;
  bool in_pieces_ = false;
  bool ppm_pieces_ = false;  // by PPM, through choice_
  bool pieces_solid_ = false;
  const char* failure_ = nullptr;
  bool pieces_ended_ = false;
};

}  // namespace kiv
