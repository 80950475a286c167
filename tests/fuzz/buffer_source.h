// The packed side of a DataPipe for the fuzz targets: one byte buffer, read in order, no
// volumes. (The unit tests' MemorySource does more, but brings GoogleTest with it.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "unpack/data_pipe.h"
#include "unpack/filter_pipeline.h"
#include "unpack/lz_decoder.h"
#include "unpack/ppm_allocator.h"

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

// The work a decoder did stays within the bounds of the README's "Limits", whatever the input:
// a finding here is an archive that buys more than it should. (The counters add up over the
// decoder's life, so a static decoder is checked against its whole history.)
inline void check_decoder_work(const LzDecoder& dec) {
  const DecoderWork& w = dec.work;
  // Straight-line commands of one run past the allowance, and the definition or use that
  // crosses the memory bound before it is refused (at most 43,690 commands and their data).
  constexpr uint64_t kRunSlack = 65536;
  constexpr uint64_t kRecordSlack = 4u << 20;
  if (w.vm_commands > static_cast<uint64_t>(FilterVm::kBudget) +
                          static_cast<uint64_t>(FilterPipeline::kVmCommandsPerByte) * w.filtered_bytes +
                          kRunSlack ||
      w.definitions_peak > FilterPipeline::kMaxDefinitions ||
      w.queued_peak > FilterPipeline::kMaxQueued ||
      w.filter_bytes_peak > FilterPipeline::kMaxFilterBytes + kRecordSlack ||
      w.heap_allocations > PpmAllocator::kReturningAllocations + PpmAllocator::kMaxMegabytes)
    __builtin_trap();
}

// Decodes one entry of n packed bytes into out, which gets dest_size bytes of room; returns
// the bytes handed to the pipe (the caller decides how many it may be).
inline uint64_t decode_into_memory(LzDecoder& dec, DataPipe& pipe, const uint8_t* packed, size_t n,
                                   int64_t dest_size, bool solid, std::vector<uint8_t>& out) {
  BufferSource src(packed, n);
  pipe.start_entry();
  pipe.packed_left = static_cast<int64_t>(n);
  pipe.set_endpoints(&src, nullptr);
  pipe.show_progress = false;
  out.assign(static_cast<size_t>(dest_size), 0);
  pipe.set_memory_output(out.data(), static_cast<uint32_t>(out.size()));
  dec.output.dest_size = dest_size;
  dec.decode_entry(29, solid);
  pipe.source = nullptr;
  check_decoder_work(dec);
  return pipe.unpacked_written;
}

}  // namespace kiv
