// The archive comment: found as the "CMT" sub-block in front of the first file, read through
// the sub-block data reader, and turned into narrow text (from UTF-16 when it is stored so).
#pragma once
#include <cstddef>

#include "archive/archive_reader.h"
#include "platform/containers.h"

namespace kiv {

// True when a non-empty comment was read into buffer (narrow text, no terminator counted).
bool read_comment(ArchiveReader& archive, ByteArray& buffer);

// The comment's stored bytes as they are (UTF-16LE when *utf16 is set), for tools that show
// it in an encoding of their own. True when a non-empty comment was read.
bool read_comment_data(ArchiveReader& archive, ByteArray& buffer, bool* utf16);

// The comment sub-block just read: the length of its narrow text, 0 on failure.
size_t read_comment_subblock(ArchiveReader& archive, ByteArray& buffer);

}  // namespace kiv
