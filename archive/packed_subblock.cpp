// Packed sub-block data. The method-29 decoder is not part of the build yet, so packed data
// produces nothing and the caller's CRC check rejects it, as for a method it cannot unpack.
#include "archive/packed_subblock.h"

namespace kiv {

void decode_packed_subblock(DataPipe& /*pipe*/, uint32_t /*size*/, int /*unpack_version*/) {}

}  // namespace kiv
