// Stored and encrypting packed streams.
#include "pack/packed_stream.h"

#include <cstring>

#include "crypt/crc32.h"
#include "crypt/key_setup.h"
#include "platform/memory.h"

namespace kiv {

// crc_ starts at all ones and unpacked_crc inverts it. A read of 0 or -1 leaves both the CRC and
// the count unchanged.
int64_t StoredStream::read(uint8_t* out, size_t capacity) {
  int64_t n = source_.read(out, capacity);
  if (n > 0) {
    crc_ = crc32_update(crc_, out, static_cast<size_t>(n));
    count_ += static_cast<uint64_t>(n);
  }
  return n;
}

EncryptingStream::EncryptingStream(PackedStream& inner, const char* password, const uint8_t* salt,
                                   bool new_scheme)
    : inner_(inner) {
  uint8_t key[16], iv[16];
  derive_key(password, salt, new_scheme, key, iv);
  aes_.aes_init(key, iv);
  secure_wipe(key, sizeof key);
  secure_wipe(iv, sizeof iv);
}

EncryptingStream::~EncryptingStream() { secure_wipe(&aes_, sizeof aes_); }

int64_t EncryptingStream::read(uint8_t* out, size_t capacity) {
  if (capacity < 16) return -1;
  // capacity is rounded down to whole blocks, so 100 becomes 96. Bytes carried over from the last
  // call go first.
  capacity &= ~static_cast<size_t>(15);
  size_t have = carry_size_;
  std::memcpy(out, carry_, carry_size_);
  carry_size_ = 0;
  while (!ended_ && have < capacity) {
    int64_t n = inner_.read(out + have, capacity - have);
    if (n < 0) return -1;
    if (n == 0) ended_ = true;
    have += static_cast<size_t>(n);
    // The loop returns as soon as a non-empty whole number of blocks is present, rather than
    // waiting for capacity to fill.
    if (have >= 16 && (have & 15) == 0) break;
  }
  size_t whole = have & ~static_cast<size_t>(15);
  // At the end, a partial block is zero-padded. For example, 37 bytes give 32 plus 11 zero bytes,
  // so 48 are returned. Otherwise the tail waits in carry_ for the next call.
  if (ended_ && whole < have) {
    std::memset(out + have, 0, 16 - (have - whole));
    whole += 16;
  } else if (whole < have) {
    carry_size_ = have - whole;
    std::memcpy(carry_, out + whole, carry_size_);
  }
  aes_.aes_encrypt_cbc(out, static_cast<int32_t>(whole));
  return static_cast<int64_t>(whole);
}

}  // namespace kiv
