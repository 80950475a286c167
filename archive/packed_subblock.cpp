// Packed sub-block data: a decoder with a window of its own for each sub-block, so that the
// decoder of an extraction run keeps its solid state.
#include "archive/packed_subblock.h"

#include "unpack/lz_decoder.h"

namespace kiv {

bool decode_packed_subblock(DataPipe& pipe, uint32_t size, int unpack_version) {
  LzDecoder decoder(pipe);
  decoder.set_window(nullptr);
  decoder.output.dest_size = size;
  decoder.decode_entry(unpack_version, false);
  return !decoder.output.over_limit;
}

}  // namespace kiv
