// Unpacking the data of a packed sub-block with a decoder and window of its own.
#pragma once
#include <cstdint>

#include "unpack/data_pipe.h"

namespace kiv {

// The pipe is prepared for the sub-block; at most size bytes reach its output. False when the
// data asked for more work or memory than any sound archive does (LzDecoder::Output::over_limit).
bool decode_packed_subblock(DataPipe& pipe, uint32_t size, int unpack_version);

}  // namespace kiv
