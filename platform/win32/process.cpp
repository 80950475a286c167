// Program path and program start of the Win32 backend. The command line is quoted by the rules
// the C runtime's argument splitter reverses, so every argument arrives as it was given.
#include "platform/process.h"

#include <windows.h>

#include "platform/containers.h"

namespace kiv {

bool own_program_path(char* out, size_t capacity) {
  if (capacity == 0) return false;
  DWORD n = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(capacity));
  return n > 0 && n < capacity;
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

int run_program(const char* const* argv) {
  ByteArray line;
  for (const char* const* a = argv; *a; a++) {
    if (a != argv) line.push(' ');
    append_quoted(line, *a);
  }
  line.push(0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, reinterpret_cast<char*>(line.data()), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

}  // namespace kiv
