// Where the writer side puts the bytes it makes: an archive file, a memory buffer, a test.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"

namespace kiv {

class ByteSink {
 public:
  virtual void put(const uint8_t* data, size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

class ByteArraySink : public ByteSink {
 public:
  void put(const uint8_t* data, size_t size) override { bytes.append(data, size); }
  ByteArray bytes;
};

// Takes the bytes and keeps none: for an encoder run only for the state it leaves.
class DroppingSink final : public ByteSink {
 public:
  void put(const uint8_t*, size_t) override {}
};

}  // namespace kiv
