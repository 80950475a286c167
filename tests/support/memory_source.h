// Test double for the archive side of the DataPipe: packed parts held in memory, one per
// volume, with the volume switch done the way the archive layer does it.
#pragma once
#include <cstdint>
#include <vector>

#include "unpack/data_pipe.h"

namespace kiv::test {

class MemorySource : public PipeSource {
 public:
  struct Part {
    std::vector<uint8_t> data;
    bool split_after = false;
  };

  MemorySource() = default;
  explicit MemorySource(std::vector<uint8_t> data) { parts.push_back({std::move(data), false}); }

  // Prepares the pipe for the first part as the per-file routine does.
  void prepare(DataPipe& pipe);

  bool source_open() override { return open; }
  int read_source(void* buffer, int count) override;
  bool current_split_after() override { return parts[current].split_after; }
  int64_t current_block_pos() override { return block_pos; }
  bool switch_to_next_volume(DataPipe& pipe, char command) override;

  std::vector<Part> parts;
  size_t current = 0;
  size_t offset = 0;
  bool open = true;
  bool refuse_switch = false;
  int64_t block_pos = 0;
  int switches = 0;
  char last_command = 0;
  std::vector<uint32_t> finished_part_crcs;  // complement of packed_crc at each switch
};

}  // namespace kiv::test
