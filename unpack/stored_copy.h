// Stored entries and sub-blocks: the packed bytes are the data, copied through the pipe
// (which decrypts them and follows split entries into the next volume).
#pragma once
#include <cstdint>

#include "unpack/data_pipe.h"

namespace kiv {

// Reads until the packed data is used up and writes at most size bytes.
void copy_stored_data(DataPipe& pipe, uint64_t size);

}  // namespace kiv
