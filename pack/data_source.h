// The bytes of an entry as the writer pulls them: from memory or from an open file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"
#include "platform/disk_file.h"

namespace kiv {

class DataSource {
 public:
  virtual ~DataSource() = default;
  // Up to capacity bytes; 0 at the end, -1 on a failure.
  virtual int64_t read(uint8_t* out, size_t capacity) = 0;
};

class MemoryDataSource final : public DataSource {
 public:
  MemoryDataSource(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  int64_t read(uint8_t* out, size_t capacity) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class FileDataSource final : public DataSource {
 public:
  explicit FileDataSource(DiskFile& file) : file_(file) {}
  int64_t read(uint8_t* out, size_t capacity) override;

 private:
  DiskFile& file_;
};

// Reads a source to its end into out; size is a hint (entries over 2 GB are refused). False
// on a read failure.
bool read_whole_source(DataSource& source, uint64_t size, ByteArray& out);

}  // namespace kiv
