// File system operations of the POSIX backend. Attributes map onto permissions: read-only
// is "no write bit" for files (a folder's read-only flag does not keep files out of it on
// Windows, so folders ignore it), FILE_ATTRIBUTE_DIRECTORY follows the file type. The system
// reports itself as not of the NT family, but a non-empty UTF-16 name is still used, being
// the only lossless form of a name here.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/encoding.h"
#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "platform/posix/confined_name.h"
#include "platform/posix/native_name.h"
#include "platform/posix/posix_time.h"

namespace kiv {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

uint32_t attributes_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  uint32_t attr = kAttrArchive;
  if ((st.st_mode & kWriteBits) == 0) attr |= kAttrReadOnly;
  return attr;
}

// Inside the output root a link is an entry of its own (never the thing it points to), so
// that it is replaced or kept like a file and never taken for the folder it names.
bool stat_native(const char* name, const char16_t* wide, struct stat* st) {
  ResolvedName r;
  if (!resolve_name(name, wide, &r)) return false;
  return fstatat(r.dir_fd, r.leaf, st, r.confined ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

// The narrow form of a native name as the engine sees it (code page 1252).
void native_to_ansi(const char* native, char* out, size_t capacity) {
  char16_t wide[kPathSize];
  native_to_wide(native, wide, kPathSize);
  wide_to_ansi(wide, out, capacity);
}

void fill_times(const struct stat& st, FindData* fd) {
  fd->mtime.from_system_time(timespec_to_file_time(st.st_mtim));
  fd->atime.from_system_time(timespec_to_file_time(st.st_atim));
  fd->ctime = FileTime();  // no creation time here (st_ctim is the change time)
}

}  // namespace

int is_nt() { return 0; }

// Only "/" and the zero byte are special in a POSIX name.
bool uses_windows_names() { return false; }

void full_path(const char* src, char* dst) {
  // Lexical, like GetFullPathNameA: the path need not exist.
  char joined[kPathSize * 2];
  joined[0] = 0;
  if (!is_path_separator(src[0])) {
    char cwd[kPathSize];
    if (!get_current_folder(cwd, sizeof cwd)) {
      if (dst != src) copy_bounded(dst, src, kPathSize);
      return;
    }
    copy_bounded(joined, cwd, sizeof joined);
    append_bounded(joined, "/", sizeof joined);
  }
  append_bounded(joined, src, sizeof joined);

  char out[kPathSize * 2];
  size_t n = 0;
  const char* p = joined;
  while (*p) {
    while (is_path_separator(*p)) p++;
    const char* end = p;
    while (*end && !is_path_separator(*end)) end++;
    size_t len = static_cast<size_t>(end - p);
    if (len == 0) break;
    if (len == 1 && p[0] == '.') {
      // nothing
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      while (n > 0 && out[n - 1] != '/') n--;
      if (n > 0) n--;
    } else {
      out[n++] = '/';
      std::memcpy(out + n, p, len);
      n += len;
    }
    p = end;
  }
  if (n == 0) out[n++] = '/';
  if (*joined && is_path_separator(joined[std::strlen(joined) - 1]) && out[n - 1] != '/')
    out[n++] = '/';
  out[n] = 0;
  if (n >= kPathSize) {
    if (dst != src) copy_bounded(dst, src, kPathSize);
    return;
  }
  copy_bounded(dst, out, kPathSize);
}

bool file_exists(const char* name, const char16_t* wide) {
  struct stat st;
  return stat_native(name, wide, &st);
}

uint32_t get_attributes(const char* name, const char16_t* wide) {
  struct stat st;
  return stat_native(name, wide, &st) ? attributes_of(st) : kInvalidAttributes;
}

bool set_attributes(const char* name, const char16_t* wide, uint32_t attributes) {
  if (inject_fault(Fault::kSetAttributes)) return false;
  ResolvedName r;
  if (!resolve_name(name, wide, &r)) return false;
  const int nofollow = r.confined ? AT_SYMLINK_NOFOLLOW : 0;
  struct stat st;
  if (fstatat(r.dir_fd, r.leaf, &st, nofollow) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  if (S_ISLNK(st.st_mode)) return false;  // a link inside the root has no attributes to set
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttrReadOnly)
    mode &= ~kWriteBits;
  else if ((mode & kWriteBits) == 0)
    mode |= S_IWUSR;  // a writable file keeps the write bits it has
  if (mode == (st.st_mode & 07777)) return true;
  if (fchmodat(r.dir_fd, r.leaf, mode, nofollow) == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOTSUP) return false;
  // The C library cannot change a mode without following links here (it needs /proc):
  // through a descriptor opened without following them.
  int fd = openat(r.dir_fd, r.leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool done = fchmod(fd, mode) == 0;
  ::close(fd);
  return done;
}

bool delete_file(const char* name, const char16_t* wide) {
  ResolvedName r;
  return resolve_name(name, wide, &r) && unlinkat(r.dir_fd, r.leaf, 0) == 0;
}

bool remove_directory(const char* name, const char16_t* wide) {
  ResolvedName r;
  const bool done = resolve_name(name, wide, &r) && unlinkat(r.dir_fd, r.leaf, AT_REMOVEDIR) == 0;
  const int saved = errno;
  forget_kept_walk();  // the folder may be one the last walk kept
  errno = saved;
  return done;
}

bool rename_file(const char* from, const char* to) {
  ResolvedName a, b;
  if (!resolve_name(from, nullptr, &a) || !own_folder(&a) || !resolve_name(to, nullptr, &b))
    return false;
  // MoveFile does not replace an existing target.
  struct stat st;
  if (fstatat(b.dir_fd, b.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  const bool done = renameat(a.dir_fd, a.leaf, b.dir_fd, b.leaf) == 0;
  const int saved = errno;
  forget_kept_walk();  // a folder the last walk kept may have moved
  errno = saved;
  return done;
}

int make_folder(const char* name, const char16_t* wide, uint32_t attributes) {
  if (inject_fault(Fault::kMakeFolder)) return 1;
  ResolvedName r;
  if (resolve_name(name, wide, &r) && mkdirat(r.dir_fd, r.leaf, 0777) == 0) {
    set_attributes(name, wide, attributes);
    return 0;
  }
  return errno == ENOENT || errno == ENOTDIR ? 2 : 1;
}

void set_dir_times(const char* folder, const FileTime* mtime, const FileTime* /*ctime*/,
                   const FileTime* atime) {
  // Folders take their times here on every system (no handle is needed for it); the
  // creation time cannot be set.
  auto given = [](const FileTime* t) { return t && t->is_set() ? t->to_u64() : 0; };
  uint64_t m = given(mtime), a = given(atime);
  if (!m && !a) return;
  ResolvedName r;
  if (!resolve_name(folder, nullptr, &r)) return;
  struct timespec times[2];
  times[0] = a ? file_time_to_timespec(a) : timespec{0, UTIME_OMIT};
  times[1] = m ? file_time_to_timespec(m) : timespec{0, UTIME_OMIT};
  utimensat(r.dir_fd, r.leaf, times, r.confined ? AT_SYMLINK_NOFOLLOW : 0);
}

bool get_current_folder(char* out, size_t capacity) {
  char native[kNativePathSize];
  if (capacity == 0 || !getcwd(native, sizeof native)) return false;
  native_to_ansi(native, out, capacity);
  return true;
}

bool set_current_folder(const char* path) {
  char native[kNativePathSize];
  native_name(path, nullptr, native);
  return chdir(native) == 0;
}

bool get_temp_folder(char* out, size_t capacity) {
  const char* tmp = std::getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = "/tmp";
  native_to_ansi(tmp, out, capacity);
  add_end_slash(out, capacity);
  for (char* p = out; *p; p++)
    if (*p == '\\') *p = '/';
  return true;
}

// --- Folder scanning ---

namespace {

// name/wide_name of an entry: the mask's folder part followed by the found name; the wide
// name is emptied when it is plain ASCII.
bool fill_entry(const char16_t* folder, const char* found_native, const char* native_dir,
                FindData* fd) {
  char16_t found[kPathSize];
  native_to_wide(found_native, found, kPathSize);
  if (wlen(folder) + wlen(found) >= kPathSize) return false;
  wcopy(fd->wide_name, folder);
  wappend(fd->wide_name, found);
  wide_to_ansi(fd->wide_name, fd->name, kPathSize);

  char full[kNativePathSize * 2];
  copy_bounded(full, native_dir, sizeof full);
  append_bounded(full, found_native, sizeof full);
  struct stat st;
  if (::stat(full, &st) != 0 && lstat(full, &st) != 0) return false;
  fd->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  fd->attributes = attributes_of(st);
  fd->is_directory = S_ISDIR(st.st_mode);
  fill_times(st, fd);
  fd->short_name[0] = 0;
  if (is_plain_ascii(fd->wide_name)) fd->wide_name[0] = 0;
  return true;
}

// The folder part of a wide mask, and its native form ("./" for an empty one).
void mask_folder(const char16_t* mask, char16_t* folder, char* native_dir) {
  size_t n = static_cast<size_t>(point_to_name(mask) - mask);
  wcopy_n(folder, mask, n);
  folder[n] = 0;
  if (n == 0) {
    std::strcpy(native_dir, "./");
  } else {
    native_name(nullptr, folder, native_dir);
    size_t len = std::strlen(native_dir);
    if (native_dir[len - 1] != '/') std::strcpy(native_dir + len, "/");  // "C:" style folder
  }
}

}  // namespace

void DirScanner::close_search() {
  if (handle_) closedir(static_cast<DIR*>(handle_));
  handle_ = nullptr;
}

bool DirScanner::next_entry(FindData* fd) {
  if (!wide_mask_[0]) return false;
  char16_t folder[kPathSize];
  char native_dir[kNativePathSize];
  mask_folder(wide_mask_, folder, native_dir);
  char name_mask[kPathSize];
  wide_to_ansi(point_to_name(wide_mask_), name_mask, kPathSize);

  if (first_) {
    handle_ = opendir(native_dir);
    failed_ = handle_ == nullptr;
    first_ = false;
  }
  if (!handle_) return false;
  DIR* dir = static_cast<DIR*>(handle_);
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    char16_t found[kPathSize];
    char found_ansi[kPathSize];
    native_to_wide(e->d_name, found, kPathSize);
    wide_to_ansi(found, found_ansi, kPathSize);
    // The system's own matching ignores case.
    if (!wildcard_match(name_mask, found_ansi, false)) continue;
    if (fill_entry(folder, e->d_name, native_dir, fd)) return true;
  }
  return false;
}

bool DirScanner::find_one(const char* name, const char16_t* wide, FindData* fd) {
  if (has_wildcards(name, wide)) return false;
  char16_t full[kPathSize];
  if (wide && *wide)
    wcopy_bounded(full, wide, kPathSize);
  else
    ansi_to_wide(name ? name : "", full, kPathSize);
  if (!full[0]) return false;
  char16_t folder[kPathSize];
  char native_dir[kNativePathSize];
  mask_folder(full, folder, native_dir);
  char found_native[kNativePathSize];
  native_name(nullptr, point_to_name(full), found_native);
  if (!found_native[0]) return false;
  return fill_entry(folder, found_native, native_dir, fd);
}

}  // namespace kiv
