// Reading one block header at the current file position into the reader's records: the
// common fields, the fields of each block type, names, sizes and times, the header CRC rules,
// encrypted headers, and the walks over blocks built on it.
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/header_buffer.h"
#include "archive/name_decoding.h"
#include "crypt/crc32.h"
#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/messages.h"
#include "archive/position_saver.h"

namespace kiv {

namespace {

// The largest signed 64-bit value; a next-block position above it could not be given to the signed
// seek.
constexpr uint64_t kMaxPosition = 0x7FFFFFFFFFFFFFFFull;

// CRC-32 over the header after its own 2-byte CRC field, complemented, with only the low 16 bits
// kept. A header of 2 bytes or fewer gives 0.
uint16_t header_crc16(const uint8_t* bytes, size_t size) {
  if (size <= 2) return 0;
  return static_cast<uint16_t>(~crc32_update(0xFFFFFFFFu, bytes + 2, size - 2) & 0xFFFF);
}

// The 16-bit field holds four 4-bit modes, the highest nibble for mtime, then ctime, atime and
// arctime. mtime keeps the DOS time already set from the fixed fields; the other times read a DOS
// time of their own. The k fraction bytes fill the top of 24 bits with the first byte lowest: for
// k=2 they land at bits 8 and 16.
void read_extended_time(HeaderBuffer& hb, FileHeader& h) {
  uint32_t groups = hb.get16();
  FileTime* times[4] = {&h.mtime, &h.ctime, &h.atime, &h.arctime};
  for (int g = 0; g < 4; g++) {
    uint32_t mode = (groups >> ((3 - g) * 4)) & 0xF;
    if (!(mode & kExtTimePresent)) continue;
    FileTime& t = *times[g];
    if (g != 0) t.from_dos(hb.get32());
    if (mode & kExtTimeOneSecond) t.second++;
    uint32_t k = mode & kExtTimeFractionMask;
    uint32_t fraction = 0;
    for (uint32_t j = 0; j < k; j++) fraction |= static_cast<uint32_t>(hb.get8()) << (8 * (3 - k + j));
    t.fraction = static_cast<int32_t>(fraction);
  }
}

// Directory flags for old entries, attributes of foreign systems, and one separator.
void normalise_entry(FileHeader& h) {
  // Entries made for unpack versions below 20 mark directories only by attribute, so the directory
  // flag is set from it.
  if (h.unpack_version < 20 && (h.attributes & kAttrDirectory)) h.flags |= kFileDirectoryMask;
  // Attributes from host systems numbered 6 or above are replaced with a plain directory or
  // archive attribute.
  if (h.host_os >= 6) h.attributes = h.is_directory() ? kAttrDirectory : kAttrArchive;
  // Steps by character, so a multibyte character's trail byte equal to '/' is not replaced.
  for (char* p = h.name; *p; p = char_next(p))
    if (*p == '/') *p = '\\';
  for (char16_t* p = h.wide_name; *p; p++)
    if (*p == u'/') *p = u'\\';
}

// When the narrow text fills the whole field (no zero byte), the field is UTF-8. It is decoded,
// then converted back into the narrow name. Otherwise the compact form follows the zero byte.
void decode_unicode_name(FileHeader& h, const uint8_t* work, size_t copied) {
  size_t length = strnlen(reinterpret_cast<const char*>(work), copied);
  if (length == h.name_size) {
    decode_utf8_name(work, length, h.wide_name, kPathSize - 2);
    wide_to_ansi(h.wide_name, h.name, kPathSize);
    ansi_to_oem(h.name, h.name);
  } else {
    // The encoded bytes that really lie inside the field; the reference is the work area.
    size_t available = copied > length ? copied - length - 1 : 0;
    decode_compact_name(work, kNameWorkSize, work + length + 1, available, h.wide_name, kPathSize);
  }
  // A decoding that produced nothing clears the flag, so only the narrow name is used.
  if (h.wide_name[0] == 0) h.flags &= static_cast<uint16_t>(~kFileUnicodeName);
}

}  // namespace

// Shared by file and sub-block headers; the getters follow the on-disk field order. Returns false
// once any getter ran past the header bytes.
bool ArchiveReader::read_entry_fields(HeaderBuffer& hb, FileHeader& h, bool is_file) {
  h.header_crc = base_header.header_crc;
  h.block_type = base_header.block_type;
  h.flags = base_header.flags;
  h.header_size = base_header.header_size;
  h.packed_size_low = hb.get32();
  h.unpacked_size_low = hb.get32();
  h.host_os = hb.get8();
  h.data_crc = hb.get32();
  h.dos_mtime = hb.get32();
  h.unpack_version = hb.get8();
  h.method = hb.get8();
  h.name_size = hb.get16();
  h.attributes = hb.get32();
  if (h.flags & kFileLargeSizes) {
    h.packed_size_high = hb.get32();
    h.unpacked_size_high = hb.get32();
  } else {
    h.packed_size_high = h.unpacked_size_high = 0;
    // The unknown-size marker becomes the 64-bit size 0x7FFFFFFF00000000.
    if (h.unpacked_size_low == kUnknownSizeLow) {
      h.unpacked_size_low = 0;
      h.unpacked_size_high = 0x7FFFFFFF;
    }
  }
  h.packed_size = (static_cast<uint64_t>(h.packed_size_high) << 32) | h.packed_size_low;
  h.unpacked_size = (static_cast<uint64_t>(h.unpacked_size_high) << 32) | h.unpacked_size_low;

  // The whole field is passed over; at most 4095 bytes of it are kept.
  uint8_t work[kNameWorkSize] = {};
  size_t copied = h.name_size < kNameWorkSize - 1 ? h.name_size : kNameWorkSize - 1;
  if (!hb.get_bytes(work, copied) || !hb.skip(h.name_size - copied)) return false;
  size_t narrow = strnlen(reinterpret_cast<const char*>(work), kPathSize - 1);
  std::memcpy(h.name, work, narrow);
  h.name[narrow] = 0;
  h.wide_name[0] = 0;

  if (!is_file) {
    // Bytes left in a sub-block header after the name, the fixed fields and any salt. They are
    // kept only when that many remain in the buffer; otherwise the header is rejected.
    int64_t extra = static_cast<int64_t>(h.header_size) - h.name_size - kFileHeaderFixedSize -
                    ((h.flags & kFileSalt) ? kSaltSize : 0);
    h.extra_data.resize(0);
    if (extra > 0) {
      if (static_cast<size_t>(extra) > hb.remaining()) return false;
      h.extra_data.resize(static_cast<size_t>(extra));
      hb.get_bytes(h.extra_data.data(), static_cast<size_t>(extra));
    }
  } else {
    // The narrow name is cut when it reached its limit and non-zero field bytes follow.
    h.name_cut = narrow == kPathSize - 1 && copied > narrow && work[narrow] != 0;
    if (h.flags & kFileUnicodeName) decode_unicode_name(h, work, copied);
    // Checked again because decode_unicode_name may have cleared the flag.
    if (h.flags & kFileUnicodeName) {
      size_t units = 0;
      while (h.wide_name[units]) units++;
      // The decoders stop at kPathSize-2 (UTF-8) or kPathSize-1 (compact) units, so reaching
      // kPathSize-2 counts as cut.
      h.name_cut = units >= kPathSize - 2;
    }
    normalise_entry(h);
  }
  if (h.flags & kFileSalt) hb.get_bytes(h.salt, kSaltSize);
  // The header records are reused for each block, so every time is reset here to keep the previous
  // entry's values from remaining.
  h.mtime.from_dos(h.dos_mtime);
  h.mtime.fraction = 0;
  h.ctime = FileTime();
  h.atime = FileTime();
  h.arctime = FileTime();
  if (h.flags & kFileExtTime) read_extended_time(hb, h);
  return !hb.overrun();
}

// Returns 0 so callers see no header, while the file stays open.
int ArchiveReader::reject_corrupt_header() {
  error_log(name, message_text(kMsgFileHeaderCorrupt), "???");
  broken_header = true;
  set_code(kExitCorrupt);
  return 0;
}

// Closing the archive also keeps any PositionSaver from seeking back into it.
int ArchiveReader::reject_encrypted_header() {
  error_log(name, message_text(kMsgEncryptedCrcFailed), name);
  close();
  broken_header = true;
  set_code(kExitCorrupt);
  return 0;
}

// Returns the header bytes read, or 0 at the end or on failure. It sets next_block_pos, which
// seek_next_block moves to.
int ArchiveReader::read_header() {
  uint64_t expected_pos = next_block_pos;
  int64_t here = tell();
  block_pos = here < 0 ? 0 : static_cast<uint64_t>(here);

  AesDecryptor* decryptor = nullptr;
  // Blocks that start before sfx_offset + 20 are read in clear even in an archive with encrypted
  // headers.
  bool encrypted = headers_encrypted && static_cast<int64_t>(block_pos) >= sfx_offset + 20;
  if (encrypted) {
    // Each encrypted header starts with its salt, from which the key is prepared. A failure to
    // prepare it ends the run.
    if (read(header_salt, kSaltSize) < kSaltSize) return 0;
    if (!prepare_header_key()) {
      close();
      fatal_exit(kExitUserBreak);
    }
    decryptor = &header_decryptor;
  }

  HeaderBuffer hb(*this, decryptor);
  size_t got = hb.read(kBaseHeaderSize);
  if (got < static_cast<size_t>(kBaseHeaderSize)) {
    // A header cut short inside its first 7 bytes is a truncated archive like a missing one.
    uint64_t length = static_cast<uint64_t>(file_length());
    // A read that finds nothing at the end of the file returns 0 silently. A partial header, or a
    // position past the end, is reported.
    if (got > 0 || block_pos > length || expected_pos > length) {
      error_log(name, message_text(kMsgUnexpectedEnd));
      set_code(kExitWarning);
    }
    return 0;
  }
  base_header.header_crc = hb.get16();
  base_header.block_type = hb.get8();
  base_header.flags = hb.get16();
  base_header.header_size = hb.get16();
  const int type = base_header.block_type;
  const uint16_t flags = base_header.flags;
  const uint16_t size = base_header.header_size;
  if (size < kBaseHeaderSize) return reject_corrupt_header();
  // Fields that run past the bytes of a header: damaged, or decrypted with a wrong key.
  auto reject = [&]() { return encrypted ? reject_encrypted_header() : reject_corrupt_header(); };

  // For old-style comments only kOldCommentReadSize bytes are read, so the rest of such a header
  // stays out of the buffer and out of its CRC.
  bool short_read = type == kBlockOldComment || (type == kBlockMain && (flags & kMainOldComment));
  hb.read(short_read ? kOldCommentReadSize - kBaseHeaderSize : size - kBaseHeaderSize);

  // Starts at the header size; the file and sub-block cases add their packed data, other types a
  // declared data size.
  uint64_t next = block_pos + size;
  bool crc_checked_here = false;
  switch (type) {
    case kBlockMain: {
      MainHeader m;
      m.header_crc = base_header.header_crc;
      m.flags = flags;
      m.header_size = size;
      m.reserved1 = hb.get16();
      m.reserved2 = hb.get32();
      // With an old-style comment only 13 bytes were read: no version byte is taken.
      if ((flags & kMainEncryptVersion) && !(flags & kMainOldComment)) m.encrypt_version = hb.get8();
      if (hb.overrun()) return reject();
      main_header = m;
      break;
    }
    case kBlockFile:
    case kBlockSub: {
      bool is_file = type == kBlockFile;
      FileHeader& h = is_file ? file_header : subblock_header;
      if (!read_entry_fields(hb, h, is_file)) return reject();
      // Checked before adding, so the sum cannot pass kMaxPosition or wrap.
      if (h.packed_size > kMaxPosition - next) return reject();
      next += h.packed_size;
      // With kFileCrcParsedOnly the CRC covers only the bytes parsed so far, not every byte read.
      size_t covered = (flags & kFileCrcParsedOnly) ? hb.read_pos : hb.bytes_in;
      last_header_crc = header_crc16(hb.bytes(), covered);
      crc_checked_here = true;
      // A mismatch is only a warning and the entry is still returned; read_subblock_data compares
      // last_header_crc again before using any sub-block data.
      if (last_header_crc != h.header_crc) {
        if (!is_file) append_bounded(h.name, "- ???", kPathSize);
        broken_header = true;
        set_code(kExitWarning);
        char shown[kPathSize];
        oem_to_ansi(h.name, shown);
        error_log(name, message_text(kMsgFileHeaderCorrupt), shown);
      }
      break;
    }
    case kBlockEnd: {
      EndHeader e;
      e.header_crc = base_header.header_crc;
      e.flags = flags;
      e.header_size = size;
      if (flags & kEndDataCrc) e.archive_data_crc = hb.get32();
      if (flags & kEndVolumeNumber) e.volume_number = hb.get16();
      if (hb.overrun()) return reject();
      end_header = e;
      break;
    }
    case kBlockOldComment:
      break;
    default:
      // Blocks of unknown type are passed over, together with the 32-bit data size they declare.
      if (flags & kBlockHasDataSize) {
        uint32_t data_size = hb.get32();
        if (hb.overrun()) return reject();
        next += data_size;
      }
      break;
  }

  // Every other type is checked over all the bytes read.
  if (!crc_checked_here) last_header_crc = header_crc16(hb.bytes(), hb.bytes_in);
  current_type = type;

  if (encrypted) {
    // The salt and the padding to a 16-byte boundary precede the next block. For example, a header
    // size of 45 adds 3 bytes of padding.
    next += kSaltSize + ((16 - (size & 15)) & 15);
    if (base_header.header_crc != last_header_crc) {
      bool zero_tail = false;
      // An end block flagged with a zero tail is accepted despite a CRC mismatch when the 7 bytes
      // just before the current position are all zero. The position is restored afterwards.
      if (type == kBlockEnd && (flags & kEndZeroTail)) {
        PositionSaver keep(*this);
        uint8_t tail[7];
        if (seek(-7, kSeekCurrent) && read(tail, 7) == 7) {
          zero_tail = true;
          for (uint8_t b : tail) zero_tail = zero_tail && b == 0;
        }
      }
      if (!zero_tail) return reject_encrypted_header();
    }
  }

  // The next block must lie strictly ahead, which keeps the block walks from reading the same
  // block forever.
  if (next <= block_pos || next > kMaxPosition) return reject_corrupt_header();
  next_block_pos = next;
  return static_cast<int>(hb.bytes_in);
}

// A damaged size can put the next block far past the end of the file, where a system may
// refuse the seek (a fatal error). The end of the file serves as well: the next read finds
// nothing there and reports the unexpected end.
void ArchiveReader::seek_next_block() {
  // The file length is queried again only when the target passes the length last known.
  int64_t target = static_cast<int64_t>(next_block_pos);
  if (target > known_length_) {
    known_length_ = file_length();
    if (target > known_length_) target = known_length_;
  }
  seek(target, kSeekBegin);
}

// Stops at the wanted type, at the end block, or at a failed header (0). The user break is polled
// every 128 blocks.
int ArchiveReader::find_block(int type) {
  for (unsigned passed = 0;;) {
    int size = read_header();
    if (size == 0) return 0;
    if (current_type == type) return size;
    if (current_type == kBlockEnd) return 0;
    seek_next_block();
    if (++passed % 128 == 0) poll_user_break();
  }
}

int ArchiveReader::find_sub_block(const char* sub_name) {
  for (unsigned passed = 0;;) {
    int size = read_header();
    if (size == 0) return 0;
    // The name must match exactly, terminator included.
    if (current_type == kBlockSub && std::strcmp(subblock_header.name, sub_name) == 0) return size;
    if (current_type == kBlockEnd) return 0;
    seek_next_block();
    if (++passed % 128 == 0) poll_user_break();
  }
}

}  // namespace kiv
