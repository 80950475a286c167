// Files the builder makes for the user (archives, volumes, installers) are written under a
// temporary name in the target's folder and put in the target's place only once complete:
// a failed, interrupted or killed run leaves whatever was at the target as it was, and no
// temporary behind. Also what the builder asks of the system around its outputs: what a
// name is now, which file it is, and the system's own words for a failure.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/paths.h"

namespace kiv {

enum class TargetKind { kNone, kRegular, kOther };

// What is at a name now (links followed): nothing, a plain file, or something that is no
// plain file (a folder, a device, a pipe, a socket, a link that leads nowhere).
TargetKind target_kind(const char* name, const char16_t* wide);

// The system's code of the last failed call, and its text for such a code (strerror, or the
// Windows message text) in UTF-8; out holds at least a few bytes.
uint32_t last_system_error();
// Two reasons of our own beside the system's codes.
constexpr uint32_t kNotPlainFileError = 0xFFFFFFFF;
constexpr uint32_t kNameTooLongError = 0xFFFFFFFE;
const char* system_reason(uint32_t code, char* out, size_t capacity);

// Which file a name leads to (links followed), to tell whether two names are one file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity& o) const { return device == o.device && index == o.index; }
};
bool file_identity(const char* name, const char16_t* wide, FileIdentity* id);

// From now on an interrupt (Ctrl+C), SIGTERM or SIGHUP (a closed console on Windows) first
// removes every temporary output still open, then ends the process: 255 for Ctrl+C, the
// signal's own end otherwise. message (static text) is written to standard error first.
void remove_outputs_on_interrupt(const char* message);

// While one lives, an interrupt waits (POSIX): a set of outputs is put in place whole.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  unsigned char saved_[256];
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary beside target (beside the file a link at target leads to). False
  // when target is there and no plain file, or the temporary cannot be made: reason() says why.
  bool begin(const char* target, const char16_t* wide);
  bool write(const void* data, size_t size);
  bool write_at(uint64_t offset, const void* data, size_t size);
  // Reads what was written, from offset; the count read, -1 on failure.
  int64_t read_at(uint64_t offset, void* data, size_t size);
  uint64_t size() const { return size_; }
  // Ends writing and keeps the temporary (a program of another maker may still work on it).
  bool close();
  // Closes and removes the temporary but keeps its name: for a program that makes the file
  // itself and will not write over one. Commit and discard still act on what is there then.
  bool vacate();
  // Closes and puts the temporary in the target's place.
  bool commit();
  // Removes the temporary (nothing when committed or never begun).
  void discard();

  bool failed() const { return error_ != 0; }
  // The system's reason of the first failure.
  const char* reason(char* out, size_t capacity) const { return system_reason(error_, out, capacity); }
  uint32_t error_code() const { return error_; }
  // What was appended to the target's name to make the temporary's (ASCII).
  const char* suffix() const { return suffix_; }
  const char* temp_name() const { return temp_narrow_; }
  const char16_t* temp_wide() const { return temp_wide_; }

 private:
  bool fail() {
    if (!error_) error_ = last_system_error();
    if (!error_) error_ = 5;
    return false;
  }

  intptr_t handle_ = -1;
  int slot_ = -1;  // in the table the interrupt handler walks
  bool begun_ = false;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  uint32_t error_ = 0;
  char suffix_[24] = {};
  char target_narrow_[kPathSize] = {};
  char16_t target_wide_[kPathSize] = {};
  char temp_narrow_[kPathSize] = {};
  char16_t temp_wide_[kPathSize] = {};
};

// Backend parts of OutputFile (platform/posix, platform/win32); internal to the platform layer.
namespace output_backend {
// Creates name exclusively (never opening what is there); registers it in slot for the
// interrupt handler. -1 on failure (the system's error stays set).
intptr_t create_new(const char* name, const char16_t* wide, int* slot);
// The last create_new failed because the name was taken.
bool exists_error();
// The file a link at target leads to, when it is one (else target as it is).
void resolve_target(const char* name, const char16_t* wide, char* narrow_out, char16_t* wide_out);
bool replace(const char* from, const char16_t* from_wide, const char* to, const char16_t* to_wide);
bool remove(const char* name, const char16_t* wide);
void release_slot(int slot);
// Takes on the mode of what it replaces (POSIX permissions), where that matters.
void copy_mode(const char* target, const char16_t* target_wide, intptr_t handle);
}  // namespace output_backend

}  // namespace kiv
