// Process services of the Win32 backend.
#include "platform/system.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

namespace kiv {

uint32_t tick_count() { return GetTickCount(); }

uint32_t get_last_error() { return GetLastError(); }

void set_last_error(uint32_t value) { SetLastError(value); }

void exit_process(int code) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

bool set_environment(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

bool expand_environment(const char* src, char* dst, size_t capacity) {
  if (capacity == 0) return false;
  DWORD n = ExpandEnvironmentStringsA(src ? src : "", dst, static_cast<DWORD>(capacity));
  dst[capacity - 1] = 0;
  if (n == 0) dst[0] = 0;
  return n != 0 && n <= capacity;
}

void sleep_ms(uint32_t ms) { Sleep(ms); }

int format_text_v(char* out, size_t capacity, const char* format, va_list args) {
  if (capacity == 0) return 0;
  // The system's own formatter: the C99 one of the runtime would add ten kilobytes to the
  // module for conversions the engine never uses. It returns -1 when the text was cut.
  int n = _vsnprintf(out, capacity, format ? format : "", args);
  out[capacity - 1] = 0;
  if (n < 0 || static_cast<size_t>(n) >= capacity) return static_cast<int>(std::strlen(out));
  return n;
}

bool random_bytes(void* out, size_t size) {
  // RtlGenRandom, exported by advapi32 as SystemFunction036 since Windows XP.
  using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
  static GenRandom gen = nullptr;
  if (!gen) {
    // advapi32 is a known system library, so the bare name cannot be planted.
    HMODULE lib = GetModuleHandleA("advapi32.dll");
    if (!lib) lib = LoadLibraryA("advapi32.dll");
    if (lib) {
      gen = reinterpret_cast<GenRandom>(
          reinterpret_cast<void*>(GetProcAddress(lib, "SystemFunction036")));
    }
  }
  return gen && gen(out, static_cast<ULONG>(size));
}

char** utf8_arguments(int* argc) {
  *argc = 0;
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return nullptr;
  // Kept for the whole process, as main's own argv is.
  char** out = static_cast<char**>(HeapAlloc(GetProcessHeap(), 0, sizeof(char*) * (n + 1)));
  if (!out) return nullptr;
  for (int i = 0; i < n; i++) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    out[i] = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size > 0 ? size : 1));
    if (!out[i]) return nullptr;
    out[i][0] = 0;
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, out[i], size, nullptr, nullptr);
  }
  out[n] = nullptr;
  LocalFree(wide);
  *argc = n;
  return out;
}

}  // namespace kiv
