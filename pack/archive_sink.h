// Where the archive writer's bytes go: a growing memory buffer or a file. Entry headers are
// written first as placeholders and patched in place once their data has passed, so a sink
// also rewrites bytes it already holds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"
#include "platform/output_file.h"

namespace kiv {

class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  virtual bool write(const void* data, size_t size) = 0;
  // Overwrites bytes that were written before.
  virtual bool write_at(uint64_t offset, const void* data, size_t size) = 0;
  virtual uint64_t size() const = 0;
};

class MemoryArchiveSink final : public ArchiveSink {
 public:
  bool write(const void* data, size_t size) override;
  bool write_at(uint64_t offset, const void* data, size_t size) override;
  uint64_t size() const override { return bytes.size(); }

  ByteArray bytes;
};

// Writes into an output file the caller has begun (its temporary, put in place later).
class OutputArchiveSink final : public ArchiveSink {
 public:
  explicit OutputArchiveSink(OutputFile& file) : file_(file) {}
  bool write(const void* data, size_t size) override { return file_.write(data, size); }
  bool write_at(uint64_t offset, const void* data, size_t size) override {
    return file_.write_at(offset, data, size);
  }
  uint64_t size() const override { return file_.size(); }

 private:
  OutputFile& file_;
};

}  // namespace kiv
