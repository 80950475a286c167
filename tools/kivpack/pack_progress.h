// kivpack's progress on a terminal: bytes packed of the bytes to pack, drawn by the tools'
// shared progress line on standard error. Nothing is drawn when standard error is no
// terminal (piped, logged).
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/data_source.h"
#include "tools/common/progress_line.h"

namespace kiv_tools {

class PackProgress {
 public:
  PackProgress();
  ~PackProgress() { line_.clear(); }

  bool enabled() const { return line_.enabled; }
  void set_total(uint64_t total) { total_ = total; }
  void add(uint64_t bytes);
  // Removes the line so that the next text starts on a clean line.
  void clear() { line_.clear(); }

 private:
  ProgressLine line_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
};

// A data source that counts the bytes passing through it. The encoder takes in a whole entry
// before it packs it, so the caller adds the count to the progress line once the entry has
// been written, not while it is read; an entry packed piece by piece is read as it is
// packed, and with live given moves the line as it goes.
class CountingSource final : public kiv::DataSource {
 public:
  explicit CountingSource(kiv::DataSource& inner, PackProgress* live = nullptr)
      : inner_(inner), live_(live) {}
  int64_t read(uint8_t* out, size_t capacity) override {
    int64_t n = inner_.read(out, capacity);
    if (n > 0) {
      count += static_cast<uint64_t>(n);
      if (live_) live_->add(static_cast<uint64_t>(n));
    }
    return n;
  }
  uint64_t count = 0;

 private:
  kiv::DataSource& inner_;
  PackProgress* live_;
};

}  // namespace kiv_tools
