// The archive writer: the signature and main header of every volume, file and directory
// entries, new-style sub-blocks, the old-style comment, blocks of other types, and the end
// blocks, with entries split over volumes at any byte. Entry data comes as a packed stream,
// so stored data, the LZ encoder and encryption all enter through the same door.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/archive_sink.h"
#include "pack/data_source.h"
#include "pack/packed_stream.h"
#include "pack/volume_writer.h"
#include "platform/containers.h"

namespace kiv {

// One group of the extended time record. The modification group refines the header's DOS
// time; the others carry a DOS time of their own.
struct ExtTimeGroup {
  bool present = false;
  uint32_t dos_time = 0;
  bool one_second = false;     // the odd second DOS time cannot hold
  uint8_t fraction_bytes = 0;  // 0..3 high-order bytes of fraction are stored
  uint32_t fraction = 0;       // 24-bit, 100 ns units
};

enum class NameForm : uint8_t {
  kAuto,     // narrow when the wide name is plain ASCII, else the compact form
  kNarrow,   // OEM bytes only
  kUtf8,     // the whole field is UTF-8, with no zero byte
  kCompact,  // OEM name, a zero byte, the compact encoding
};

struct EntryName {
  const char* oem = "";            // OEM code page
  const char16_t* wide = nullptr;  // optional
  NameForm form = NameForm::kAuto;
};

struct EntryOptions {
  uint8_t method = '0';         // '0' stored; other methods need an encoder
  uint8_t unpack_version = 0;   // 0: 20 stored, 29 stored and encrypted, else the encoder's
  uint8_t host_os = 2;
  uint32_t attributes = 0x20;   // directories default to 0x10
  uint32_t dos_mtime = 0;
  ExtTimeGroup ext_time[4];     // modification, creation, access, archiving
  bool solid = false;           // the entry continues the encoder state of the previous one
  bool version_entry = false;
  bool large_sizes = false;     // write the high size halves even when they are 0
  bool unknown_size = false;    // unpacked size written as 0xFFFFFFFF (no high halves)
  bool has_salt = false;        // salt given below; encryption makes one when not given
  uint8_t salt[8] = {};
  const char* password = nullptr;  // encrypts the entry's data
  // Flag 0x08: the CRC covers the parsed fields only, and these bytes follow them.
  bool crc_parsed_only = false;
  const uint8_t* header_tail = nullptr;
  size_t header_tail_size = 0;
};

struct ArchiveOptions {
  bool solid = false;               // main header flag 0x08
  uint64_t volume_size = 0;         // 0: one archive file; else the largest volume in bytes
  bool old_style_names = false;     // volumes named name.kiv, name.k00, ...
  bool mark_volume = false;         // flag 0x01 also on an archive that is not split
  const char* header_password = nullptr;  // encrypts every header after the main header
  bool write_encrypt_version = false;
  uint8_t encrypt_version = 29;     // 36 and above: the newer key setup
  bool fresh_header_salts = false;  // a salt of its own for every header (slow to read)
  const uint8_t* old_comment = nullptr;  // old-style comment inside the main header
  size_t old_comment_size = 0;
  uint16_t main_reserved1 = 0;
  uint32_t main_reserved2 = 0;
  bool end_volume_number = true;    // end blocks carry flag 0x08 and the volume number
  bool end_data_crc = false;        // end blocks carry flag 0x02 and this value
  uint32_t end_data_crc_value = 0;
  bool end_block = true;            // the last volume ends with an end block
  uint64_t random_seed = 0;         // 0: seeded from the clock
};

class ArchiveWriter {
 public:
  ArchiveWriter(VolumeSet& volumes, const ArchiveOptions& options);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // The encoder used for entries whose method is not "0".
  void set_encoder(EntryEncoder* encoder) { encoder_ = encoder; }

  // size is the number of bytes data will deliver.
  bool add_file(const EntryName& name, DataSource& data, uint64_t size, const EntryOptions& options);
  bool add_directory(const EntryName& name, const EntryOptions& options);
  // A new-style sub-block ("CMT", "ACL", "STM", "AV", "RR", ...) with its extra data.
  bool add_subblock(const char* name, const uint8_t* extra, size_t extra_size, DataSource* data,
                    uint64_t size, const EntryOptions& options);
  // The archive comment as a "CMT" sub-block; utf16: text holds UTF-16LE bytes.
  bool add_comment(const void* text, size_t size, bool utf16);
  // A block of another type; with data, flag 0x8000 and the data size are written.
  bool add_raw_block(uint8_t type, uint16_t flags, const uint8_t* body, size_t body_size,
                     const uint8_t* data, uint32_t data_size);
  // Ends the last volume. Nothing may be added afterwards.
  bool finish();

  unsigned volume_count() const { return volume_index_ + (sink_ ? 1 : 0); }
  // Why the last call failed (a short English text for the tools), empty when none did.
  const char* error() const { return error_; }

 private:
  struct Entry;
  bool start();
  bool fail(const char* why);
  bool begin_volume();
  bool end_volume(bool last);
  uint64_t room() const;
  size_t on_disk_size(size_t header_size) const;
  bool write_header(const ByteArray& plain);
  bool patch_header(uint64_t at, const ByteArray& plain);
  bool encrypt_header(const ByteArray& plain, const uint8_t* salt, ByteArray& out);
  const ByteArray& sealed_header(const ByteArray& plain, ByteArray& sealed);
  bool write_entry(Entry& e, PackedStream* stream);
  // The encrypted flag, and the salt (given, or made for an encrypted entry).
  void set_encryption(Entry& e, const EntryOptions& o, bool encrypt);
  void build_entry_header(const Entry& e, uint16_t flags, uint64_t packed, uint64_t unpacked,
                          uint32_t data_crc, ByteArray& out) const;
  void build_main_header(bool first, ByteArray& out) const;
  void build_end_header(bool last, ByteArray& out) const;
  uint64_t next_random();
  void random_bytes(uint8_t* out, size_t n);

  VolumeSet& volumes_;
  ArchiveOptions options_;
  EntryEncoder* encoder_ = nullptr;
  ArchiveSink* sink_ = nullptr;
  unsigned volume_index_ = 0;
  bool started_ = false;
  bool finished_ = false;
  bool encrypt_headers_ = false;
  uint8_t header_salt_[8] = {};
  bool key_cached_ = false;
  uint8_t cached_salt_[8] = {};
  uint8_t cached_key_[16] = {};
  uint8_t cached_iv_[16] = {};
  size_t end_reserve_ = 0;
  uint64_t random_state_ = 0;
  const char* error_ = "";
};

}  // namespace kiv
