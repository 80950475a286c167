// Turning a file into an open archive: the signature at the start or inside the first half
// megabyte of a module file, the main header and its CRC, the archive flags, and a pre-scan
// of the sub-blocks in front of the first file for an archive comment.
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/position_saver.h"
#include "archive/signature.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "platform/messages.h"

namespace kiv {

namespace {

// The first match of the whole signature that lies completely inside the bytes read.
int64_t find_signature(const uint8_t* data, size_t size) {
  if (size < kSignatureSize) return -1;
  const uint8_t* p = data;
  const uint8_t* last = data + size - kSignatureSize;
  while (p <= last) {
    p = static_cast<const uint8_t*>(std::memchr(p, 'K', static_cast<size_t>(last - p) + 1));
    if (!p) return -1;
    if (is_signature(p)) return p - data;
    p++;
  }
  return -1;
}

}  // namespace

bool ArchiveReader::identify(bool tolerant) {
  headers_encrypted = false;
  main_header = MainHeader();
  known_length_ = 0;
  next_block_pos = 0;
  if (read(signature, static_cast<int>(kSignatureSize)) < static_cast<int>(kSignatureSize)) return false;
  sfx_offset = 0;
  if (!is_signature(signature)) {
    uint8_t* buffer = static_cast<uint8_t*>(mem_alloc(kSignatureSearchBuffer));
    if (!buffer) memory_error();
    int64_t start = tell();
    int got = read(buffer, static_cast<int>(kSignatureSearchRead));
    int64_t found = find_signature(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    mem_free(buffer);
    if (found < 0) return false;
    sfx_offset = start + found;
    seek(sfx_offset, kSeekBegin);
    if (read(signature, static_cast<int>(kSignatureSize)) < static_cast<int>(kSignatureSize))
      return false;
  }

  // Without a readable first block there is no main header to take the flags from.
  if (read_header() == 0) return false;
  seek_next_block();
  if (last_header_crc != main_header.header_crc) {
    error_log(name, message_text(kMsgArchiveHeaderCorrupt));
    if (!tolerant) return false;
  }
  is_volume = (main_header.flags & kMainVolume) != 0;
  is_solid = (main_header.flags & kMainSolid) != 0;
  has_comment = (main_header.flags & kMainOldComment) != 0;
  headers_encrypted = (main_header.flags & kMainEncryptedHeaders) != 0;
  if (main_header.encrypt_version > kMaxEncryptVersion) {
    set_code(kExitWarning);
    return false;
  }

  // A "CMT" sub-block in front of the first file block is the archive comment.
  {
    PositionSaver keep(*this);
    uint64_t saved_block = block_pos, saved_next = next_block_pos;
    while (read_header() > 0 && current_type == kBlockSub) {
      if (std::strcmp(subblock_header.name, "CMT") == 0) has_comment = true;
      seek_next_block();
    }
    block_pos = saved_block;
    next_block_pos = saved_next;
  }
  return true;
}

bool ArchiveReader::open_archive(const char* archive_name, const char16_t* wide) {
  if (!open_or_report(archive_name, wide)) return false;
  if (!identify(false)) {
    error_log(name, message_text(kMsgUnknownFormat));
    close();
    return false;
  }
  return true;
}

bool ArchiveReader::identify_or_fail(bool tolerant) {
  if (identify(tolerant)) return true;
  error_log(name, message_text(kMsgUnknownFormat));
  fatal_exit(kExitFatal);
}

}  // namespace kiv
