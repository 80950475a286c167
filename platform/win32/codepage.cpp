// Code pages, case and comparisons through the system: the ANSI and OEM code pages of the
// machine, CharUpperA, and CompareStringA as the module has always compared names.
#include <windows.h>

#include <cstring>

#include "platform/encoding.h"
#include "platform/memory.h"
#include "platform/win32/win_names.h"

namespace kiv {

void init_lead_byte_table() {
  LeadByteTable& t = lead_byte_table();
  CPINFO info;
  t.multi_byte = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  for (int b = 0; b < 256; b++) t.lead[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) != 0;
}

bool ansi_to_wide(const char* narrow, char16_t* out, size_t capacity) {
  if (capacity == 0) return false;
  if (!narrow) narrow = "";
  int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, as_wide(out), static_cast<int>(capacity));
  if (n > 0) return true;
  out[capacity - 1] = 0;  // too long: keep what fits
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) out[0] = 0;
  return false;
}

namespace {

bool wide_to_code_page(const char16_t* wide, char* out, size_t capacity, DWORD flags) {
  if (capacity == 0) return false;
  if (!wide) wide = u"";
  int need = WideCharToMultiByte(CP_ACP, flags, as_wide(wide), -1, nullptr, 0, nullptr, nullptr);
  // A code page that refuses the flag (UTF-8 as the ANSI code page) holds every character.
  if (need <= 0 && flags && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    need = WideCharToMultiByte(CP_ACP, flags, as_wide(wide), -1, nullptr, 0, nullptr, nullptr);
  }
  if (need <= 0) {
    out[0] = 0;
    return false;
  }
  if (static_cast<size_t>(need) <= capacity) {
    WideCharToMultiByte(CP_ACP, flags, as_wide(wide), -1, out, static_cast<int>(capacity), nullptr,
                        nullptr);
    return true;
  }
  // Too long for the buffer: cut it, but never between the bytes of one character.
  char* whole = static_cast<char*>(mem_alloc(static_cast<size_t>(need)));
  out[0] = 0;
  if (!whole) return false;
  WideCharToMultiByte(CP_ACP, flags, as_wide(wide), -1, whole, need, nullptr, nullptr);
  const char* p = whole;
  while (*p) {
    const char* next = char_next(p);
    if (static_cast<size_t>(next - whole) > capacity - 1) break;
    p = next;
  }
  size_t n = static_cast<size_t>(p - whole);
  std::memcpy(out, whole, n);
  out[n] = 0;
  mem_free(whole);
  return false;
}

}  // namespace

bool wide_to_ansi(const char16_t* wide, char* out, size_t capacity) {
  return wide_to_code_page(wide, out, capacity, 0);
}

bool wide_to_ansi_shown(const char16_t* wide, char* out, size_t capacity) {
  return wide_to_code_page(wide, out, capacity, WC_NO_BEST_FIT_CHARS);
}

void oem_to_ansi(const char* src, char* dst) { OemToCharA(src, dst); }

void ansi_to_oem(const char* src, char* dst) { CharToOemA(src, dst); }

char upper_ansi_char(char c) {
  // With a zero high word CharUpperA takes and returns one character.
  ULONG_PTR v = static_cast<unsigned char>(c);
  return static_cast<char>(reinterpret_cast<ULONG_PTR>(CharUpperA(reinterpret_cast<LPSTR>(v))));
}

char16_t upper_wide_char(char16_t c) {
  ULONG_PTR v = c;
  return static_cast<char16_t>(reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(v))));
}

char upper_char(char c) {
  char ansi = 0, oem = 0;
  OemToCharBuffA(&c, &ansi, 1);
  char upper = upper_ansi_char(ansi);
  CharToOemBuffA(&upper, &oem, 1);
  return oem;
}

int compare_nocase(const char* a, const char* b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1) - 2;
}

int compare_nocase_n(const char* a, const char* b, size_t n) {
  // Counts that run past a terminator would make the system read past the string.
  int la = static_cast<int>(strnlen(a, n));
  int lb = static_cast<int>(strnlen(b, n));
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, la, b, lb) - 2;
}

}  // namespace kiv
