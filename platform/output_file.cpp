// OutputFile over the backend's handle primitives: the temporary's name, writes that keep
// the first failure's reason, and the rename that puts a finished file in place.
#include "platform/output_file.h"

#include "platform/encoding.h"
#include "platform/file_backend.h"
#include "platform/system.h"

namespace kiv {

// Throws away any earlier temporary, then creates a new temporary beside the resolved target with
// a random suffix, trying up to 16 names; a target that exists but is not a plain file is refused
// before anything is created.
bool OutputFile::begin(const char* target, const char16_t* wide) {
  discard();
  error_ = 0;
  size_ = position_ = 0;
  output_backend::resolve_target(target, wide, target_narrow_, target_wide_);
  if (target_kind(target_narrow_, target_wide_) == TargetKind::kOther) {
    error_ = kNotPlainFileError;
    return false;
  }
  // A name of its own beside the target, so that the rename stays on one file system.
  for (int attempt = 0; attempt < 16; attempt++) {
    uint32_t r = 0;
    // Without random bytes, the tick count is scrambled and the attempt number added, so that each
    // attempt still tries a different name.
    if (!random_bytes(&r, sizeof r)) r = tick_count() * 2654435761u + static_cast<uint32_t>(attempt);
    format_text(suffix_, sizeof suffix_, ".~kiv%08x.tmp", r);
    size_t n = 0;
    while (target_narrow_[n]) n++;
    size_t w = wlen(target_wide_);
    // Both names must hold the suffix and a terminator within kPathSize.
    if (n + sizeof suffix_ >= kPathSize || w + sizeof suffix_ >= kPathSize) {
      error_ = kNameTooLongError;
      return false;
    }
    copy_bounded(temp_narrow_, target_narrow_, kPathSize);
    for (size_t i = 0; suffix_[i]; i++) temp_narrow_[n + i] = suffix_[i];
    // The suffix is always 17 characters, so for "a.txt" (n = 5) the terminator goes at index 22.
    temp_narrow_[n + sizeof ".~kiv00000000.tmp" - 1] = 0;
    temp_wide_[0] = 0;
    if (target_wide_[0]) {
      wcopy_bounded(temp_wide_, target_wide_, kPathSize);
      for (size_t i = 0; suffix_[i]; i++) temp_wide_[w + i] = static_cast<char16_t>(suffix_[i]);
      temp_wide_[w + sizeof ".~kiv00000000.tmp" - 1] = 0;
    }
    handle_ = output_backend::create_new(temp_narrow_, temp_wide_[0] ? temp_wide_ : nullptr, &slot_);
    if (handle_ != -1) {
      begun_ = true;
      output_backend::copy_mode(target_narrow_, target_wide_, handle_);
      return true;
    }
    // Only a clash with an existing name leads to another attempt; any other failure to create
    // ends at once.
    if (!output_backend::exists_error()) return fail();
  }
  return fail();
}

bool OutputFile::write(const void* data, size_t size) {
  if (error_ || handle_ == -1) return false;
  if (size == 0) return true;
  int64_t at;
  // Appends always go at size_: after write_at(10, 5 bytes) on a 100-byte file leaves position_ at
  // 15, the next write seeks back to 100.
  if (position_ != size_ && !os_seek(handle_, static_cast<int64_t>(size_), 0, &at)) return fail();
  size_t written = 0;
  if (!os_write(handle_, data, size, &written)) return fail();
  size_ += size;
  position_ = size_;
  return true;
}

bool OutputFile::write_at(uint64_t offset, const void* data, size_t size) {
  if (error_ || handle_ == -1) return false;
  // Only bytes already written may be overwritten; the test is arranged so that offset + size
  // cannot overflow.
  if (offset > size_ || size > size_ - offset) return false;
  int64_t at;
  if (!os_seek(handle_, static_cast<int64_t>(offset), 0, &at)) return fail();
  size_t written = 0;
  if (!os_write(handle_, data, size, &written)) return fail();
  position_ = offset + size;
  return true;
}

int64_t OutputFile::read_at(uint64_t offset, void* data, size_t size) {
  if (error_ || handle_ == -1) return -1;
  int64_t at;
  if (!os_seek(handle_, static_cast<int64_t>(offset), 0, &at)) return fail() ? 0 : -1;
  size_t got = 0;
  if (!os_read(handle_, data, size, &got)) return fail() ? 0 : -1;
  position_ = offset + got;
  return static_cast<int64_t>(got);
}

bool OutputFile::close() {
  // A second close reports the error kept from earlier.
  if (handle_ == -1) return !error_;
  bool ok = os_close(handle_);
  handle_ = -1;
  return ok ? !error_ : fail();
}

bool OutputFile::vacate() {
  if (!begun_ || !close()) return false;
  return output_backend::remove(temp_narrow_, temp_wide_) || fail();
}

bool OutputFile::commit() {
  if (!begun_ || !close()) return false;
  // On a failed rename begun_ stays set, so a later discard still removes the temporary.
  if (!output_backend::replace(temp_narrow_, temp_wide_, target_narrow_, target_wide_)) return fail();
  begun_ = false;
  output_backend::release_slot(slot_);
  slot_ = -1;
  return true;
}

// Ignores every failure and can be called again; a second call finds nothing left to do.
void OutputFile::discard() {
  if (handle_ != -1) os_close(handle_);
  handle_ = -1;
  if (begun_) output_backend::remove(temp_narrow_, temp_wide_);
  begun_ = false;
  if (slot_ >= 0) output_backend::release_slot(slot_);
  slot_ = -1;
}

}  // namespace kiv
