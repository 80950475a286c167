// The data of the new-style sub-block just read (comment, security data, stream): header and
// method checks, decryption, stored copy or unpacking with a decoder of its own, into memory
// or into a file, and the data CRC.
#pragma once
#include "archive/archive_reader.h"
#include "platform/containers.h"
#include "platform/disk_file.h"

namespace kiv {

// Exactly one of buffer and file is given. On success a buffer holds the bytes that arrived.
bool read_subblock_data(ArchiveReader& archive, ByteArray* buffer, DiskFile* file);

}  // namespace kiv
