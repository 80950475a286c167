// DiskFile over the backend's handle primitives: the open modes, the table of open files
// that a fatal exit walks to delete unfinished output, the write retry through the user,
// and the error routing of every failing call.
#include "platform/disk_file.h"

#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/fault_injection.h"
#include "platform/file_backend.h"

namespace kiv {

const intptr_t DiskFile::kInvalidHandle = -1;

namespace {

constexpr int kOpenFileSlots = 256;
DiskFile* open_files[kOpenFileSlots];
int abort_depth = 0;

void enter_open_file(DiskFile* f) {
  for (DiskFile*& slot : open_files)
    if (!slot) {
      slot = f;
      return;
    }
  // All slots taken: the file works, but a fatal exit will not see it.
}

void leave_open_file(DiskFile* f) {
  for (DiskFile*& slot : open_files)
    if (slot == f) {
      slot = nullptr;
      return;
    }
}

}  // namespace

DiskFile::DiskFile() : handle_(kInvalidHandle) {}

void DiskFile::release_on_destroy() {
  if (handle_valid()) {
    if (created)
      remove();
    else
      close();
  }
  // A close that failed during an abort keeps its slot; the slot must not outlive us.
  for (DiskFile*& slot : open_files)
    if (slot == this) slot = nullptr;
}

bool DiskFile::handle_valid() const { return handle_ != kInvalidHandle; }

void DiskFile::store_names(const char* narrow, const char16_t* wide) {
  if (wide && *wide)
    wcopy_bounded(wide_name, wide, kPathSize);
  else
    wide_name[0] = 0;
  if (narrow)
    copy_bounded(name, narrow, kPathSize);
  else
    wide_to_ansi(wide_name, name, kPathSize);
}

bool DiskFile::open(const char* narrow, const char16_t* wide, bool update, bool share) {
  // Reopening an object that still holds a file would leave that handle behind and list
  // the object twice; close the old one first.
  if (handle_valid()) close();
  created = false;
  intptr_t h = inject_fault(Fault::kOpen) ? kInvalidHandle
                                           : os_open(narrow ? narrow : "", wide, update, share || share_write);
  if (h == kInvalidHandle) return false;
  handle_ = h;
  store_names(narrow, wide);
  enter_open_file(this);
  return true;
}

bool DiskFile::open_or_report(const char* narrow, const char16_t* wide) {
  if (open(narrow, wide, false, false)) return true;
  open_error(narrow);
  return false;
}

bool DiskFile::create(const char* narrow, const char16_t* wide) {
  if (handle_valid()) close();
  handle_ = inject_fault(Fault::kCreate) ? kInvalidHandle : os_create(narrow ? narrow : "", wide);
  store_names(narrow, wide);
  created = true;
  if (!handle_valid()) return false;
  enter_open_file(this);
  return true;
}

bool DiskFile::create_or_report(const char* narrow, const char16_t* wide) {
  if (create(narrow, wide)) return true;
  set_code(kExitCreate);
  create_error(narrow);
  return false;
}

bool DiskFile::close() {
  bool ok = true;
  if (handle_valid()) {
    ok = os_close(handle_);
    if (ok || abort_depth == 0) leave_open_file(this);
    handle_ = kInvalidHandle;
  }
  close_count++;
  if (!ok && report_errors) close_error(name);
  return ok;
}

bool DiskFile::remove() {
  if (handle_valid()) close();
  return delete_file(name, wide_name);
}

int DiskFile::read(void* buffer, int count) {
  if (count <= 0) return 0;
  size_t got = 0;
  if (!inject_fault(Fault::kRead) && os_read(handle_, buffer, static_cast<size_t>(count), &got))
    return static_cast<int>(got);
  // Pipes and character devices refuse large single reads.
  if (count > 20000 && is_device()) return read(buffer, 20000);
  if (!report_errors) return -1;
  read_error(name);
}

uint8_t DiskFile::read_byte() {
  uint8_t b = 0;
  return read(&b, 1) == 1 ? b : 0;
}

void DiskFile::write(const void* buffer, size_t count) {
  if (count == 0) return;
  for (;;) {
    size_t written = 0;
    if (!inject_fault(Fault::kWrite) && os_write(handle_, buffer, count, &written)) return;
    if (!report_errors) return;
    if (!ask_write_retry(name)) write_error(name);
    // Retry writes the whole block again from where it started.
    if (written > 0 && written < count) seek(-static_cast<int64_t>(written), kSeekCurrent);
  }
}

size_t DiskFile::write_unreported(const void* buffer, size_t count) {
  size_t written = 0;
  if (count == 0) return 0;
  if (!inject_fault(Fault::kWrite) && os_write(handle_, buffer, count, &written)) return count;
  return written < count ? written : 0;
}

bool DiskFile::seek(int64_t offset, int method) {
  if (!handle_valid()) return true;
  if (offset < 0 && method != kSeekBegin) {
    offset += method == kSeekCurrent ? tell() : file_length();
    method = kSeekBegin;
  }
  int64_t position;
  if (!inject_fault(Fault::kSeek) && os_seek(handle_, offset, method, &position)) return true;
  if (report_errors) seek_error(name);
  return false;
}

int64_t DiskFile::tell() {
  int64_t position;
  if (!inject_fault(Fault::kSeek) && os_seek(handle_, 0, kSeekCurrent, &position)) return position;
  if (report_errors) seek_error(name);
  return -1;
}

int64_t DiskFile::file_length() {
  int64_t saved = tell();
  uint32_t saved_close_count = close_count;
  seek(0, kSeekEnd);
  int64_t length = tell();
  if (close_count == saved_close_count) seek(saved, kSeekBegin);
  return length;
}

void DiskFile::set_length(int64_t length) {
  int64_t position;
  if (!handle_valid() || !os_seek(handle_, length, kSeekBegin, &position)) return;
  os_set_end(handle_);
  seek(0, kSeekBegin);
}

bool DiskFile::set_times(const FileTime* mtime, const FileTime* ctime, const FileTime* atime) {
  // A time that is absent, or whose fields form no date, leaves that time unchanged:
  // applying a converted 0 would stamp the file with 1601.
  auto convert = [](const FileTime* t) -> uint64_t { return t && t->is_set() ? t->to_u64() : 0; };
  if (inject_fault(Fault::kSetTimes)) return false;
  return os_set_times(handle_, convert(mtime), convert(ctime), convert(atime));
}

bool DiskFile::set_attributes(uint32_t attributes) {
  return kiv::set_attributes(name, wide_name, attributes);
}

bool DiskFile::is_device() { return handle_valid() && os_is_device(handle_); }

bool DiskFile::close_all_on_abort() {
  bool all_ok = true;
  abort_depth++;
  for (DiskFile*& slot : open_files) {
    DiskFile* f = slot;
    if (!f) continue;
    f->report_errors = false;
    bool ok = f->created ? f->remove() : f->close();
    if (ok)
      slot = nullptr;
    else
      all_ok = false;
  }
  abort_depth--;
  return all_ok;
}

int DiskFile::open_file_count() {
  int n = 0;
  for (DiskFile* slot : open_files)
    if (slot) n++;
  return n;
}

}  // namespace kiv
