// The stored-copy loop over the pipe, in chunks of one buffer.
#include "unpack/stored_copy.h"

#include "platform/error_state.h"
#include "platform/memory.h"

namespace kiv {

namespace {

constexpr uint32_t kStoredChunk = 65536;

}  // namespace

void copy_stored_data(DataPipe& pipe, uint64_t size) {
  uint8_t* buffer = static_cast<uint8_t*>(mem_alloc(kStoredChunk));
  if (!buffer) memory_error();
  uint64_t remaining = size;
  for (;;) {
    int32_t n = pipe.read_packed(buffer, kStoredChunk);
    if (n <= 0) break;
    uint32_t take = static_cast<uint64_t>(n) < remaining ? static_cast<uint32_t>(n) : static_cast<uint32_t>(remaining);
    if (take) pipe.write_unpacked(buffer, take);
    remaining -= take;
  }
  mem_free(buffer);
}

}  // namespace kiv
