// The string list of the shared containers: narrow strings back to back in one byte array,
// their optional UTF-16 twins in a second array, found through a per-string offset.
#include "platform/containers.h"

#include "platform/encoding.h"

namespace kiv {

size_t StringList::add(const char* narrow, const char16_t* wide) {
  if (!narrow) narrow = "";
  size_t pos = text_.size();
  text_.append(reinterpret_cast<const uint8_t*>(narrow), std::strlen(narrow) + 1);
  if (wide && *wide) {
    wide_pos_.push(static_cast<int64_t>(wide_text_.size()));
    wide_text_.append(wide, wlen(wide) + 1);
  } else {
    wide_pos_.push(-1);
  }
  count_++;
  return pos;
}

bool StringList::next(const char** narrow, const char16_t** wide) {
  if (read_index_ >= count_ || read_pos_ >= text_.size()) return false;
  const char* s = reinterpret_cast<const char*>(text_.data() + read_pos_);
  if (narrow) *narrow = s;
  if (wide) {
    int64_t at = wide_pos_[read_index_];
    *wide = at < 0 ? nullptr : wide_text_.data() + at;
  }
  read_pos_ += std::strlen(s) + 1;
  read_index_++;
  return true;
}

bool StringList::next_copy(char* narrow, char16_t* wide) {
  const char* n = nullptr;
  const char16_t* w = nullptr;
  if (!next(&n, &w)) return false;
  if (narrow) copy_bounded(narrow, n, kBufferSize);
  if (wide) {
    if (w)
      wcopy_bounded(wide, w, kBufferSize);
    else
      wide[0] = 0;
  }
  return true;
}

void StringList::clear() {
  text_.clear();
  wide_text_.clear();
  wide_pos_.clear();
  count_ = 0;
  read_pos_ = 0;
  read_index_ = 0;
}

}  // namespace kiv
