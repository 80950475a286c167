// Filter records as the packer writes them after main symbol 257: the flag byte, the body
// length and the body (filter number, block start, block length, registers, and the program
// the first time a type is used). Definitions carry over between solid entries the way the
// decoder keeps them.
#pragma once
#include <cstdint>

#include "pack/filter_programs.h"
#include "platform/containers.h"

namespace kiv {

// One filtered block of an entry.
struct FilterBlock {
  uint32_t start;  // offset in the entry
  uint32_t length;
  FilterType type;
  uint32_t r0 = 0;  // channels (byte_delta, audio_predict); row length + 3 (rgb_predict)
  uint32_t r1 = 0;  // first triple (rgb_predict)
};

class FilterRecordWriter {
 public:
  // A non-solid entry: the decoder starts without definitions.
  void reset();
  // Appends the record for block b, whose start lies ahead bytes after the decoder's
  // current output position. False for a type without a program.
  bool write(const FilterBlock& b, uint32_t ahead, ByteArray& out);
  // The decoder holds a definition of the type (for records of a solid entry).
  bool defined(FilterType type) const {
    for (int i = 0; i < def_count_; i++)
      if (defs_[i] == type) return true;
    return false;
  }

 private:
  static constexpr int kMaxDefs = 8;
  FilterType defs_[kMaxDefs] = {};
  uint32_t old_length_[kMaxDefs] = {};
  int def_count_ = 0;
  int last_ = 0;
};

}  // namespace kiv
