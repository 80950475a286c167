// Sub-block data through the reader's own pipe. A packed sub-block gets a decoder and window
// of its own, so that the decoder of an extraction run keeps its solid state.
#include "archive/subblock_data.h"

#include "archive/packed_subblock.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "unpack/stored_copy.h"

namespace kiv {

namespace {

// What packed data can unfold to: far above what LZ (a one-bit code for a long repeat) or
// PPM reach on real data, far below what would let a few bytes of archive claim gigabytes.
constexpr uint64_t kMaxExpansion = 16384;
// The most data a sub-block read into memory may hold, by kind. A security descriptor is
// stored by NTFS in at most 64 KB. A comment holds the installer's script and texts, which
// run to tens of kilobytes; 16 MB leaves room for any text a person writes.
constexpr uint64_t kMaxSecurityData = 64u << 10;
constexpr uint64_t kMaxCommentData = 16u << 20;

// The size a sub-block claims for its data in memory fits its kind and what the archive
// holds: its packed bytes lie in the file, and they can unfold to the claimed size. (A
// sub-block that goes on in further volumes is measured by its kind alone.)
bool plausible_size(ArchiveReader& archive, const FileHeader& h) {
  const uint64_t size = h.unpacked_size_low, packed = h.packed_size_low;
  if (size > (compare_exact(h.name, "ACL") == 0 ? kMaxSecurityData : kMaxCommentData)) return false;
  if (h.flags & kFileSplitAfter) return true;
  int64_t here = archive.tell();
  int64_t length = archive.file_length();
  if (here < 0 || length < here || packed > static_cast<uint64_t>(length - here)) return false;
  return h.method == '0' ? size <= packed : size <= packed * kMaxExpansion;
}

}  // namespace

bool read_subblock_data(ArchiveReader& archive, ByteArray* buffer, DiskFile* file) {
  FileHeader& h = archive.subblock_header;
  if (archive.last_header_crc != h.header_crc) {
    error_log(archive.name, message_text(kMsgSubblockHeaderCrc));
    set_code(kExitCorrupt);
    return false;
  }
  if (h.method < '0' || h.method > '5' || h.unpack_version > kMaxEncryptVersion) {
    error_log(archive.name, message_text(kMsgSubblockMethod));
    return false;
  }
  if (h.packed_size_low == 0 && !(h.flags & kFileSplitAfter)) return true;

  // Without a password an encrypted sub-block is passed over before anything is set up.
  if ((h.flags & kFileEncrypted) && archive.options->password[0] == 0) return false;
  DataPipe& pipe = archive.pipe;
  pipe.reset();
  const uint32_t size = h.unpacked_size_low;
  if (buffer && !plausible_size(archive, h)) {
    // Reported as the damaged header it is, before any memory is taken for it.
    if (compare_exact(h.name, "CMT") == 0)
      error_log(archive.name, message_text(kMsgCommentHeaderCorrupt));
    else
      error_log(archive.name, message_text(kMsgSubblockHeaderCrc));
    set_code(kExitCorrupt);
    return false;
  }
  if (buffer) {
    // The buffer grows as the data arrives, up to the size claimed.
    buffer->clear();
    pipe.set_buffer_output(buffer, size);
  }
  if (h.flags & kFileEncrypted) {
    pipe.set_decryption(h.unpack_version, archive.options->password,
                        h.unpack_version >= kNewKeySchemeVersion,
                        (h.flags & kFileSalt) ? h.salt : nullptr);
  }
  pipe.packed_left = h.packed_size_low;
  pipe.show_progress = false;
  pipe.set_endpoints(&archive, file);
  pipe.continue_next_volume = (h.flags & kFileSplitAfter) != 0;
  pipe.split_header = (h.flags & kFileSplitAfter) ? 1 : 0;

  bool within_bounds = true;
  if (h.method == '0')
    copy_stored_data(pipe, size);
  else
    within_bounds = decode_packed_subblock(pipe, size, h.unpack_version);

  if (!within_bounds || ~pipe.unpacked_crc != h.data_crc) {
    error_log(archive.name, message_text(kMsgSubblockDataCrc), h.name);
    set_code(kExitCorrupt);
    if (buffer) buffer->clear();
    return false;
  }
  return true;
}

}  // namespace kiv
