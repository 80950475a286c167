// File system operations of the Win32 backend, each in its W form when the system is of the
// NT family and a wide name was given, else in its A form.
#include <windows.h>

#include <cstring>

#include "platform/encoding.h"
#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "platform/win32/confined_win32.h"
#include "platform/win32/win_names.h"

namespace kiv {

// Returns the major version on NT-family systems and 0 elsewhere. The value is computed on the
// first call and kept in a static.
int is_nt() {
  static int version = -1;
  if (version < 0) {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    version = GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT
                  ? static_cast<int>(info.dwMajorVersion)
                  : 0;
  }
  return version;
}

void full_path(const char* src, char* dst) {
  char buf[kPathSize];
  DWORD n = GetFullPathNameA(src, sizeof buf, buf, nullptr);
  // On failure or a too-long result, dst receives src unchanged, which also makes src and dst the
  // same buffer allowed.
  if (n == 0 || n >= sizeof buf) {
    if (dst != src) copy_bounded(dst, src, kPathSize);
    return;
  }
  copy_bounded(dst, buf, kPathSize);
}

bool file_exists(const char* name, const char16_t* wide) {
  return get_attributes(name, wide) != kInvalidAttributes;
}

uint32_t get_attributes(const char* name, const char16_t* wide) {
  return use_wide(wide) ? GetFileAttributesW(as_wide(wide)) : GetFileAttributesA(as_narrow(name));
}

bool set_attributes(const char* name, const char16_t* wide, uint32_t attributes) {
  // An injected Fault::kSetAttributes makes the call fail before the disk is touched.
  if (inject_fault(Fault::kSetAttributes)) return false;
  // Only kProceed may change attributes, so a name reached through a link, or a link itself, is
  // left as it is.
  if (confined_verdict(name, wide, ConfinedUse::kChange) != ConfinedVerdict::kProceed) return false;
  return (use_wide(wide) ? SetFileAttributesW(as_wide(wide), attributes)
                         : SetFileAttributesA(as_narrow(name), attributes)) != 0;
}

// A link in the destination may be removed (the link, never what it names), but not reached
// through.
bool delete_file(const char* name, const char16_t* wide) {
  // Only kRefuse stops deletion. For kReplaceLink the call removes the link itself, never what it
  // points to.
  if (confined_verdict(name, wide, ConfinedUse::kCreate) == ConfinedVerdict::kRefuse) return false;
  return (use_wide(wide) ? DeleteFileW(as_wide(wide)) : DeleteFileA(as_narrow(name))) != 0;
}

bool remove_directory(const char* name, const char16_t* wide) {
  if (confined_verdict(name, wide, ConfinedUse::kCreate) == ConfinedVerdict::kRefuse) return false;
  return (use_wide(wide) ? RemoveDirectoryW(as_wide(wide))
                         : RemoveDirectoryA(as_narrow(name))) != 0;
}

bool rename_file(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

bool uses_windows_names() { return true; }

// Returns 0 when created, 1 on other failures (including an existing entry or a link in its
// place), and 2 when the parent path is missing or the verdict refuses the name.
int make_folder(const char* name, const char16_t* wide, uint32_t attributes) {
  if (inject_fault(Fault::kMakeFolder)) return 1;
  // Below a link there is nothing of ours; a link in the folder's place stays as it is, and
  // what would go into it finds no way there.
  switch (confined_verdict(name, wide, ConfinedUse::kCreate)) {
    case ConfinedVerdict::kRefuse:
      return 2;
    case ConfinedVerdict::kReplaceLink:
      return 1;
    case ConfinedVerdict::kProceed:
      break;
  }
  BOOL ok = use_wide(wide) ? CreateDirectoryW(as_wide(wide), nullptr)
                           : CreateDirectoryA(as_narrow(name), nullptr);
  if (ok) {
    // The attributes are applied after creation, and a failure there does not undo the folder.
    set_attributes(name, wide, attributes);
    return 0;
  }
  DWORD e = GetLastError();
  // ERROR_ALREADY_EXISTS and all other errors give 1.
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 2 : 1;
}

void set_dir_times(const char* folder, const FileTime* mtime, const FileTime* ctime,
                   const FileTime* atime) {
  // Folder times are set only on NT-family systems.
  if (!is_nt()) return;
  if (confined_verdict(folder, nullptr, ConfinedUse::kChange) != ConfinedVerdict::kProceed) return;
  // A time whose fields form no date converts to 0 and is left unchanged like an absent one.
  auto given = [](const FileTime* t) -> uint64_t { return t && t->is_set() ? t->to_u64() : 0; };
  DWORD attr = GetFileAttributesA(folder);
  // A read-only folder cannot be opened for writing, so the flag is cleared for the call and
  // restored at the end.
  bool cleared = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY) != 0;
  if (cleared) SetFileAttributesA(folder, 0);
  HANDLE h = CreateFileA(folder, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    uint64_t m = given(mtime), c = given(ctime), a = given(atime);
    FILETIME fm = to_filetime(m), fc = to_filetime(c), fa = to_filetime(a);
    // SetFileTime takes creation, access and write time in that order, and a null pointer leaves
    // that time unchanged.
    SetFileTime(h, c ? &fc : nullptr, a ? &fa : nullptr, m ? &fm : nullptr);
    CloseHandle(h);
  }
  if (cleared) SetFileAttributesA(folder, attr);
}

bool get_current_folder(char* out, size_t capacity) {
  if (capacity == 0) return false;
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(capacity), out);
  // A result of capacity or more is the size needed, meaning the path did not fit. The buffer is
  // then emptied.
  if (n == 0 || n >= capacity) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool set_current_folder(const char* path) { return SetCurrentDirectoryA(path) != 0; }

bool get_temp_folder(char* out, size_t capacity) {
  if (capacity == 0) return false;
  // GetTempPathA reports a too-small buffer the same way, so the same test applies.
  DWORD n = GetTempPathA(static_cast<DWORD>(capacity), out);
  if (n == 0 || n >= capacity) {
    out[0] = 0;
    return false;
  }
  return true;
}

// --- Folder scanning ---

namespace {

void fill_common(DWORD attributes, DWORD size_high, DWORD size_low, const FILETIME& write,
                 const FILETIME& create, const FILETIME& access, FindData* fd) {
  // The high and low halves form one 64-bit size.
  fd->size = (static_cast<uint64_t>(size_high) << 32) | size_low;
  fd->attributes = attributes;
  fd->is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fd->mtime.from_system_time(from_filetime(write));
  fd->ctime.from_system_time(from_filetime(create));
  fd->atime.from_system_time(from_filetime(access));
}

// The mask's folder part followed by the found name, cut to the buffer.
bool fill_wide(const char16_t* mask, const WIN32_FIND_DATAW& w, FindData* fd) {
  size_t folder = static_cast<size_t>(point_to_name(mask) - mask);
  const char16_t* found = reinterpret_cast<const char16_t*>(w.cFileName);
  // The folder part plus the found name must leave room for the terminator. Longer names are
  // skipped by the caller.
  if (folder + wlen(found) >= kPathSize) return false;
  wcopy_n(fd->wide_name, mask, folder);
  wcopy(fd->wide_name + folder, found);
  wide_to_ansi(fd->wide_name, fd->name, kPathSize);
  // An empty wide name marks a name the narrow form carries exactly, since use_wide checks for it.
  if (is_plain_ascii(fd->wide_name)) fd->wide_name[0] = 0;
  wide_to_ansi(reinterpret_cast<const char16_t*>(w.cAlternateFileName), fd->short_name,
               sizeof fd->short_name);
  fill_common(w.dwFileAttributes, w.nFileSizeHigh, w.nFileSizeLow, w.ftLastWriteTime,
              w.ftCreationTime, w.ftLastAccessTime, fd);
  return true;
}

bool fill_narrow(const char* mask, const WIN32_FIND_DATAA& a, FindData* fd) {
  size_t folder = static_cast<size_t>(point_to_name(mask) - mask);
  if (folder + std::strlen(a.cFileName) >= kPathSize) return false;
  std::memcpy(fd->name, mask, folder);
  std::strcpy(fd->name + folder, a.cFileName);
  // The wide name is converted from the ANSI code page and cleared again for plain ASCII, as in
  // fill_wide.
  ansi_to_wide(fd->name, fd->wide_name, kPathSize);
  if (is_plain_ascii(fd->name)) fd->wide_name[0] = 0;
  copy_bounded(fd->short_name, a.cAlternateFileName, sizeof fd->short_name);
  fill_common(a.dwFileAttributes, a.nFileSizeHigh, a.nFileSizeLow, a.ftLastWriteTime,
              a.ftCreationTime, a.ftLastAccessTime, fd);
  return true;
}

bool is_dot_entry(const char16_t* n) {
  // Only "." and ".." are skipped; other names beginning with a dot are kept.
  return n[0] == u'.' && (n[1] == 0 || (n[1] == u'.' && n[2] == 0));
}

bool is_dot_entry(const char* n) {
  return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

}  // namespace

void DirScanner::close_search() {
  // Safe to call twice, because the handle is cleared after closing.
  if (handle_) FindClose(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool DirScanner::next_entry(FindData* fd) {
  // A scanner with neither mask set yields nothing.
  if (!mask_[0] && !wide_mask_[0]) return false;
  // The wide calls are used only on NT-family systems and only when a wide mask was given.
  bool wide = is_nt() != 0 && wide_mask_[0];
  for (;;) {
    WIN32_FIND_DATAW w;
    WIN32_FIND_DATAA a;
    if (first_) {
      HANDLE h = wide ? FindFirstFileW(as_wide(wide_mask_), &w) : FindFirstFileA(mask_, &a);
      if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Nothing found is an empty result, not a failure. Only other errors set failed_.
        failed_ = error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES;
        first_ = false;
        return false;
      }
      handle_ = h;
    } else {
      // After a failed first search no handle exists, and every later call returns false.
      if (!handle_) return false;
      HANDLE h = static_cast<HANDLE>(handle_);
      if (!(wide ? FindNextFileW(h, &w) : FindNextFileA(h, &a))) return false;
    }
    first_ = false;
    // Dot entries and names too long for the buffer are skipped by looping to the next entry.
    if (wide ? is_dot_entry(reinterpret_cast<const char16_t*>(w.cFileName))
             : is_dot_entry(a.cFileName))
      continue;
    if (wide ? fill_wide(wide_mask_, w, fd) : fill_narrow(mask_, a, fd)) return true;
  }
}

bool DirScanner::find_one(const char* name, const char16_t* wide, FindData* fd) {
  // Only a single exact name is looked up. A name with wildcards finds nothing.
  if (has_wildcards(name, wide)) return false;
  if (use_wide(wide)) {
    WIN32_FIND_DATAW w;
    HANDLE h = FindFirstFileW(as_wide(wide), &w);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return fill_wide(wide, w, fd);
  }
  if (is_nt()) {
    // The wide calls with the narrow name converted, so that the found name keeps its form.
    char16_t converted[kPathSize];
    ansi_to_wide(as_narrow(name), converted, kPathSize);
    WIN32_FIND_DATAW w;
    HANDLE h = FindFirstFileW(as_wide(converted), &w);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return fill_wide(converted, w, fd);
  }
  WIN32_FIND_DATAA a;
  HANDLE h = FindFirstFileA(as_narrow(name), &a);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  // Only systems outside the NT family reach the narrow search.
  return fill_narrow(as_narrow(name), a, fd);
}

}  // namespace kiv
