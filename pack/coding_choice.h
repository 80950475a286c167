// Chooses per entry between the codings of method 29: LZ (Huffman-coded matches, best on
// executables and other binary data) and PPM (best on text), each with the entry's filter
// records when the filters found blocks, or the entry stored as it is when nothing makes it
// smaller. In the automatic mode the candidates are packed and a preference weighs them;
// the losers' state is put back in step with what the decoder will hold, so solid sets may
// mix the codings freely.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/byte_sink.h"
#include "pack/filter_records.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "platform/containers.h"

namespace kiv {

enum class Coding { kAuto, kLz, kPpm };

// What the automatic choice weighs (kivpack --prefer).
enum class Prefer {
  kSize,      // the smallest candidate
  kBalanced,  // PPM only where its saving pays for its decode time (ppm_pays)
  kSpeed,     // never PPM
};

// The rule of kBalanced. An installer is downloaded once and unpacked once, so a byte saved
// is worth the time it takes to download, and a second of decoding costs a second: each
// entry takes the coding that costs the least time, its packed bytes at the reference
// download rate plus its decoding at the reference decoder rate (this decoder's, on the
// benchmark folder, one core of an ordinary PC; a stored entry needs no decoding). Between
// LZ and PPM that means: PPM when
//   saved bytes / kDownloadRate > entry size * (1 / kPpmDecodeRate - 1 / kLzDecodeRate),
// that is, when it saves some 9 % of the entry's unpacked size against LZ; and an entry is
// stored unless LZ saves some 0.3 % of it.
struct DecodeRates {
  static constexpr double kDownloadRate = 1.0e6;   // bytes per second: 8 Mbit/s
  static constexpr double kLzDecodeRate = 300e6;   // unpacked bytes per second
  static constexpr double kPpmDecodeRate = 11e6;
  // The least saving, as a share of the entry's size, for which PPM is taken over LZ.
  static constexpr double ppm_share() {
    return kDownloadRate * (1 / kPpmDecodeRate - 1 / kLzDecodeRate);
  }
};
bool ppm_pays(uint64_t size, uint64_t lz_bytes, uint64_t ppm_bytes);

// An entry's bytes as the coders get them: filtered blocks already transformed in place,
// with the bytes they held before (one after the other, in block order) when the entry can
// be put back as it was (for the candidates without filters, and for storing).
struct EntryBytes {
  uint8_t* data = nullptr;
  size_t size = 0;
  const FilterBlock* blocks = nullptr;
  size_t block_count = 0;
  const uint8_t* originals = nullptr;
  bool can_unfilter() const { return block_count == 0 || originals != nullptr; }
  // Puts the blocks' bytes back; the entry has no blocks afterwards.
  void unfilter();
};

class CodingChoice {
 public:
  explicit CodingChoice(Coding coding = Coding::kAuto, int ppm_order = 8,
                        uint32_t ppm_megabytes = 32, Prefer prefer = Prefer::kSize);

  struct Packed {
    uint64_t size = 0;    // bytes written to the sink
    bool stored = false;  // nothing written: the entry goes stored (see encode)
  };
  // Packs one entry into sink, with lz (whose window and state it keeps up to date, unless
  // feed_lz is false: no entry will go on from this one, and PPM may code it without lz).
  // With may_store, an entry whose every candidate comes out no smaller than its bytes gets
  // none: nothing is written, entry is unfiltered, and lz and the model are put back where
  // they stood before it (when fed), since a stored entry never reaches the decoder's window.
  Packed encode(LzEncoder& lz, EntryBytes& entry, ByteSink& sink, bool solid, bool feed_lz,
                bool may_store);
  // An entry that is packed whatever its size, filters already applied to data.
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
  Prefer prefer() const { return prefer_; }
  // Entries that went to PPM, and stored, so far, for statistics and tests.
  uint64_t ppm_entries = 0;
  uint64_t stored_entries = 0;

 private:
  // A PPM trial of the entry as it stands into out; false when the model cannot code it.
  bool try_ppm(const EntryBytes& entry, bool solid, const FilterRecordWriter& records,
               ByteArray& out);

  Coding coding_;
  Prefer prefer_;
  PpmEncoder ppm_;
  LzEncoder::Mark before_;
  ByteArraySink lz_out_;
  ByteArraySink lz_plain_out_;
  ByteArray ppm_out_;
  ByteArray ppm_plain_out_;
  DroppingSink dropped_;
  LzEncoder::CodingState pieces_before_;
  bool pieces_solid_ = false;
  bool pieces_begun_ = false;
  bool feed_lz_ = true;
};

}  // namespace kiv
