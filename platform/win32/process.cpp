// Program path and program start of the Win32 backend. The command line is quoted by the rules
// the C runtime's argument splitter reverses, so every argument arrives as it was given.
#include "platform/process.h"

#include <windows.h>

#include "platform/containers.h"
#include "platform/paths.h"

namespace kiv {

bool own_program_path(char* out, size_t capacity, bool utf8) {
  if (capacity == 0) return false;
  if (!utf8) {
    DWORD n = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(capacity));
    return n > 0 && n < capacity;
  }
  wchar_t wide[kPathSize];
  DWORD n = GetModuleFileNameW(nullptr, wide, kPathSize);
  if (n == 0 || n >= kPathSize) return false;
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(capacity), nullptr, nullptr);
  return size > 0;
}

namespace {

void append_quoted(ByteArray& line, const char* arg) {
  line.push('"');
  for (const char* p = arg;; p++) {
    size_t backslashes = 0;
    while (*p == '\\') backslashes++, p++;
    if (!*p) {
      // Backslashes before the closing quote are doubled.
      for (size_t i = 0; i < backslashes * 2; i++) line.push('\\');
      break;
    }
    if (*p == '"') {
      for (size_t i = 0; i < backslashes * 2 + 1; i++) line.push('\\');
    } else {
      for (size_t i = 0; i < backslashes; i++) line.push('\\');
    }
    line.push(static_cast<uint8_t>(*p));
  }
  line.push('"');
}

}  // namespace

int run_program(const char* const* argv, bool utf8) {
  ByteArray line;
  for (const char* const* a = argv; *a; a++) {
    if (a != argv) line.push(' ');
    append_quoted(line, *a);
  }
  line.push(0);
  PROCESS_INFORMATION pi = {};
  if (utf8) {
    int size = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(line.data()), -1, nullptr, 0);
    if (size <= 0) return -1;
    GrowArray<wchar_t> wide;
    wide.add(static_cast<size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(line.data()), -1, wide.data(), size);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  } else {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (!CreateProcessA(nullptr, reinterpret_cast<char*>(line.data()), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi))
      return -1;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

}  // namespace kiv
