// kivpack's progress line on a terminal: bytes read of the bytes to pack, the rate, the time
// left and a bar, redrawn in place on standard error at most ten times a second and removed
// before any other line. Nothing is drawn when standard error is no terminal (piped, logged).
#pragma once
#include <cstddef>
#include <cstdint>

#include "pack/data_source.h"

namespace kiv_tools {

class PackProgress {
 public:
  PackProgress();
  ~PackProgress() { clear(); }

  bool enabled() const { return enabled_; }
  void set_total(uint64_t total) { total_ = total; }
  void add(uint64_t bytes);
  // Removes the line so that the next text starts on a clean line.
  void clear();

  // The line for a terminal of width columns (at most width - 1 of them, so it never wraps);
  // elapsed in milliseconds.
  static void format(char* out, size_t capacity, int width, uint64_t done, uint64_t total, uint32_t elapsed_ms);

 private:
  void draw(bool force);

  bool enabled_ = false;
  bool shown_ = false;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint32_t start_ = 0;
  uint32_t last_draw_ = 0;
};

// A data source that counts the bytes passing through it. The encoder takes in a whole entry
// before it packs it, so the caller adds the count to the progress line once the entry has
// been written, not while it is read.
class CountingSource final : public kiv::DataSource {
 public:
  explicit CountingSource(kiv::DataSource& inner) : inner_(inner) {}
  int64_t read(uint8_t* out, size_t capacity) override {
    int64_t n = inner_.read(out, capacity);
    if (n > 0) count += static_cast<uint64_t>(n);
    return n;
  }
  uint64_t count = 0;

 private:
  kiv::DataSource& inner_;
};

}  // namespace kiv_tools
