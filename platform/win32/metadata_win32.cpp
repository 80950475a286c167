// Metadata backend of the Win32 build: the token privileges for restoring descriptors, the
// descriptor call itself, and the raw times of an entry kept around the writing of a stream.
#include <windows.h>

#include "platform/metadata.h"
#include "platform/paths.h"
#include "platform/win32/confined_win32.h"

namespace kiv {

namespace {

bool use_wide(const char16_t* wide) { return is_nt() && wide && *wide; }

const wchar_t* as_wchar(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

uint64_t to_u64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME to_filetime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

bool enable_privilege(HANDLE token, const char* privilege) {
  TOKEN_PRIVILEGES tp;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid)) return false;
  if (!AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr)) return false;
  // AdjustTokenPrivileges succeeds with ERROR_NOT_ALL_ASSIGNED when the privilege is not held.
  return GetLastError() == ERROR_SUCCESS;
}

}  // namespace

bool enable_security_privileges() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  bool sacl_allowed = enable_privilege(token, "SeSecurityPrivilege");
  enable_privilege(token, "SeRestorePrivilege");
  CloseHandle(token);
  return sacl_allowed;
}

bool set_file_security(const char* name, const char16_t* wide, uint32_t information,
                       const uint8_t* descriptor, size_t /*size*/) {
  // The system applies a descriptor to what a link names: never through a link here.
  if (confined_verdict(name, wide, ConfinedUse::kChange) != ConfinedVerdict::kProceed) return false;
  auto* sd = const_cast<PSECURITY_DESCRIPTOR>(static_cast<const void*>(descriptor));
  if (use_wide(wide)) return SetFileSecurityW(as_wchar(wide), information, sd) != 0;
  return SetFileSecurityA(name, information, sd) != 0;
}

bool read_entry_state(const char* name, const char16_t* wide, EntryState* state) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  BOOL ok = use_wide(wide) ? GetFileAttributesExW(as_wchar(wide), GetFileExInfoStandard, &data)
                           : GetFileAttributesExA(name, GetFileExInfoStandard, &data);
  if (!ok) return false;
  state->attributes = data.dwFileAttributes;
  state->creation = to_u64(data.ftCreationTime);
  state->access = to_u64(data.ftLastAccessTime);
  state->modification = to_u64(data.ftLastWriteTime);
  return true;
}

bool restore_entry_times(const char* name, const char16_t* wide, const EntryState& state) {
  if (confined_verdict(name, wide, ConfinedUse::kChange) != ConfinedVerdict::kProceed) return false;
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Backup semantics lets a folder entry be opened as well.
  HANDLE h = use_wide(wide) ? CreateFileW(as_wchar(wide), access, share, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                            : CreateFileA(name, access, share, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME c = to_filetime(state.creation), a = to_filetime(state.access),
           m = to_filetime(state.modification);
  BOOL ok = SetFileTime(h, state.creation ? &c : nullptr, state.access ? &a : nullptr,
                        state.modification ? &m : nullptr);
  CloseHandle(h);
  return ok != 0;
}

}  // namespace kiv
