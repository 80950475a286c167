// An open archive: the archive file itself (a DiskFile), the records of the headers read last,
// the block positions, the archive-level flags found when it was identified, and its own data
// pipe for sub-block data. It is also the source the data pipe reads packed bytes from.
#pragma once
#include <cstdint>

#include "archive/block_format.h"
#include "archive/reader_options.h"
#include "crypt/aes.h"
#include "platform/disk_file.h"
#include "unpack/data_pipe.h"

namespace kiv {

// Limits of the signature search inside a module file: one read of the search buffer less 16
// bytes, starting right after the 7 bytes read at offset 0.
constexpr int64_t kSignatureSearchBuffer = 0x80000;
constexpr int64_t kSignatureSearchRead = kSignatureSearchBuffer - 16;

class ArchiveReader : public DiskFile, public PipeSource {
 public:
  explicit ArchiveReader(ReaderOptions* run_options = nullptr);
  ~ArchiveReader() override;

  // --- Opening (identify the signature and main header, pre-scan for a comment) ---
  bool open_archive(const char* name, const char16_t* wide);
  bool identify(bool tolerant);
  // For a new volume: a file that is no archive ends the process with code 2.
  bool identify_or_fail(bool tolerant);

  // --- Headers ---
  // Reads the header at the current position; its size in bytes, or 0 at the end or when a
  // fatal check failed.
  int read_header();
  void seek_next_block();
  int find_block(int type);
  int find_sub_block(const char* name);

  // The header of the entry whose data is being read: the sub-block after a sub-block header,
  // else the file header.
  FileHeader& entry_header() { return current_type == kBlockSub ? subblock_header : file_header; }

  // --- PipeSource ---
  bool source_open() override { return is_open(); }
  int read_source(void* buffer, int count) override { return read(buffer, count); }
  bool current_split_after() override { return (file_header.flags & kFileSplitAfter) != 0; }
  int64_t current_block_pos() override { return static_cast<int64_t>(block_pos); }
  bool switch_to_next_volume(DataPipe& pipe, char command) override;

  ReaderOptions* options;
  ReaderOptions default_options;

  BaseHeader base_header;
  int current_type = 0;
  MainHeader main_header;
  FileHeader file_header;
  FileHeader subblock_header;
  EndHeader end_header;
  uint64_t block_pos = 0;
  uint64_t next_block_pos = 0;
  bool broken_header = false;
  uint16_t last_header_crc = 0;

  AesDecryptor header_decryptor;
  uint8_t header_salt[kSaltSize] = {};

  uint8_t signature[kSignatureSize] = {};
  int64_t sfx_offset = 0;
  bool is_volume = false;
  bool has_comment = false;
  bool is_solid = false;
  bool headers_encrypted = false;

  DataPipe pipe;

 private:
  bool prepare_header_key();
  int64_t known_length_ = 0;  // file length as last asked; grows when a block lies beyond
  int reject_corrupt_header();
  int reject_encrypted_header();
  bool read_entry_fields(class HeaderBuffer& hb, FileHeader& h, bool is_file);
};

}  // namespace kiv

namespace kiv {

// Continues in the next volume of the archive (pipe may be null: the archive loop's own
// switch). False when the next volume could not be had; the previous one is then open again
// at the position where it was.
bool switch_to_next_volume(ArchiveReader& archive, DataPipe* pipe, char command);

}  // namespace kiv
