// The one channel that entry data flows through during extraction: packed bytes come in from
// the archive (following split entries into the next volume, decrypting in place) and unpacked
// bytes go out to a file or a memory buffer, with a running CRC-32 of each side.
#pragma once
#include <cstdint>

#include "crypt/aes.h"
#include "platform/containers.h"
#include "platform/disk_file.h"

namespace kiv {

class DataPipe;

// What the pipe needs of the archive it reads from. The archive reader (a layer above)
// implements it; tests implement it over a memory buffer (tests/support/memory_source.h).
class PipeSource {
 public:
  // The archive file is open; reads fail with -1 while it is not.
  virtual bool source_open() = 0;
  // Reads up to count bytes at the current position: DiskFile::read semantics (bytes read,
  // 0 at the end, -1 on a quiet failure).
  virtual int read_source(void* buffer, int count) = 0;
  // The split-after flag (0x02) of the file header the archive has read last.
  virtual bool current_split_after() = 0;
  // File position at which the header of the block being read starts.
  virtual int64_t current_block_pos() = 0;
  // Continues a split entry in the next volume. On success the switch has checked the finished
  // part's packed_crc and set the pipe's continue_next_volume, packed_left, progress_total,
  // packed_read and packed_crc for the new part.
  virtual bool switch_to_next_volume(DataPipe& pipe, char command) = 0;

 protected:
  ~PipeSource() = default;
};

// A second stage for the output side of the pipe: it takes copies of the unpacked data and
// checksums and writes them on a thread of its own while the decoder goes on. The command-line
// extractor has one; the module does everything on its one thread and sets none.
class OutputStage {
 public:
  // Whether an entry of this many bytes is worth handing over: for small ones the hand-over
  // costs more than the work it moves.
  virtual bool takes(uint64_t size) const = 0;
  // An entry's output begins: the data goes to file (null: it is only checked), and its CRC-32
  // goes on from crc when with_crc.
  virtual void begin(DiskFile* file, bool with_crc, uint32_t crc) = 0;
  // Takes a copy of the data; returns once the data is the stage's, which may mean waiting
  // for room.
  virtual void put(const uint8_t* data, uint32_t size) = 0;
  // Waits until all the entry's data is written and returns the CRC-32 state. A failed write
  // is asked about and reported here or in put, on the caller's thread, as without a stage.
  virtual uint32_t finish() = 0;

 protected:
  ~OutputStage() = default;
};

class DataPipe {
 public:
  // Values of split_header: take the flag from the source, or the named header's flag.
  static constexpr int kSplitFromSource = -1;

  DataPipe();
  ~DataPipe();
  DataPipe(const DataPipe&) = delete;
  DataPipe& operator=(const DataPipe&) = delete;

  void reset();
  // A null argument leaves that endpoint as it was.
  void set_endpoints(PipeSource* source_archive, DiskFile* destination);
  void set_memory_output(uint8_t* buffer, uint32_t capacity);
  // Output appended to buffer as it arrives, up to limit bytes in all: memory follows the
  // data, not the size a header claims. A write that does not fit is dropped whole, as with
  // a fixed buffer.
  void set_buffer_output(ByteArray* buffer, uint32_t limit);
  void set_decryption(int version, const char* password, bool new_scheme, const uint8_t* salt);

  // Packed bytes of the current entry; the count delivered, or -1 when the archive is not
  // open, a read failed or the next volume could not be had.
  int32_t read_packed(uint8_t* buffer, uint32_t count);
  void write_unpacked(const uint8_t* data, uint32_t size);

  // A file's output goes through output_stage, when there is one and it takes an entry of
  // size bytes, from begin_output to end_output; end_output leaves the entry's CRC in
  // unpacked_crc. Memory output and test runs stay here: the CRC alone is cheaper than the
  // hand-over.
  void begin_output(uint64_t size);
  void end_output();

  // Clears the per-entry counters and checksums (steps 1 of preparing an entry).
  void start_entry() {
    packed_read = 0;
    unpacked_written = 0;
    unpacked_crc = 0xFFFFFFFFu;
    packed_crc = 0xFFFFFFFFu;
  }

  bool memory_output = false;
  uint32_t memory_left = 0;
  uint8_t* memory_cursor = nullptr;
  ByteArray* memory_buffer = nullptr;  // set_buffer_output
  int64_t packed_left = 0;
  bool show_progress = true;
  bool test_mode = false;
  bool skip_crc = false;
  PipeSource* source = nullptr;
  DiskFile* output_file = nullptr;
  // kSplitFromSource, or the split-after flag (0/1) of the header the caller named for a
  // sub-block; it decides whether packed_crc is kept.
  int split_header = kSplitFromSource;
  AesDecryptor decryptor;
  int encryption_version = 0;
  char volume_command = 0;
  bool continue_next_volume = false;
  bool volume_failed = false;
  int64_t progress_total = 0;
  int64_t packed_read = 0;
  uint64_t unpacked_written = 0;
  uint32_t unpacked_crc = 0xFFFFFFFFu;
  uint32_t packed_crc = 0xFFFFFFFFu;
  OutputStage* output_stage = nullptr;
  // The pipe of a thread that decodes ahead for the extracting one (kivx): every unpacked byte
  // goes to output_stage, and the pipe shows no progress and polls no user break, since the
  // front end and the process-wide state belong to the extracting thread.
  bool on_helper_thread = false;

 private:
  bool staged_ = false;  // between begin_output and end_output with a stage
};

}  // namespace kiv
