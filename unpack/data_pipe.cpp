// Packed input with volume continuation and in-place decryption; unpacked output to a file or
// a memory buffer with the running CRC. Progress and the user-break poll run after each call.
#include "unpack/data_pipe.h"

#include <climits>
#include <cstring>

#include "crypt/crc32.h"
#include "crypt/key_setup.h"
#include "platform/error_state.h"
#include "platform/frontend.h"

namespace kiv {

DataPipe::DataPipe() { reset(); }

DataPipe::~DataPipe() = default;

void DataPipe::reset() {
  memory_output = false;
  memory_left = 0;
  memory_cursor = nullptr;
  memory_buffer = nullptr;
  packed_left = 0;
  show_progress = true;
  test_mode = false;
  skip_crc = false;
  source = nullptr;
  output_file = nullptr;
  split_header = kSplitFromSource;
  encryption_version = 0;
  volume_command = 0;
  continue_next_volume = false;
  volume_failed = false;
  progress_total = 0;
  packed_read = 0;
  unpacked_written = 0;
  unpacked_crc = 0xFFFFFFFFu;
  packed_crc = 0xFFFFFFFFu;
}

void DataPipe::begin_output(uint64_t size) {
  staged_ = false;
  if (!output_stage || memory_output || test_mode || !output_file) return;
  if (!output_stage->takes(size)) return;
  output_stage->begin(output_file, !skip_crc, unpacked_crc);
  staged_ = true;
}

void DataPipe::end_output() {
  if (!staged_) return;
  staged_ = false;
  uint32_t crc = output_stage->finish();
  if (!skip_crc) unpacked_crc = crc;
}

void DataPipe::set_endpoints(PipeSource* source_archive, DiskFile* destination) {
  if (source_archive) source = source_archive;
  if (destination) output_file = destination;
}

void DataPipe::set_buffer_output(ByteArray* buffer, uint32_t limit) {
  memory_output = true;
  memory_cursor = nullptr;
  memory_buffer = buffer;
  memory_left = limit;
}

void DataPipe::set_memory_output(uint8_t* buffer, uint32_t capacity) {
  memory_output = true;
  memory_buffer = nullptr;
  memory_cursor = buffer;
  memory_left = capacity;
}

void DataPipe::set_decryption(int version, const char* password, bool new_scheme,
                              const uint8_t* salt) {
  bool have_password = password && password[0];
  encryption_version = have_password ? version : 0;
  // Versions below 29 have no key scheme: the decryptor keeps whatever state it had.
  if (have_password) set_decrypt_key(decryptor, password, salt, new_scheme, version < 29);
}

int32_t DataPipe::read_packed(uint8_t* buffer, uint32_t count) {
  // A single read never asks for more than a signed 32-bit count can say.
  if (count > static_cast<uint32_t>(INT_MAX)) count = INT_MAX & ~15;
  const uint32_t requested = count;
  int32_t delivered = 0;
  uint8_t* p = buffer;
  int r = 0;
  if (count > 0) {
    for (;;) {
      int64_t n = count;
      if (packed_left < n) n = packed_left;
      // A damaged size can make packed_left negative; a negative count must not reach a read.
      if (n < 0) n = 0;
      if (!source || !source->source_open()) return -1;
      r = n > 0 ? source->read_source(p, static_cast<int>(n)) : 0;
      bool split = split_header == kSplitFromSource ? source->current_split_after()
                                                     : split_header != 0;
      if (split && r > 0) packed_crc = crc32_update(packed_crc, p, static_cast<size_t>(r));
      packed_read += r;
      packed_left -= r;
      if (r < 0) break;
      p += r;
      delivered += r;
      count -= static_cast<uint32_t>(r);
      if (packed_left != 0 || !continue_next_volume) break;
      if (!source->switch_to_next_volume(*this, volume_command)) {
        volume_failed = true;
        return -1;
      }
      if (count == 0) break;
    }
  }
  if (source && show_progress) {
    frontend().set_progress(static_cast<uint64_t>(progress_total),
                            static_cast<uint64_t>(source->current_block_pos() + packed_read));
  }
  if (r < 0) return -1;
  if (encryption_version != 0 && delivered > 0) {
    // CBC works on whole blocks: a short tail is decrypted as a full block, but never past
    // the caller's request, so a count that is not a multiple of 16 cannot overrun the buffer.
    uint32_t span = (static_cast<uint32_t>(delivered) + 15u) & ~15u;
    if (span > requested) span = requested;
    decryptor.aes_decrypt_cbc(buffer, static_cast<int32_t>(span));
  }
  if (!on_helper_thread) poll_user_break();
  return delivered;
}

void DataPipe::write_unpacked(const uint8_t* data, uint32_t size) {
  if (staged_ || on_helper_thread) {
    output_stage->put(data, size);
  } else if (memory_output) {
    if (size <= memory_left) {
      if (memory_buffer) {
        memory_buffer->append(data, size);
      } else {
        if (size) std::memcpy(memory_cursor, data, size);
        memory_cursor += size;
      }
      memory_left -= size;
    }
  } else if (!test_mode && output_file) {
    output_file->write(data, size);
  }
  unpacked_written += size;
  if (!skip_crc && !staged_) unpacked_crc = crc32_update(unpacked_crc, data, size);
  if (on_helper_thread) return;
  if (show_progress) frontend().set_entry_progress(unpacked_written);
  poll_user_break();
}

}  // namespace kiv
