// Memory and file volume sets, and the writer's own volume names.
#include "pack/volume_writer.h"

#include <cstring>
#include <new>

#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace kiv {

// Each sink was made by placement new in memory from mem_alloc, so it is destroyed explicitly and
// then freed.
MemoryVolumes::~MemoryVolumes() {
  for (MemoryArchiveSink* s : volumes_) {
    s->~MemoryArchiveSink();
    mem_free(s);
  }
}

ArchiveSink* MemoryVolumes::begin_volume(unsigned index) {
  // Volumes must be asked for in order from 0; any other index, including a repeated one, gets
  // null.
  if (index != volumes_.size()) return nullptr;
  void* p = mem_alloc(sizeof(MemoryArchiveSink));
  if (!p) memory_error();
  MemoryArchiveSink* s = new (p) MemoryArchiveSink;
  volumes_.push(s);
  return s;
}

bool volume_file_name(const char* name, unsigned index, bool split, bool old_style, char* out,
                      size_t capacity) {
  if (!split) {
    if (index != 0) return false;
    copy_bounded(out, name, capacity);
    return true;
  }
  char base[kPathSize];
  copy_bounded(base, name, sizeof base);
  // The base is the name without a ".kiv" extension and without a ".partN" of its own.
  if (has_extension(base, "kiv")) *const_cast<char*>(get_extension(base)) = 0;
  char* name_part = point_to_name(base);
  if (!old_style) {
    char* dot = const_cast<char*>(find_last_char(name_part, '.'));
    if (dot && compare_nocase_n(dot, ".part", 5) == 0 && dot[5]) {
      bool digits = true;
      for (const char* p = dot + 5; *p; p++) digits = digits && *p >= '0' && *p <= '9';
      if (digits) *dot = 0;
    }
    // Success means the formatted length stayed below capacity.
    return format_text(out, capacity, "%s.part%u.kiv", base, index + 1) < static_cast<int>(capacity);
  }
  if (index == 0) return format_text(out, capacity, "%s.kiv", base) < static_cast<int>(capacity);
  // Index 1 gives ".k00" and index 101 gives ".l00". The letter may go no further than 'z', so the
  // last index named is 1600.
  unsigned n = index - 1;
  if (n / 100 > 'z' - 'k') return false;
  return format_text(out, capacity, "%s.%c%02u", base, static_cast<char>('k' + n / 100), n % 100) <
         static_cast<int>(capacity);
}

FileVolumes::FileVolumes(const char* name, const char16_t* wide, bool split, bool old_style)
    : split_(split), old_style_(old_style) {
  copy_bounded(name_, name, sizeof name_);
  // wide_ stays empty for a plain ASCII or absent wide name, and wide_name_of then yields nothing.
  if (wide && !is_plain_ascii(wide)) wcopy_bounded(wide_, wide, kPathSize);
}

bool FileVolumes::wide_name_of(unsigned index, char16_t* out, size_t capacity) const {
  if (capacity) out[0] = 0;
  char path[kPathSize];
  if (!wide_[0] || !volume_file_name(name_, index, split_, old_style_, path, sizeof path)) return false;
  return carry_wide_name(name_, wide_, path, out, capacity);
}

FileVolumes::~FileVolumes() {
  if (sink_) {
    sink_->~OutputArchiveSink();
    mem_free(sink_);
  }
  for (OutputFile* f : files_) {
    f->~OutputFile();  // removes a temporary that was not put in place
    mem_free(f);
  }
}

// The file is pushed before begin, so the destructor also removes a file whose begin failed. Only
// one sink exists at a time: the previous volume's sink is destroyed when the next volume begins.
// count_ counts only volumes that began successfully.
ArchiveSink* FileVolumes::begin_volume(unsigned index) {
  char path[kPathSize];
  if (index != files_.size() || !volume_file_name(name_, index, split_, old_style_, path, sizeof path)) return nullptr;
  char16_t wide[kPathSize];
  wide_name_of(index, wide, kPathSize);
  void* p = mem_alloc(sizeof(OutputFile));
  if (!p) memory_error();
  OutputFile* file = new (p) OutputFile;
  files_.push(file);
  if (!file->begin(path, wide[0] ? wide : nullptr)) {
    failed_index_ = index;
    failed_error_ = file->error_code();
    return nullptr;
  }
  if (sink_) {
    sink_->~OutputArchiveSink();
    mem_free(sink_);
  }
  void* q = mem_alloc(sizeof(OutputArchiveSink));
  if (!q) memory_error();
  sink_ = new (q) OutputArchiveSink(*file);
  count_ = index + 1;
  return sink_;
}

bool FileVolumes::end_volume(unsigned index) {
  if (index >= files_.size()) return false;
  OutputFile* file = files_[index];
  if (file->close()) return true;
  failed_index_ = index;
  failed_error_ = file->error_code();
  return false;
}

// Stops at the first file that failed or could not be committed, and records it. The commits run
// under one InterruptHold.
bool FileVolumes::finish_set() {
  InterruptHold hold;
  for (unsigned i = 0; i < files_.size(); i++) {
    OutputFile* file = files_[i];
    if (file->failed() || !file->commit()) {
      failed_index_ = i;
      failed_error_ = file->error_code();
      return false;
    }
  }
  return true;
}

bool FileVolumes::describe_failure(char* out, size_t capacity) const {
  // A write that failed inside a volume is the first failure of its file.
  unsigned index = failed_index_;
  uint32_t error = failed_error_;
  // A zero error means no failure was recorded at the set level, so the first file that failed on
  // its own is reported instead.
  if (!error)
    for (unsigned i = 0; i < files_.size(); i++)
      if (files_[i]->failed()) {
        index = i;
        error = files_[i]->error_code();
        break;
      }
  if (!error) return false;
  char path[kPathSize], reason[256];
  if (!volume_file_name(name_, index, split_, old_style_, path, sizeof path)) return false;
  format_text(out, capacity, "%s: %s", path, system_reason(error, reason, sizeof reason));
  return true;
}

}  // namespace kiv
