// The packed bytes of one entry as the archive writer pulls them. A stored entry passes its
// bytes through; a compressing method (the LZ encoder) and encryption are further streams
// stacked on the same interface, so the writer never needs to know which ones are in use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypt/aes.h"
#include "pack/data_source.h"

namespace kiv {

class PackedStream {
 public:
  virtual ~PackedStream() = default;
  // Up to capacity packed bytes; 0 at the end, -1 on a failure.
  virtual int64_t read(uint8_t* out, size_t capacity) = 0;
  // CRC-32 of the unpacked bytes consumed so far (final once read has returned 0).
  virtual uint32_t unpacked_crc() const = 0;
  virtual uint64_t unpacked_count() const = 0;
  // After a failed read: what failed, when it was not the reading of the entry's data.
  virtual const char* failure() const { return nullptr; }
  // Known as soon as an encoder has made the stream. stored: the bytes are the entry's own
  // (method "0"), since no coding made them smaller. solid_kept: an entry asked to be solid
  // goes on from the one before; false when it starts a chain of its own instead (the entry
  // before was stored, so the decoder's state is not what this encoder's would be).
  virtual bool stored() const { return false; }
  virtual bool solid_kept() const { return true; }
};

// Method "0": the packed bytes are the entry's bytes.
class StoredStream final : public PackedStream {
 public:
  explicit StoredStream(DataSource& source) : source_(source) {}
  int64_t read(uint8_t* out, size_t capacity) override;
  uint32_t unpacked_crc() const override { return ~crc_; }
  uint64_t unpacked_count() const override { return count_; }

 private:
  DataSource& source_;
  uint32_t crc_ = 0xFFFFFFFFu;
  uint64_t count_ = 0;
};

// AES-128 CBC over another stream, with the key derived from password and salt; the last
// block is padded with zero bytes, so the packed size is a multiple of 16.
class EncryptingStream final : public PackedStream {
 public:
  EncryptingStream(PackedStream& inner, const char* password, const uint8_t* salt, bool new_scheme);
  ~EncryptingStream() override;
  int64_t read(uint8_t* out, size_t capacity) override;
  uint32_t unpacked_crc() const override { return inner_.unpacked_crc(); }
  uint64_t unpacked_count() const override { return inner_.unpacked_count(); }
  const char* failure() const override { return inner_.failure(); }

 private:
  PackedStream& inner_;
  AesEncryptor aes_;
  uint8_t carry_[16] = {};
  size_t carry_size_ = 0;
  bool ended_ = false;
};

// A packing method other than stored: makes the packed stream of an entry. Solid entries
// continue from the state the previous entry left.
class EntryEncoder {
 public:
  virtual ~EntryEncoder() = default;
  virtual uint8_t method() const = 0;          // "1" .. "5"
  virtual uint8_t unpack_version() const = 0;  // 29
  // The stream stays valid until the next begin_entry or the encoder's end.
  virtual PackedStream* begin_entry(DataSource& source, uint64_t size, bool solid) = 0;
};

}  // namespace kiv
