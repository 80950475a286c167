// The packed side of a DataPipe for the fuzz targets: one byte buffer, read in order, no
// volumes. (The unit tests' MemorySource does more, but brings GoogleTest with it.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unpack/data_pipe.h"

namespace kiv {

class BufferSource : public PipeSource {
 public:
  BufferSource(const uint8_t* d, size_t n) : data_(d), size_(n) {}
  bool source_open() override { return true; }
  int read_source(void* buffer, int count) override {
    size_t n = size_ - pos_;
    if (static_cast<size_t>(count) < n) n = static_cast<size_t>(count);
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  bool current_split_after() override { return false; }
  int64_t current_block_pos() override { return 0; }
  bool switch_to_next_volume(DataPipe&, char) override { return false; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace kiv
