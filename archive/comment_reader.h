// The archive comment: found as the "CMT" sub-block in front of the first file, read through
// the sub-block data reader, and turned into narrow text (from UTF-16 when it is stored so).
#pragma once
#include <cstddef>

#include "archive/archive_reader.h"
#include "platform/containers.h"

namespace kiv {

// True when a non-empty comment was read into buffer (narrow text, no terminator counted).
bool read_comment(ArchiveReader& archive, ByteArray& buffer);

// The comment sub-block just read: the length of its narrow text, 0 on failure.
size_t read_comment_subblock(ArchiveReader& archive, ByteArray& buffer);

}  // namespace kiv
