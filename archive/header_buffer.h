// The bytes of one block header, read from the archive in clear or decrypted, and the
// little-endian getters every field is taken with. A getter never reads past the bytes that
// arrived: it yields 0 and marks the buffer overrun, which the reader treats as a damaged header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypt/aes.h"
#include "platform/containers.h"
#include "platform/disk_file.h"

namespace kiv {

class HeaderBuffer {
 public:
  // decryptor: the reader's header decryptor for an encrypted header, else null.
  HeaderBuffer(DiskFile& archive, AesDecryptor* decryptor) : archive_(archive), decryptor_(decryptor) {}

  // Reads n more header bytes from the file; returns how many became available.
  size_t read(size_t n);

  uint8_t get8();
  uint16_t get16();
  uint32_t get32();
  // Copies n bytes, or marks the overrun and copies nothing when fewer are left.
  bool get_bytes(void* out, size_t n);
  bool skip(size_t n);

  size_t remaining() const { return bytes_in - read_pos; }
  bool overrun() const { return overrun_; }
  const uint8_t* bytes() const { return data_.data(); }

  size_t bytes_in = 0;
  size_t read_pos = 0;

 private:
  bool take(size_t n) {
    if (n > bytes_in - read_pos) {
      overrun_ = true;
      read_pos = bytes_in;
      return false;
    }
    return true;
  }

  DiskFile& archive_;
  AesDecryptor* decryptor_;
  ByteArray data_;
  size_t decrypted_ = 0;  // bytes of data_ that are decrypted (encrypted headers only)
  bool overrun_ = false;
};

}  // namespace kiv
