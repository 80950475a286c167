// Writing archives block by block. Every header is laid out field by field from the block
// tables; entry headers are written as placeholders and patched once their part of the data
// has passed, which is when the part's size and CRC are known.
#include "pack/archive_writer.h"

#include <cstring>

#include "archive/block_format.h"
#include "archive/signature.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/key_setup.h"
#include "pack/name_encoding.h"
#include "platform/encoding.h"
#include "platform/file_time.h"
#include "platform/memory.h"
#include "platform/system.h"

namespace kiv {

namespace {

// Entry data is read from its stream in pieces of kChunk bytes; kMaxHeader is the limit of the
// 16-bit header size field.
constexpr size_t kChunk = 65536;
constexpr size_t kMaxHeader = 0xFFFF;

// Multi-byte fields go out low byte first; put16 and put32 build on put8.
void put8(ByteArray& b, uint32_t v) { b.push(static_cast<uint8_t>(v)); }
void put16(ByteArray& b, uint32_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
void put32(ByteArray& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
void set16(ByteArray& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Header CRC: low 16 bits of the CRC-32 of the header from offset 2 up to crc_end.
void seal_header(ByteArray& h, size_t crc_end) {
  // The size is stored before the CRC is taken because the CRC range starts at offset 2 and so
  // covers the size at offsets 5 and 6; call this only after the last byte is appended.
  set16(h, 5, static_cast<uint32_t>(h.size()));
  uint32_t crc = crc_end > 2 ? crc32(h.data() + 2, crc_end - 2) : 0;
  set16(h, 0, crc & 0xFFFF);
}

bool has_ext_time(const EntryOptions& o) {
  for (const ExtTimeGroup& g : o.ext_time)
    if (g.present) return true;
  return false;
}

// Lays down the 7-byte base header: CRC at 0-1 and size at 5-6 stay zero until seal_header fills
// them.
void begin_header(ByteArray& h, uint8_t type, uint16_t flags) {
  put16(h, 0);
  put8(h, type);
  put16(h, flags);
  put16(h, 0);
}

}  // namespace

// Everything of an entry header that stays the same in all its parts.
struct ArchiveWriter::Entry {
  uint8_t type = kBlockFile;
  uint16_t flags = 0;
  uint8_t host_os = 2;
  uint32_t dos_mtime = 0;
  uint8_t unpack_version = 20;
  uint8_t method = '0';
  uint32_t attributes = 0;
  bool unknown_size = false;
  uint64_t unpacked_size = 0;
  ByteArray name_field;
  const uint8_t* extra = nullptr;
  size_t extra_size = 0;
  uint8_t salt[8] = {};
  ExtTimeGroup ext_time[4];
  // With kFileCrcParsedOnly these bytes follow the parsed fields and lie outside the header CRC.
  const uint8_t* tail = nullptr;
  size_t tail_size = 0;
  uint32_t empty_crc = 0;  // data_crc of an entry without a data stream
};

ArchiveWriter::ArchiveWriter(VolumeSet& volumes, const ArchiveOptions& options)
    : volumes_(volumes), options_(options) {
  // A given seed makes the salts repeatable; otherwise time, tick count and the object's address
  // are mixed.
  random_state_ = options.random_seed ? options.random_seed
                                      : (current_file_time() ^ (static_cast<uint64_t>(tick_count()) << 32) ^
                                         reinterpret_cast<uintptr_t>(this));
  // An xorshift state of zero would stay zero for ever, so a fixed nonzero state replaces it.
  if (!random_state_) random_state_ = 0x9E3779B97F4A7C15ull;
  encrypt_headers_ = options.header_password && options.header_password[0];
}

ArchiveWriter::~ArchiveWriter() {
  secure_wipe(cached_key_, sizeof cached_key_);
  secure_wipe(cached_iv_, sizeof cached_iv_);
}

uint64_t ArchiveWriter::next_random() {
  // xorshift64*: salts need to differ, not to be secret.
  random_state_ ^= random_state_ >> 12;
  random_state_ ^= random_state_ << 25;
  random_state_ ^= random_state_ >> 27;
  return random_state_ * 0x2545F4914F6CDD1Dull;
}

void ArchiveWriter::random_bytes(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(next_random() >> 56);
}

// Stores the reason in error_ and returns false, so callers can write return fail(...) or ok ||
// fail(...).
bool ArchiveWriter::fail(const char* why) {
  error_ = why;
  return false;
}

size_t ArchiveWriter::on_disk_size(size_t header_size) const {
  // An encrypted header takes its 8-byte salt plus its length rounded up to 16: a 30-byte header
  // needs 8 + 32 = 40 bytes.
  return encrypt_headers_ ? 8 + ((header_size + 15) & ~static_cast<size_t>(15)) : header_size;
}

uint64_t ArchiveWriter::room() const {
  // A volume_size of zero means one unbounded volume.
  if (!options_.volume_size) return UINT64_MAX;
  // end_reserve_ keeps the end block's bytes free: with volume_size 1000, 950 bytes written and a
  // 24-byte reserve, room is 26.
  uint64_t used = sink_->size() + end_reserve_;
  return used >= options_.volume_size ? 0 : options_.volume_size - used;
}

bool ArchiveWriter::encrypt_header(const ByteArray& plain, const uint8_t* salt, ByteArray& out) {
  // The key is derived again only when the salt differs from the cached one, so with one
  // archive-wide salt the derivation runs once.
  if (!key_cached_ || std::memcmp(cached_salt_, salt, 8) != 0) {
    derive_key(options_.header_password, salt,
               options_.write_encrypt_version && options_.encrypt_version >= 36, cached_key_,
               cached_iv_);
    std::memcpy(cached_salt_, salt, 8);
    key_cached_ = true;
  }
  AesEncryptor aes;
  // The cipher restarts from the cached IV for every header, so each header is encrypted on its
  // own.
  aes.aes_init(cached_key_, cached_iv_);
  out.resize(0);
  out.append(salt, 8);
  // Zero bytes fill the last block: 30 plain bytes become 32 encrypted ones after the 8-byte salt.
  size_t padded = (plain.size() + 15) & ~static_cast<size_t>(15);
  out.add(padded);
  std::memset(out.data() + 8, 0, padded);
  std::memcpy(out.data() + 8, plain.data(), plain.size());
  aes.aes_encrypt_cbc(out.data() + 8, static_cast<int32_t>(padded));
  secure_wipe(&aes, sizeof aes);
  return true;
}

// An encrypted header goes out with its salt in front and padded to whole blocks; each header
// gets the archive's salt, or a fresh one when the options ask for it.
const ByteArray& ArchiveWriter::sealed_header(const ByteArray& plain, ByteArray& sealed) {
  if (!encrypt_headers_) return plain;
  uint8_t salt[8];
  if (options_.fresh_header_salts)
    random_bytes(salt, 8);
  else
    std::memcpy(salt, header_salt_, 8);
  encrypt_header(plain, salt, sealed);
  return sealed;
}

bool ArchiveWriter::write_header(const ByteArray& plain) {
  ByteArray sealed;
  const ByteArray& out = sealed_header(plain, sealed);
  return sink_->write(out.data(), out.size());
}

// The sealed header must be exactly as long as the placeholder it overwrites; write_entry checks
// that before calling.
bool ArchiveWriter::patch_header(uint64_t at, const ByteArray& plain) {
  ByteArray sealed;
  const ByteArray& out = sealed_header(plain, sealed);
  return sink_->write_at(at, out.data(), out.size());
}

void ArchiveWriter::build_main_header(bool first, ByteArray& h) const {
  uint16_t flags = 0;
  // Every volume of a sized set carries the volume flag; new naming is marked only for sized sets
  // without old-style names.
  if (options_.volume_size || options_.mark_volume) flags |= kMainVolume;
  if (options_.solid) flags |= kMainSolid;
  if (options_.volume_size && !options_.old_style_names) flags |= kMainNewNaming;
  if (encrypt_headers_) flags |= kMainEncryptedHeaders;
  // Only the first volume carries the old-style comment, and a main header with the comment has no
  // encryption version byte.
  bool comment = first && options_.old_comment;
  if (comment) flags |= kMainOldComment;
  else if (options_.write_encrypt_version) flags |= kMainEncryptVersion;
  begin_header(h, kBlockMain, flags);
  put16(h, options_.main_reserved1);
  put32(h, options_.main_reserved2);
  if (flags & kMainEncryptVersion) put8(h, options_.encrypt_version);
  if (!comment) {
    seal_header(h, h.size());
    return;
  }
  // The old-style comment block lies inside the main header, whose CRC covers the first 13
  // bytes only (with the header size of the whole).
  ByteArray c;
  begin_header(c, kBlockOldComment, 0);
  // The comment block records the text's length and the low 16 bits of its CRC, then the text
  // itself.
  put16(c, static_cast<uint32_t>(options_.old_comment_size));
  put8(c, 15);
  put8(c, '0');
  put16(c, crc32(options_.old_comment, options_.old_comment_size) & 0xFFFF);
  c.append(options_.old_comment, options_.old_comment_size);
  seal_header(c, c.size());
  const size_t main_size = h.size();
  h.append(c.data(), c.size());
  // The size field counts main header and comment together, while the CRC stops at main_size.
  seal_header(h, main_size);
}

void ArchiveWriter::build_end_header(bool last, ByteArray& h) const {
  uint16_t flags = 0;
  if (!last) flags |= kEndNextVolume;
  if (options_.end_data_crc) flags |= kEndDataCrc;
  if (options_.end_volume_number) flags |= kEndVolumeNumber;
  begin_header(h, kBlockEnd, flags);
  if (flags & kEndDataCrc) put32(h, options_.end_data_crc_value);
  if (flags & kEndVolumeNumber) put16(h, volume_index_);
  seal_header(h, h.size());
}

bool ArchiveWriter::begin_volume() {
  // Each volume begins with the signature and a main header, written plain even when the other
  // headers are encrypted.
  sink_ = volumes_.begin_volume(volume_index_);
  if (!sink_) return fail("cannot create the volume");
  ByteArray main;
  build_main_header(volume_index_ == 0, main);
  // start() already refuses a comment this long, so this guards the same limit once more.
  if (main.size() > kMaxHeader) return fail("the old-style comment is too long");
  uint8_t signature[kSignatureSize];
  make_signature(signature);
  if (!sink_->write(signature, sizeof signature) || !sink_->write(main.data(), main.size()))
    return fail("write failed");
  return true;
}

bool ArchiveWriter::end_volume(bool last) {
  // The last volume gets an end block only when the options ask for one; every earlier volume
  // always gets one to announce the next.
  if (!last || options_.end_block) {
    ByteArray end;
    build_end_header(last, end);
    if (!write_header(end)) return fail("write failed");
  }
  // The index advances even when closing fails, and a null sink_ makes later writes report the
  // archive as finished.
  bool ok = volumes_.end_volume(volume_index_);
  sink_ = nullptr;
  volume_index_++;
  return ok || fail("cannot close the volume");
}

bool ArchiveWriter::start() {
  // started_ is set before the checks, so a failed start is not retried and later writes find no
  // sink.
  if (started_) return true;
  if (finished_) return fail("the archive is finished");
  started_ = true;
  // 26 is the 13-byte main header plus the 13-byte comment header, so both headers and the comment
  // stay within 65535 bytes.
  if (options_.old_comment && options_.old_comment_size > kMaxHeader - 26)
    return fail("the old-style comment is too long");
  // One archive-wide salt, used by every encrypted header unless fresh salts are asked for.
  random_bytes(header_salt_, 8);
  ByteArray end;
  // An end header with the same optional fields is built only to be measured; flags change no
  // length, so every volume reserves the same room, e.g. 7 + 4 + 2 = 13 bytes plain, 8 + 16 = 24
  // encrypted.
  uint16_t flags = kEndNextVolume | (options_.end_data_crc ? kEndDataCrc : 0) |
                   (options_.end_volume_number ? kEndVolumeNumber : 0);
  begin_header(end, kBlockEnd, flags);
  if (flags & kEndDataCrc) put32(end, 0);
  if (flags & kEndVolumeNumber) put16(end, 0);
  end_reserve_ = on_disk_size(end.size());
  return begin_volume();
}

void ArchiveWriter::build_entry_header(const Entry& e, uint16_t flags, uint64_t packed,
                                       uint64_t unpacked, uint32_t data_crc, ByteArray& h) const {
  begin_header(h, e.type, flags);
  // Only the low 32 bits go here; the high halves follow when kFileLargeSizes is set.
  put32(h, static_cast<uint32_t>(packed));
  put32(h, e.unknown_size ? kUnknownSizeLow : static_cast<uint32_t>(unpacked));
  put8(h, e.host_os);
  put32(h, data_crc);
  put32(h, e.dos_mtime);
  put8(h, e.unpack_version);
  put8(h, e.method);
  put16(h, static_cast<uint32_t>(e.name_field.size()));
  put32(h, e.attributes);
  if (flags & kFileLargeSizes) {
    put32(h, static_cast<uint32_t>(packed >> 32));
    put32(h, static_cast<uint32_t>(unpacked >> 32));
  }
  h.append(e.name_field.data(), e.name_field.size());
  if (e.extra_size) h.append(e.extra, e.extra_size);
  if (flags & kFileSalt) h.append(e.salt, kSaltSize);
  if (flags & kFileExtTime) {
    // Four bits per group, group 0 in the highest nibble of the 16-bit mask.
    uint32_t groups = 0;
    for (int g = 0; g < 4; g++) {
      const ExtTimeGroup& t = e.ext_time[g];
      if (!t.present) continue;
      uint32_t mode = kExtTimePresent | (t.one_second ? kExtTimeOneSecond : 0) | (t.fraction_bytes & kExtTimeFractionMask);
      groups |= mode << ((3 - g) * 4);
    }
    put16(h, groups);
    for (int g = 0; g < 4; g++) {
      const ExtTimeGroup& t = e.ext_time[g];
      if (!t.present) continue;
      // Group 0 writes no 32-bit time of its own; the other groups do.
      if (g != 0) put32(h, t.dos_time);
      uint32_t k = t.fraction_bytes & 3;
      // Writes the k highest of the fraction's low three bytes, least significant first: k = 2
      // writes bits 8-15, then bits 16-23.
      for (uint32_t j = 0; j < k; j++) put8(h, (t.fraction >> (8 * (3 - k + j))) & 0xFF);
    }
  }
  size_t parsed_end = h.size();
  if (flags & kFileCrcParsedOnly) h.append(e.tail, e.tail_size);
  // With kFileCrcParsedOnly the CRC stops at parsed_end, while the size field still counts the
  // tail.
  seal_header(h, (flags & kFileCrcParsedOnly) ? parsed_end : h.size());
}

bool ArchiveWriter::write_entry(Entry& e, PackedStream* stream) {
  if (!start()) return false;
  if (!sink_) return fail("the archive is finished");
  ByteArray probe;
  // A probe with zero sizes and CRC measures the header; its fields are fixed width and the split
  // flags add no bytes, so the placeholder can be sized before any data is read.
  build_entry_header(e, e.flags, 0, 0, 0, probe);
  if (probe.size() > kMaxHeader) return fail("the header would be longer than 65535 bytes");
  const size_t header_bytes = on_disk_size(probe.size());

  uint8_t* chunk = static_cast<uint8_t*>(mem_alloc(kChunk));
  if (!chunk) memory_error();
  size_t pending = 0, pending_pos = 0;
  bool stream_end = stream == nullptr;
  bool ok = true;
  // Refills the buffer only once it is used up; a read of 0 marks the stream's end, and a negative
  // read fails with the stream's reason.
  auto fill = [&]() -> bool {
    if (pending_pos < pending || stream_end) return true;
    int64_t n = stream->read(chunk, kChunk);
    if (n < 0) {
      const char* what = stream->failure();
      return fail(what ? what : "the entry's data could not be read");
    }
    pending = static_cast<size_t>(n);
    pending_pos = 0;
    if (n == 0) stream_end = true;
    return true;
  };

  // One pass per part: a part ends when its volume is full, and the next pass opens a new volume
  // for the rest.
  for (bool first = true;; first = false) {
    if (!(ok = fill())) break;
    const bool has_data = pending_pos < pending;
    // A part needs its header plus at least one data byte while data is left, or just its header
    // otherwise; failing that, the volume is closed and a new one begun.
    if (room() < header_bytes + (has_data ? 1 : 0)) {
      if (!(ok = end_volume(false) && begin_volume())) break;
      // A fresh volume that still lacks that room would loop for ever, so the entry fails.
      if (room() < header_bytes + (has_data ? 1 : 0)) {
        ok = fail("the volume size is too small for a header and one byte");
        break;
      }
    }
    const uint64_t header_at = sink_->size();
    ByteArray placeholder;
    placeholder.add(header_bytes);
    std::memset(placeholder.data(), 0, header_bytes);
    // Zeros hold the header's place until the part's size and CRC are known.
    if (!(ok = sink_->write(placeholder.data(), header_bytes) || fail("write failed"))) break;

    // Each part's own CRC-32, kept for split parts; the final part takes the stream's CRC of the
    // whole data.
    uint32_t part_crc = 0xFFFFFFFFu;
    uint64_t part_size = 0;
    bool split_after = false;
    for (;;) {
      if (!(ok = fill())) break;
      if (pending_pos == pending) break;
      uint64_t space = room();
      // The volume is full but data is left: this part is marked split-after and the rest stays
      // buffered for the next part.
      if (space == 0) {
        split_after = true;
        break;
      }
      size_t n = pending - pending_pos;
      // With 100 bytes of room and 65536 buffered, 100 are written and the next round finds room
      // 0.
      if (n > space) n = static_cast<size_t>(space);
      if (!(ok = sink_->write(chunk + pending_pos, n) || fail("write failed"))) break;
      part_crc = crc32_update(part_crc, chunk + pending_pos, n);
      part_size += n;
      pending_pos += n;
    }
    if (!ok) break;

    uint16_t flags = e.flags;
    if (!first) flags |= kFileSplitBefore;
    if (split_after) flags |= kFileSplitAfter;
    uint64_t unpacked = e.unpacked_size;
    uint32_t data_crc = e.empty_crc;
    if (split_after) {
      data_crc = ~part_crc;
    } else if (stream) {
      data_crc = stream->unpacked_crc();
      // A size that differs from the announced one may be corrected only in the first part;
      // earlier parts of a split entry already carry the old size.
      if (stream->unpacked_count() != e.unpacked_size && !e.unknown_size) {
        if (!first) {
          ok = fail("the entry's size changed while it was packed");
          break;
        }
        unpacked = stream->unpacked_count();
      }
    }
    ByteArray header;
    build_entry_header(e, flags, part_size, unpacked, data_crc, header);
    // A header of another length would overwrite the data after it or leave zeros inside, so the
    // entry fails.
    if (on_disk_size(header.size()) != header_bytes) {
      ok = fail("the entry's size changed while it was packed");
      break;
    }
    if (!(ok = patch_header(header_at, header) || fail("write failed"))) break;
    // Only a part that ended on a full volume goes round again.
    if (!split_after) break;
  }
  // Every break leads here, so the buffer is freed on each path after the allocation.
  mem_free(chunk);
  return ok;
}

namespace {

bool make_name_field(const EntryName& name, ByteArray& field, uint16_t& flags) {
  NameForm form = name.form;
  const bool has_wide = name.wide && name.wide[0];
  // Auto keeps the narrow form only when the wide name is all below 0x80 and equals the OEM name
  // character for character at the same length: "ab" with "ab" stays narrow, "é" or a longer OEM
  // name goes compact.
  if (form == NameForm::kAuto) {
    form = NameForm::kNarrow;
    if (has_wide) {
      for (const char16_t* p = name.wide; *p; p++)
        if (*p >= 0x80) form = NameForm::kCompact;
      size_t i = 0;
      for (; name.wide[i] && name.oem[i]; i++)
        if (name.wide[i] != static_cast<uint8_t>(name.oem[i])) form = NameForm::kCompact;
      if (name.wide[i] || name.oem[i]) form = NameForm::kCompact;
    }
  }
  switch (form) {
    case NameForm::kUtf8:
      // The UTF-8 form stores only the encoded wide name.
      if (!has_wide || !encode_utf8_name(name.wide, field)) return false;
      flags |= kFileUnicodeName;
      return true;
    case NameForm::kCompact:
      if (!has_wide) return false;
      // The compact form stores the OEM name, a zero byte, then the encoded wide name.
      field.append(reinterpret_cast<const uint8_t*>(name.oem), std::strlen(name.oem));
      field.push(0);
      if (!encode_compact_name(name.oem, name.wide, field)) return false;
      flags |= kFileUnicodeName;
      return true;
    default:
      // The narrow form stores the OEM name without a terminator; its length goes into the
      // header's name size field.
      field.append(reinterpret_cast<const uint8_t*>(name.oem), std::strlen(name.oem));
      return true;
  }
}

}  // namespace

// A salt is written when the entry is encrypted or the caller supplies one; the caller's salt is
// used, otherwise a random one, and an unencrypted entry with has_salt gets the salt without the
// encryption flag.
void ArchiveWriter::set_encryption(Entry& e, const EntryOptions& o, bool encrypt) {
  if (encrypt) e.flags |= kFileEncrypted;
  if (!o.has_salt && !encrypt) return;
  e.flags |= kFileSalt;
  if (o.has_salt)
    std::memcpy(e.salt, o.salt, kSaltSize);
  else
    random_bytes(e.salt, kSaltSize);
}

bool ArchiveWriter::add_file(const EntryName& name, DataSource& data, uint64_t size,
                             const EntryOptions& o) {
  Entry e;
  e.type = kBlockFile;
  if (!make_name_field(name, e.name_field, e.flags)) return fail("the name cannot be written in that form");
  e.host_os = o.host_os;
  e.dos_mtime = o.dos_mtime;
  e.attributes = o.attributes;
  e.method = o.method;
  e.unpacked_size = size;
  e.unknown_size = o.unknown_size;
  for (int g = 0; g < 4; g++) e.ext_time[g] = o.ext_time[g];
  const bool encrypt = o.password && o.password[0];

  // Stored data by default; a method other than '0' hands the data to the encoder instead.
  StoredStream stored(data);
  PackedStream* stream = &stored;
  bool solid = o.solid;
  if (o.method != '0') {
    if (!encoder_ || encoder_->method() == 0) return fail("no encoder for this method");
    stream = encoder_->begin_entry(data, size, o.solid);
    if (!stream) return fail("the encoder could not start");
    // What the encoder made of it: the entry's own bytes, or a new chain.
    if (stream->stored()) {
      e.method = '0';
      solid = false;
    } else if (!stream->solid_kept()) {
      solid = false;
    }
  }
  // An explicit version wins, then the encoder's; stored data gets 29 when encrypted and 20
  // otherwise.
  e.unpack_version = o.unpack_version ? o.unpack_version
                     : e.method != '0' ? encoder_->unpack_version()
                     : encrypt         ? 29
                                       : 20;
  // A packed part may grow a little beyond the data and encryption pads to 16 bytes.
  uint64_t packed_bound = size + size / 16 + 65536;
  // The flag is fixed before any data passes because the placeholder's length depends on it: size
  // 4,100,000,000 fits 32 bits, but its bound 4,356,315,536 does not, so the high halves are
  // written.
  if (o.large_sizes || size >= 0xFFFFFFFFull || packed_bound >= 0xFFFFFFFFull) e.flags |= kFileLargeSizes;
  // The unknown-size marker fills only the low 32 bits, so it cannot be combined with high halves.
  if (o.unknown_size && (e.flags & kFileLargeSizes)) return fail("an unknown size needs 32-bit sizes");
  if (solid) e.flags |= kFileSolid;
  if (o.version_entry) e.flags |= kFileVersion;
  set_encryption(e, o, encrypt);
  if (has_ext_time(o)) e.flags |= kFileExtTime;
  if (o.crc_parsed_only) {
    e.flags |= kFileCrcParsedOnly;
    e.tail = o.header_tail;
    e.tail_size = o.header_tail_size;
  }
  if (!encrypt) return write_entry(e, stream);
  // Encryption wraps the packed stream, so the data is packed first and encrypted after.
  EncryptingStream sealed(*stream, o.password, e.salt, e.unpack_version >= 36);
  return write_entry(e, &sealed);
}

bool ArchiveWriter::add_directory(const EntryName& name, const EntryOptions& o) {
  Entry e;
  e.type = kBlockFile;
  if (!make_name_field(name, e.name_field, e.flags)) return fail("the name cannot be written in that form");
  e.flags |= kFileDirectoryMask;
  e.host_os = o.host_os;
  e.dos_mtime = o.dos_mtime;
  e.attributes = o.attributes == 0x20 ? 0x10 : o.attributes;
  e.unpack_version = o.unpack_version ? o.unpack_version : 20;
  e.method = '0';
  for (int g = 0; g < 4; g++) e.ext_time[g] = o.ext_time[g];
  if (has_ext_time(o)) e.flags |= kFileExtTime;
  if (o.large_sizes) e.flags |= kFileLargeSizes;
  if (o.version_entry) e.flags |= kFileVersion;
  // Without a stream the header is written alone, with zero packed size and empty_crc as its data
  // CRC.
  return write_entry(e, nullptr);
}

bool ArchiveWriter::add_subblock(const char* name, const uint8_t* extra, size_t extra_size,
                                 DataSource* data, uint64_t size, const EntryOptions& o) {
  // The reader takes everything after the name up to the salt as extra data, so a sub-block
  // has no room for high size halves, an extended time record or an unparsed tail.
  if (has_ext_time(o) || o.large_sizes || o.crc_parsed_only || o.unknown_size || size >= 0xFFFFFFF0ull)
    return fail("a sub-block cannot have that field");
  Entry e;
  e.type = kBlockSub;
  // The name is stored without a terminator and without a Unicode form.
  e.name_field.append(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
  e.extra = extra;
  e.extra_size = extra_size;
  e.host_os = o.host_os;
  e.dos_mtime = o.dos_mtime;
  e.attributes = o.attributes;
  e.method = o.method;
  e.unpacked_size = size;
  const bool encrypt = o.password && o.password[0];
  // A sub-block without data reads from an empty source, so it still gets a header with zero
  // sizes.
  MemoryDataSource empty(nullptr, 0);
  StoredStream stored(data ? *data : empty);
  PackedStream* stream = &stored;
  if (o.method != '0') {
    if (!encoder_) return fail("no encoder for this method");
    // A sub-block never continues a solid chain.
    stream = encoder_->begin_entry(data ? *data : empty, size, false);
    if (!stream) return fail("the encoder could not start");
  }
  // Without an explicit version a stored sub-block gets 29.
  e.unpack_version = o.unpack_version ? o.unpack_version
                     : o.method != '0' ? encoder_->unpack_version()
                                       : 29;
  set_encryption(e, o, encrypt);
  if (!encrypt) return write_entry(e, stream);
  EncryptingStream sealed(*stream, o.password, e.salt, e.unpack_version >= 36);
  return write_entry(e, &sealed);
}

bool ArchiveWriter::add_comment(const void* text, size_t size, bool utf16) {
  MemoryDataSource source(text, size);
  EntryOptions o;
  // The attributes field tells the text's encoding: 1 for UTF-16, 0 otherwise.
  o.attributes = utf16 ? 1 : 0;
  return add_subblock("CMT", nullptr, 0, &source, size, o);
}

bool ArchiveWriter::add_raw_block(uint8_t type, uint16_t flags, const uint8_t* body,
                                  size_t body_size, const uint8_t* data, uint32_t data_size) {
  if (type == kBlockMain || type == kBlockFile || type == kBlockSub || type == kBlockEnd)
    return fail("that block type has its own writer");
  if (!start()) return false;
  if (!sink_) return fail("the archive is finished");
  ByteArray h;
  if (data) flags |= kBlockHasDataSize;
  begin_header(h, type, flags);
  // A caller flag kBlockHasDataSize without data writes a zero size.
  if (flags & kBlockHasDataSize) put32(h, data ? data_size : 0);
  if (body_size) h.append(body, body_size);
  seal_header(h, h.size());
  // Checked after sealing, but before any byte of the header reaches the sink.
  if (h.size() > kMaxHeader) return fail("the header would be longer than 65535 bytes");
  // Header and data must share one volume: a raw block is never split.
  uint64_t need = on_disk_size(h.size()) + (data ? data_size : 0);
  if (room() < need) {
    if (!end_volume(false) || !begin_volume()) return false;
    if (room() < need) return fail("the block does not fit into a volume");
  }
  if (!write_header(h)) return fail("write failed");
  if (data && data_size && !sink_->write(data, data_size)) return fail("write failed");
  return true;
}

bool ArchiveWriter::finish() {
  if (finished_) return true;
  // start() runs first so that an archive without entries still gets its signature and main
  // header.
  if (!start()) return false;
  finished_ = true;
  // Without an open volume, as after a failed volume change, no end block is written.
  if (sink_ && !end_volume(true)) return false;
  // Only a whole set replaces what was there before.
  return volumes_.finish_set() || fail("the volumes could not be put in place");
}

}  // namespace kiv
