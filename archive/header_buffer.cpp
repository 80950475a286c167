// Header bytes in clear or decrypted, with bounded little-endian getters.
#include "archive/header_buffer.h"

#include <climits>
#include <cstring>

namespace kiv {

size_t HeaderBuffer::read(size_t n) {
  if (n == 0 || n > INT_MAX - 32) return 0;
  size_t before = bytes_in;
  if (!decryptor_) {
    size_t at = data_.size();
    data_.add(n);
    int got = archive_.read(data_.data() + at, static_cast<int>(n));
    if (got < 0) got = 0;
    data_.resize(at + static_cast<size_t>(got));
    bytes_in += static_cast<size_t>(got);
    return bytes_in - before;
  }
  // Encrypted: whole 16-byte blocks are read and decrypted, continuing the CBC chain of this
  // header; bytes already decrypted ahead of bytes_in are used first.
  size_t ahead = data_.size() - bytes_in;
  if (n > ahead) {
    size_t r = (n - ahead + 15) & ~static_cast<size_t>(15);
    size_t at = data_.size();
    data_.add(r);
    std::memset(data_.data() + at, 0, r);
    int got = archive_.read(data_.data() + at, static_cast<int>(r));
    if (got > 0) {
      size_t whole = static_cast<size_t>(got) & ~static_cast<size_t>(15);
      decryptor_->aes_decrypt_cbc(data_.data() + at, static_cast<int32_t>(whole));
      decrypted_ = at + whole;
    }
  }
  // Only bytes that really arrived and were decrypted count as header bytes.
  bytes_in += n;
  if (bytes_in > decrypted_) bytes_in = decrypted_ > before ? decrypted_ : before;
  return bytes_in - before;
}

uint8_t HeaderBuffer::get8() {
  if (!take(1)) return 0;
  return data_[read_pos++];
}

uint16_t HeaderBuffer::get16() {
  if (!take(2)) return 0;
  const uint8_t* p = data_.data() + read_pos;
  read_pos += 2;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t HeaderBuffer::get32() {
  if (!take(4)) return 0;
  const uint8_t* p = data_.data() + read_pos;
  read_pos += 4;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool HeaderBuffer::get_bytes(void* out, size_t n) {
  if (!take(n)) return false;
  if (n) std::memcpy(out, data_.data() + read_pos, n);
  read_pos += n;
  return true;
}

bool HeaderBuffer::skip(size_t n) {
  if (!take(n)) return false;
  read_pos += n;
  return true;
}

}  // namespace kiv
