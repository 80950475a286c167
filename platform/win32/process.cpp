// Program path and program start of the Win32 backend. The command line is quoted by the rules
// the C runtime's argument splitter reverses, so every argument arrives as it was given.
#include "platform/process.h"

#include <windows.h>

#include "platform/containers.h"
#include "platform/paths.h"

namespace kiv {

// GetModuleFileName returns the full capacity when it cuts the path, so only n below capacity
// counts as success. With utf8 the path is read wide and converted; the conversion fails, giving
// false, when out cannot hold it with its terminator.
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

namespace {

// Starts the program and waits for it; with output, its standard output and error are read
// from a pipe into it and its input is empty.
int start_and_wait(const char* const* argv, bool utf8, ByteArray* output) {
  ByteArray line;
  for (const char* const* a = argv; *a; a++) {
    if (a != argv) line.push(' ');
    append_quoted(line, *a);
  }
  // The terminator lets MultiByteToWideChar take length -1 and ends the command line that
  // CreateProcess reads.
  line.push(0);
  HANDLE read_end = nullptr, write_end = nullptr, nul = INVALID_HANDLE_VALUE;
  BOOL inherit = FALSE;
  if (output) {
    // Both pipe ends and the NUL handle are created inheritable. The read end is then made
    // private, so only the write end and NUL reach the child.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return -1;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    inherit = TRUE;
  }
  PROCESS_INFORMATION pi = {};
  BOOL started = FALSE;
  if (utf8) {
    int size = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(line.data()), -1, nullptr, 0);
    if (size > 0) {
      GrowArray<wchar_t> wide;
      wide.add(static_cast<size_t>(size));
      MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(line.data()), -1, wide.data(), size);
      STARTUPINFOW si = {};
      si.cb = sizeof si;
      if (output) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nul;
        si.hStdOutput = si.hStdError = write_end;
      }
      started = CreateProcessW(nullptr, wide.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &si, &pi);
    }
  } else {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (output) {
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = nul;
      si.hStdOutput = si.hStdError = write_end;
    }
    // CreateProcess may write into the command-line buffer, which is why both calls get non-const
    // buffers.
    started = CreateProcessA(nullptr, reinterpret_cast<char*>(line.data()), nullptr, nullptr, inherit, 0, nullptr,
                             nullptr, &si, &pi);
  }
  // The parent's copy of the write end is closed first, so ReadFile stops once the child's copies
  // close. All output is read before the wait, so a child blocked on a full pipe can still finish.
  if (output) {
    CloseHandle(write_end);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (started) {
      uint8_t chunk[4096];
      DWORD n = 0;
      while (ReadFile(read_end, chunk, sizeof chunk, &n, nullptr) && n > 0) output->append(chunk, n);
    }
    CloseHandle(read_end);
  }
  if (!started) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  // The exit code stays 1 if GetExitCodeProcess fails.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int run_program(const char* const* argv, bool utf8) { return start_and_wait(argv, utf8, nullptr); }

int run_program_captured(const char* const* argv, bool utf8, ByteArray& output) {
  return start_and_wait(argv, utf8, &output);
}

}  // namespace kiv
