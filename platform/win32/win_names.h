// Helpers of the Win32 backend: the choice between the W and the A form of a call, and
// UTF-16 text handed to the system. Internal to the Win32 backend.
#pragma once
#include <windows.h>

#include "platform/paths.h"

namespace kiv {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units must be the system's WCHAR");

inline bool use_wide(const char16_t* wide) { return is_nt() != 0 && wide && *wide; }
inline LPCWSTR as_wide(const char16_t* s) { return reinterpret_cast<LPCWSTR>(s); }
inline LPWSTR as_wide(char16_t* s) { return reinterpret_cast<LPWSTR>(s); }
inline const char* as_narrow(const char* s) { return s ? s : ""; }

inline uint64_t from_filetime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME to_filetime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

}  // namespace kiv
