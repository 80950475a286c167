// Memory-backed pipe source for the unpack tests.
#include "memory_source.h"

#include <cstring>

namespace kiv::test {

// Starts over at part 0, which must exist, and gives the pipe that part's size as both what is
// left and the progress total.
void MemorySource::prepare(DataPipe& pipe) {
  current = 0;
  offset = 0;
  pipe.start_entry();
  pipe.packed_left = static_cast<int64_t>(parts[0].data.size());
  pipe.set_endpoints(this, nullptr);
  pipe.continue_next_volume = parts[0].split_after;
  pipe.volume_failed = false;
  pipe.progress_total = static_cast<int64_t>(parts[0].data.size());
}

// Copies at most count bytes from the current part and returns 0 once it is used up; moving to the
// next part is left to switch_to_next_volume.
int MemorySource::read_source(void* buffer, int count) {
  const std::vector<uint8_t>& d = parts[current].data;
  size_t n = d.size() - offset;
  if (static_cast<size_t>(count) < n) n = static_cast<size_t>(count);
  if (n) std::memcpy(buffer, d.data() + offset, n);
  offset += n;
  return static_cast<int>(n);
}

// The command is recorded even when the switch is refused, and a refusal leaves the pipe and
// position unchanged.
bool MemorySource::switch_to_next_volume(DataPipe& pipe, char command) {
  last_command = command;
  if (refuse_switch || current + 1 >= parts.size()) return false;
  // Taken before packed_crc is reset below, so it covers the part just finished.
  finished_part_crcs.push_back(~pipe.packed_crc);
  current++;
  offset = 0;
  switches++;
  pipe.continue_next_volume = parts[current].split_after;
  pipe.packed_left = static_cast<int64_t>(parts[current].data.size());
  pipe.progress_total = static_cast<int64_t>(parts[current].data.size());
  pipe.packed_read = 0;
  pipe.packed_crc = 0xFFFFFFFFu;
  return true;
}

}  // namespace kiv::test
