// The Win32 side of the rule for links inside the output root (file_backend.h).
#include "platform/win32/confined_win32.h"

#include <windows.h>

#include "platform/encoding.h"
#include "platform/paths.h"
#include "platform/win32/win_names.h"

namespace kiv {

namespace {

// An empty root_path turns every check off, so confined_verdict lets names through.
wchar_t root_path[kPathSize];  // full path; empty without a root

// Full path of a name in UTF-16; false when it does not fit.
bool full_wide(const char* name, const char16_t* wide, wchar_t* out) {
  wchar_t given[kPathSize];
  // A wide name is copied unit by unit and cut to kPathSize - 1 units. Otherwise the narrow name
  // is converted from the ANSI code page.
  if (use_wide(wide)) {
    size_t i = 0;
    for (; wide[i] && i + 1 < kPathSize; i++) given[i] = static_cast<wchar_t>(wide[i]);
    given[i] = 0;
  } else if (!MultiByteToWideChar(CP_ACP, 0, as_narrow(name), -1, given, kPathSize)) {
    return false;
  }
  DWORD n = GetFullPathNameW(given, kPathSize, out, nullptr);
  // When the buffer is too small, GetFullPathNameW returns the size it needs, so only a result
  // below kPathSize means the path fit.
  return n > 0 && n < kPathSize;
}

class Win32Probe final : public EntryProbe {
 public:
  EntryKind entry_kind(const char16_t* path) override {
    LPCWSTR p = as_wide(path);
    // The entry itself, not what a link names.
    HANDLE h = CreateFileW(p, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    DWORD attributes;
    if (h != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info;
      BOOL ok = GetFileInformationByHandle(h, &info);
      CloseHandle(h);
      // If the handle or its information cannot be had, the attributes come from
      // GetFileAttributesW.
      attributes = ok ? info.dwFileAttributes : GetFileAttributesW(p);
    } else {
      attributes = GetFileAttributesW(p);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
    uint32_t tag = 0;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      WIN32_FIND_DATAW found;
      HANDLE f = FindFirstFileW(p, &found);
      if (f != INVALID_HANDLE_VALUE) {
        // For an entry carrying the reparse attribute, dwReserved0 holds its reparse tag.
        tag = found.dwReserved0;
        FindClose(f);
      } else {
        tag = kReparseTagMountPoint;  // unknown: taken as the kind that redirects
      }
    }
    return entry_kind_of(attributes, tag);
  }
};

}  // namespace

bool set_output_root(const char* name, const char16_t* wide) {
  clear_output_root();
  // Systems outside the NT family keep no root and report success, so all later names proceed.
  if (!is_nt()) return true;
  // A null or empty name makes the current folder the root. A path that does not fit leaves the
  // root empty, and the result is then false.
  if (!full_wide(name && *name ? name : ".", wide, root_path)) root_path[0] = 0;
  return root_path[0] != 0;
}

void clear_output_root() { root_path[0] = 0; }

ConfinedVerdict confined_verdict(const char* name, const char16_t* wide, ConfinedUse use) {
  if (!root_path[0] || !is_nt()) return ConfinedVerdict::kProceed;
  wchar_t path[kPathSize];
  // A name whose full path cannot be formed is refused rather than let through unchecked.
  if (!full_wide(name, wide, path)) return ConfinedVerdict::kRefuse;
  Win32Probe probe;
  return check_confined(reinterpret_cast<const char16_t*>(root_path),
                        reinterpret_cast<const char16_t*>(path), use, probe);
}

bool remove_link(const char* name, const char16_t* wide) {
  DWORD attributes = use_wide(wide) ? GetFileAttributesW(as_wide(wide))
                                    : GetFileAttributesA(as_narrow(name));
  // A name that no longer exists counts as removed.
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // RemoveDirectory removes a junction or folder link itself, leaving the folder it names
  // untouched.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return (use_wide(wide) ? RemoveDirectoryW(as_wide(wide)) : RemoveDirectoryA(as_narrow(name))) != 0;
  return (use_wide(wide) ? DeleteFileW(as_wide(wide)) : DeleteFileA(as_narrow(name))) != 0;
}

}  // namespace kiv
