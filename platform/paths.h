// Path rules and file system operations. Every operation that takes a name takes a narrow
// (ANSI) name and an optional UTF-16 name; the W call is used when the system is of the NT
// family and the wide name is not empty (is_nt), the A call otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file_time.h"

namespace kiv {

constexpr size_t kPathSize = 1024;  // narrow bytes or wide units, terminator included

constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

// Major version of an NT-family system, 0 otherwise (POSIX backend: 0).
int is_nt();

// --- Path operations (no system calls) ---
inline bool is_path_separator(int c) { return c == '\\' || c == '/'; }
const char* point_to_name(const char* path);
char* point_to_name(char* path);
const char16_t* point_to_name(const char16_t* path);
char16_t* point_to_name(char16_t* path);
const char* last_char(const char* path);
const char* get_extension(const char* path);  // the dot, or null
const char16_t* get_extension(const char16_t* path);
bool has_extension(const char* path, const char* ext);
bool has_wildcards(const char* name, const char16_t* wide);
void copy_folder_part(const char* path, char* out);  // out holds kPathSize bytes
void remove_name_part(char* path);
void remove_name_part(char16_t* path);
// Returns the start of the safe part inside path; out (kPathSize) receives a copy when given.
const char* safe_relative_name(const char* path, char* out);
const char16_t* safe_relative_name(const char16_t* path, char16_t* out);
bool is_valid_name(const char* name);
void make_name_usable(char* name, bool strict);
void make_name_usable(char16_t* name, bool strict);
void to_backslashes(const char* src, char* dst, size_t size);  // dst null: in place
void to_backslashes(char* path);
bool is_drive_path(const char* path);
void get_path_root(const char* path, char* out);
int split_version_suffix(char* name, char16_t* wide, bool cut);
// Windows name rules for a relative name from an archive (windows_names.cpp): forbidden
// characters, trailing dots and blanks of a component become underscores, a device name
// component gets one in front. True when the name changed. Backslash and slash separate.
bool make_windows_safe(char* name);
bool make_windows_safe(char16_t* name);
// The relative name leads to the folder it is relative to ("", ".", "a\..").
bool names_destination(const char* relative);
bool names_destination(const char16_t* relative);
// The file system of this backend follows the Windows name rules.
bool uses_windows_names();
bool is_plain_ascii(const char* name);
bool is_plain_ascii(const char16_t* name);
// The wide form of a name after a change of its narrow form's ASCII tail (a volume number,
// an extension): the part of old_wide in front of that tail, then the new tail. False, with
// new_wide empty, when the change reaches a character the narrow form could not hold.
bool carry_wide_name(const char* old_narrow, const char16_t* old_wide, const char* new_narrow,
                     char16_t* new_wide, size_t capacity);
// Joins folder and name with one backslash between them, bounded by the buffer.
void add_end_slash(char* path, size_t capacity);
void join_path(char* out, size_t capacity, const char* folder, const char* name);

// --- File system operations ---
// The output root: while one is set, the POSIX backend reaches every name inside it that is
// created, changed or removed from the root folder component by component, and never
// follows a symbolic link found inside it (the root itself may be one). Names outside the
// root, and reading opens, are not affected. Windows needs no such walk (its names are
// checked by the extraction's name rules), so there these do nothing.
bool set_output_root(const char* name, const char16_t* wide);
void clear_output_root();
void full_path(const char* src, char* dst);
bool file_exists(const char* name, const char16_t* wide);
uint32_t get_attributes(const char* name, const char16_t* wide);
inline bool is_directory(uint32_t attr) {
  return attr != kInvalidAttributes && (attr & kAttrDirectory) != 0;
}
bool set_attributes(const char* name, const char16_t* wide, uint32_t attributes);
inline bool clear_attributes(const char* name, const char16_t* wide) {
  return set_attributes(name, wide, 0);
}
bool delete_file(const char* name, const char16_t* wide);
bool remove_directory(const char* name, const char16_t* wide);
bool rename_file(const char* from, const char* to);
int make_folder(const char* name, const char16_t* wide, uint32_t attributes);  // 0 ok, 1 failed, 2 parent missing
void make_path(const char* name, const char16_t* wide, bool skip_last);
void set_dir_times(const char* folder, const FileTime* mtime, const FileTime* ctime,
                   const FileTime* atime);
bool get_current_folder(char* out, size_t capacity);
bool set_current_folder(const char* path);
bool get_temp_folder(char* out, size_t capacity);

struct FindData {
  char name[kPathSize];
  char16_t wide_name[kPathSize];
  uint64_t size;
  uint32_t attributes;
  bool is_directory;
  FileTime mtime, ctime, atime;
  char short_name[14];
};

class DirScanner {
 public:
  DirScanner() = default;
  ~DirScanner();
  DirScanner(const DirScanner&) = delete;
  DirScanner& operator=(const DirScanner&) = delete;

  void set_mask(const char* mask);
  // With a UTF-16 mask as well, so that names outside the ANSI code page can be scanned.
  void set_mask(const char* mask, const char16_t* wide);
  bool next_entry(FindData* fd);
  // The folder could not be read at all (no access, gone): not the same as no match.
  bool failed() const { return failed_; }
  static bool find_one(const char* name, const char16_t* wide, FindData* fd);

 private:
  void close_search();  // backend: ends a scan that is under way

  char mask_[kPathSize] = {};
  char16_t wide_mask_[kPathSize] = {};
  bool first_ = true;
  bool failed_ = false;
  void* handle_ = nullptr;  // backend search state
};

}  // namespace kiv
