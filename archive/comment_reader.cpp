// Reading the archive comment without moving the reader: its position is put back afterwards.
#include "archive/comment_reader.h"

#include <cstring>

#include "archive/position_saver.h"
#include "archive/subblock_data.h"
#include "platform/encoding.h"

namespace kiv {

namespace {
// Attribute bit of the comment sub-block header; when set, the stored bytes are UTF-16 units and
// not narrow text.
constexpr uint32_t kCommentUtf16 = 0x01;
}

// Expects subblock_header to hold the "CMT" sub-block that find_sub_block has just read. The
// UTF-16 bit is taken before read_subblock_data runs. On failure or an empty comment the result is
// 0.
size_t read_comment_subblock(ArchiveReader& archive, ByteArray& buffer) {
  const bool utf16 = (archive.subblock_header.attributes & kCommentUtf16) != 0;
  if (!read_subblock_data(archive, &buffer, nullptr)) return 0;
  if (!utf16) return buffer.size();

  // An odd trailing byte is dropped. For example, 10 stored bytes give 5 units, and the buffer is
  // resized to 21 bytes: 4 bytes for each converted unit plus a terminator.
  size_t units = buffer.size() / 2;
  WideArray wide(units + 1);
  bytes_to_wide(buffer.data(), wide.data(), units);
  wide[units] = 0;
  buffer.resize(4 * units + 1);
  if (units) wide_to_ansi(wide.data(), reinterpret_cast<char*>(buffer.data()), 4 * units);
  buffer[4 * units] = 0;
  // With no units the conversion is skipped and the buffer is a single byte, so it is terminated
  // here.
  if (!units) buffer[0] = 0;
  // Bounded by the conversion limit, so the terminator is never counted in the length.
  size_t length = strnlen(reinterpret_cast<const char*>(buffer.data()), 4 * units);
  buffer.resize(length);
  return length;
}

bool read_comment(ArchiveReader& archive, ByteArray& buffer) {
  if (!archive.has_comment) return false;
  // Restores the position on every return below, unless the archive was closed meanwhile.
  PositionSaver keep(archive);
  if (archive.main_header.flags & kMainOldComment) {
    // The old-style comment block is positioned at and read, but gives no text.
    archive.seek(archive.sfx_offset + kBaseHeaderSize + kMainHeaderSize, kSeekBegin);
    archive.read_header();
    return false;
  }
  // The search starts just past the main header: a kBaseHeaderSize block at the SFX offset, then
  // header_size bytes of main header.
  archive.seek(archive.sfx_offset + kBaseHeaderSize + archive.main_header.header_size, kSeekBegin);
  if (archive.find_sub_block("CMT") == 0) return false;
  return read_comment_subblock(archive, buffer) > 0;
}

bool read_comment_data(ArchiveReader& archive, ByteArray& buffer, bool* utf16) {
  *utf16 = false;
  // An old-style comment gives no data here, so it is treated like no comment.
  if (!archive.has_comment || (archive.main_header.flags & kMainOldComment)) return false;
  PositionSaver keep(archive);
  archive.seek(archive.sfx_offset + kBaseHeaderSize + archive.main_header.header_size, kSeekBegin);
  if (archive.find_sub_block("CMT") == 0) return false;
  *utf16 = (archive.subblock_header.attributes & kCommentUtf16) != 0;
  return read_subblock_data(archive, &buffer, nullptr) && !buffer.empty();
}

}  // namespace kiv
