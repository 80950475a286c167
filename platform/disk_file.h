// The one object through which files are opened, created, read, written, positioned, closed
// and deleted. Failures go to the error routines unless report_errors is false; a failed
// write asks Retry/Cancel; every open object is listed in open_files so that a fatal exit
// deletes the output files it created.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file_time.h"
#include "platform/paths.h"

namespace kiv {

enum SeekMethod : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

class DiskFile {
 public:
  DiskFile();
  // Defined here so that the class has no out-of-line key function: its type information is
  // then emitted wherever needed, and test code built with RTTI (and UBSan's checks) links.
  virtual ~DiskFile() { release_on_destroy(); }
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  bool open(const char* name, const char16_t* wide, bool update = false, bool share_write = false);
  bool open_or_report(const char* name, const char16_t* wide);
  bool create(const char* name, const char16_t* wide);
  bool create_or_report(const char* name, const char16_t* wide);
  bool close();
  bool remove();
  int read(void* buffer, int count);
  uint8_t read_byte();
  void write(const void* buffer, size_t count);
  // A write that reports nothing and asks nothing, for a thread that must leave both to the
  // main one: the bytes written, count when all of them were.
  size_t write_unreported(const void* buffer, size_t count);
  bool seek(int64_t offset, int method);
  int64_t tell();
  int64_t file_length();
  void set_length(int64_t length);
  bool set_times(const FileTime* mtime, const FileTime* ctime, const FileTime* atime);
  bool set_attributes(uint32_t attributes);
  bool is_device();
  bool is_open() const { return handle_valid(); }

  // Run only by fatal_exit: deletes created files, closes the others.
  static bool close_all_on_abort();
  static int open_file_count();  // occupied slots, for tests

  bool created = false;
  bool report_errors = true;
  bool share_write = false;
  char name[kPathSize] = {};
  char16_t wide_name[kPathSize] = {};
  uint32_t close_count = 0;

 protected:
  bool handle_valid() const;
  void release_on_destroy();
  void store_names(const char* narrow, const char16_t* wide);

  intptr_t handle_;  // backend handle; kInvalidHandle when closed

 public:
  static const intptr_t kInvalidHandle;
};

}  // namespace kiv
