// DiskFile's handle primitives over the Win32 file API, with the open modes, sharing and
// flags the module has always used; A or W calls by is_nt and the wide name.
#include <windows.h>

#include "platform/disk_file.h"
#include "platform/file_backend.h"
#include "platform/win32/confined_win32.h"
#include "platform/win32/win_names.h"

namespace kiv {

namespace {

inline HANDLE h_of(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Maps the Win32 failure value to DiskFile::kInvalidHandle, so callers test one sentinel whatever
// the API returned.
intptr_t result_of(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? DiskFile::kInvalidHandle : reinterpret_cast<intptr_t>(h);
}

}  // namespace

// Opens only an existing entry (OPEN_EXISTING). A read-only open skips the confinement check,
// while an update it refuses fails with ERROR_ACCESS_DENIED, as if the system had denied it. Other
// readers are always admitted, and other writers only with share_write.
intptr_t os_open(const char* name, const char16_t* wide, bool update, bool share_write) {
  if (update && confined_verdict(name, wide, ConfinedUse::kChange) != ConfinedVerdict::kProceed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return DiskFile::kInvalidHandle;
  }
  DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (share_write ? FILE_SHARE_WRITE : 0);
  HANDLE h = use_wide(wide) ? CreateFileW(as_wide(wide), access, share, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                            : CreateFileA(as_narrow(name), access, share, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return result_of(h);
}

intptr_t os_create(const char* name, const char16_t* wide) {
  // A link where the file goes is replaced by the file, never written through.
  switch (confined_verdict(name, wide, ConfinedUse::kCreate)) {
    case ConfinedVerdict::kRefuse:
      SetLastError(ERROR_ACCESS_DENIED);
      return DiskFile::kInvalidHandle;
    case ConfinedVerdict::kReplaceLink:
      if (!remove_link(name, wide)) return DiskFile::kInvalidHandle;
      break;
    case ConfinedVerdict::kProceed:
      break;
  }
  // CREATE_ALWAYS truncates an existing file to zero length; while the handle is open, other
  // processes may read the file but not write it.
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  HANDLE h = use_wide(wide) ? CreateFileW(as_wide(wide), access, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, 0, nullptr)
                            : CreateFileA(as_narrow(name), access, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, 0, nullptr);
  return result_of(h);
}

bool os_close(intptr_t handle) { return CloseHandle(h_of(handle)) != 0; }

// got is set only on success, and a true return with zero bytes means end of file.
bool os_read(intptr_t handle, void* buffer, size_t count, size_t* got) {
  DWORD n = 0;
  if (!ReadFile(h_of(handle), buffer, static_cast<DWORD>(count), &n, nullptr)) return false;
  *got = n;
  return true;
}

// The count written is reported even when the call fails, and a short write counts as failure, so
// true means every byte went out.
bool os_write(intptr_t handle, const void* buffer, size_t count, size_t* written) {
  DWORD n = 0;
  BOOL ok = WriteFile(h_of(handle), buffer, static_cast<DWORD>(count), &n, nullptr);
  *written = n;
  return ok && n == count;
}

// The offset is split into 32-bit halves, with the high half passed in and returned through high.
// For example 0x100000005 goes in as high 1, low 5, and a result of high 1, low 5 reassembles to
// the same 64-bit position.
bool os_seek(intptr_t handle, int64_t offset, int method, int64_t* position) {
  LONG high = static_cast<LONG>(offset >> 32);
  // A low result of 0xFFFFFFFF is a valid position; only the last error tells a failure.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(h_of(handle), static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                             static_cast<DWORD>(method));
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *position = static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
  return true;
}

bool os_set_end(intptr_t handle) { return SetEndOfFile(h_of(handle)) != 0; }

// Character devices such as the console or NUL, and pipes, count as devices; a disk file or an
// unknown type does not.
bool os_is_device(intptr_t handle) {
  DWORD type = GetFileType(h_of(handle));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// A zero time is passed as null, which leaves that time unchanged. SetFileTime takes creation,
// access and write in that order, unlike this function's parameter order.
bool os_set_times(intptr_t handle, uint64_t mtime, uint64_t ctime, uint64_t atime) {
  FILETIME m = to_filetime(mtime), c = to_filetime(ctime), a = to_filetime(atime);
  return SetFileTime(h_of(handle), ctime ? &c : nullptr, atime ? &a : nullptr,
                     mtime ? &m : nullptr) != 0;
}

}  // namespace kiv
