// Chooses per entry between the two codings of method 29: LZ (Huffman-coded matches, best on
// executables and other binary data) and PPM (best on text). In the automatic mode both are
// tried and the smaller kept; the loser's state is put back in step with what the decoder
// will hold, so solid sets may mix the two freely.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/byte_sink.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "platform/containers.h"

namespace kiv {

enum class Coding { kAuto, kLz, kPpm };

class CodingChoice {
 public:
  explicit CodingChoice(Coding coding = Coding::kAuto, int ppm_order = 8,
                        uint32_t ppm_megabytes = 32);
  // Packs one entry with lz (whose window and state it keeps up to date in every case, unless
  // feed_lz is false: no entry will go on from this one, and PPM, when demanded, codes it
  // without lz); returns the packed size written to sink. An entry with filtered blocks (data
  // already transformed) always goes to LZ: only its records undo the transforms.
  uint64_t encode_entry(LzEncoder& lz, const uint8_t* data, size_t size, ByteSink& sink,
                        bool solid, const FilterBlock* blocks = nullptr, size_t block_count = 0,
                        bool feed_lz = true);
  // An entry too large to hold, when PPM is demanded: begin_pieces, then add_piece for each
  // piece in order (the last one says so, and may be empty), each putting to sink what is
  // packed so far. lz sees every byte as above, its output dropped, unless no entry will go
  // on from this one (feed_lz false; lz is then left as it was). False when the model cannot
  // code the data: unlike a whole entry's, what went before cannot be taken back.
  void begin_pieces(LzEncoder& lz, bool solid, bool feed_lz = true);
  bool add_piece(LzEncoder& lz, const uint8_t* data, size_t size, bool last, ByteSink& sink);
  Coding coding() const { return coding_; }
  // Entries that went to PPM so far, for statistics and tests.
  uint64_t ppm_entries = 0;

 private:
  // The entry the model just coded into ppm_out_ is the one the decoder gets: to sink.
  uint64_t keep_ppm(ByteSink& sink);

  Coding coding_;
  PpmEncoder ppm_;
  LzEncoder::CodingState before_;
  ByteArraySink lz_out_;
  ByteArray ppm_out_;
  DroppingSink dropped_;
  bool pieces_solid_ = false;
  bool pieces_begun_ = false;
  bool feed_lz_ = true;
};

}  // namespace kiv
