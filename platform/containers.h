// The shared containers: a growable array of plain elements and a list of narrow strings
// with optional UTF-16 twins. Both allocate through mem_alloc and report a failed
// allocation with memory_error, which ends the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/memory.h"

namespace kiv {

[[noreturn]] void memory_error();

// Elements must be trivially copyable: the block is moved with realloc.
template <typename T>
class GrowArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowArray() = default;
  explicit GrowArray(size_t count) { add(count); }
  ~GrowArray() { clear(); }
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  GrowArray(GrowArray&& o) noexcept : data_(o.data_), count_(o.count_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.count_ = o.capacity_ = 0;
  }

  // Raises the count by n; the new elements are uninitialised.
  void add(size_t n) {
    size_t want = count_ + n;
    if (want > capacity_) {
      size_t cap = capacity_ + capacity_ / 4 + 32;
      if (cap < want) cap = want;
      if (cap > SIZE_MAX / sizeof(T)) memory_error();
      T* p = static_cast<T*>(mem_realloc(data_, cap * sizeof(T)));
      if (!p) memory_error();
      data_ = p;
      capacity_ = cap;
    }
    count_ = want;
  }
  void push(const T& v) {
    add(1);
    data_[count_ - 1] = v;
  }
  void append(const T* src, size_t n) {
    if (n == 0) return;
    size_t at = count_;
    add(n);
    std::memcpy(data_ + at, src, n * sizeof(T));
  }
  // Sets the count; growing leaves the new elements uninitialised, shrinking keeps the block.
  void resize(size_t n) {
    if (n > count_)
      add(n - count_);
    else
      count_ = n;
  }
  void clear() {
    mem_free(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return count_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

 private:
  T* data_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

using ByteArray = GrowArray<uint8_t>;
using WideArray = GrowArray<char16_t>;

// Narrow strings back to back with their terminators, each with an optional UTF-16 twin.
class StringList {
 public:
  static constexpr size_t kBufferSize = 1024;

  // Returns the position of the narrow string in the list's storage.
  size_t add(const char* narrow, const char16_t* wide = nullptr);
  size_t count() const { return count_; }
  void rewind() {
    read_pos_ = 0;
    read_index_ = 0;
  }
  // The next narrow string and its twin (null when none); false at the end. The pointers
  // stay valid until the next add or clear.
  bool next(const char** narrow, const char16_t** wide = nullptr);
  // The same, copied into caller buffers of kBufferSize characters (wide may be null);
  // a string without a twin gives an empty wide string.
  bool next_copy(char* narrow, char16_t* wide);
  void clear();

 private:
  ByteArray text_;
  WideArray wide_text_;
  GrowArray<int64_t> wide_pos_;  // per string: offset into wide_text_, -1 when no twin
  size_t count_ = 0;
  size_t read_pos_ = 0;
  size_t read_index_ = 0;
};

}  // namespace kiv
