// Which filters an entry gets, decided from its bytes: x86 call addresses in stretches that
// look like machine code, audio_predict on 8/16-bit PCM WAV samples, rgb_predict on
// 24-bit BMP pixels, byte_delta on data made of fixed-width records. Media and delta
// candidates are kept only when a trial packing of a sample comes out smaller.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/filter_records.h"
#include "pack/lz_encoder.h"
#include "platform/containers.h"

namespace kiv {

struct FilterHints {
  bool x86_defined = false;  // the decoder already holds the x86 program (solid entries)
  bool x86_jumps = false;    // jumps may be converted too: no solid entry follows
  uint64_t entry_size = 0;   // the whole entry's size when the data is a piece of it
};

class FilterChooser {
 public:
  // Plans the blocks of an entry and applies their forward transforms to data in place.
  // blocks comes back in order; empty when nothing pays. offset: where data lies in the entry
  // when it is a piece of a larger one (the blocks' starts count from the entry's start);
  // data reaching 2 GB into the entry is left as it is.
  // originals, when given, gets the blocks' bytes as they were, one after the other.
  void choose(uint8_t* data, size_t size, GrowArray<FilterBlock>& blocks,
              FilterHints hints = FilterHints(), uint32_t offset = 0,
              ByteArray* originals = nullptr);

 private:
  bool choose_wav(uint8_t* data, size_t size, GrowArray<FilterBlock>& blocks);
  bool choose_bmp(uint8_t* data, size_t size, GrowArray<FilterBlock>& blocks);
  bool choose_x86(uint8_t* data, size_t size, GrowArray<FilterBlock>& blocks, FilterHints hints);
  bool choose_delta(uint8_t* data, size_t size, GrowArray<FilterBlock>& blocks);

  struct Candidate {
    FilterType type;
    uint32_t r0, r1;
    uint32_t block;  // block length (the last block of a region may be shorter)
  };
  // Index of the best of the candidates on a sample of [begin, end), or -1 for none.
  int pick(const uint8_t* data, size_t begin, size_t end, const Candidate* c, int count);
  // Splits [begin, end) into blocks of the candidate and transforms them; data lies at base
  // in the entry.
  // keep: the bytes go to originals_ first (not for trial samples).
  void apply(uint8_t* data, size_t begin, size_t end, const Candidate& c,
             GrowArray<FilterBlock>& blocks, uint32_t base, bool keep = true);
  void transform(uint8_t* data, const FilterBlock& b, uint32_t base, bool keep);
  uint64_t trial_size(const uint8_t* data, size_t size);

  LzEncoder trial_;  // its memory is taken on first use
  bool trial_ready_ = false;
  ByteArray scratch_;
  uint32_t base_ = 0;  // the offset given to choose
  ByteArray* originals_ = nullptr;
};

// Transforms one planned block of data in place; data holds the entry from data_offset on.
void apply_filter_block(uint8_t* data, const FilterBlock& b, ByteArray& scratch,
                        uint32_t data_offset = 0);

}  // namespace kiv
