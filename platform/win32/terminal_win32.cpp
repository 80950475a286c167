// The terminal on Windows: the console of the process, read as UTF-16 so that the console
// code page does not matter, and Ctrl+C caught by a console control handler.
#include <windows.h>

#include <cstdio>

#include "platform/encoding.h"
#include "platform/paths.h"
#include "platform/terminal.h"

namespace kiv {

namespace {

volatile LONG interrupted = 0;

BOOL WINAPI on_control(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    InterlockedExchange(&interrupted, 1);
    return TRUE;
  }
  return FALSE;
}

HANDLE std_handle(int stream) {
  return GetStdHandle(stream == kStdin ? STD_INPUT_HANDLE
                                       : stream == kStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool stream_is_terminal(int stream) {
  DWORD mode;
  HANDLE h = std_handle(stream);
  return h != INVALID_HANDLE_VALUE && h && GetConsoleMode(h, &mode);
}

void write_terminal_text(int stream, const char* utf8, size_t size) {
  FILE* file = stream == kStderr ? stderr : stdout;
  HANDLE h = std_handle(stream);
  DWORD mode;
  if (h == INVALID_HANDLE_VALUE || !h || !GetConsoleMode(h, &mode)) {
    std::fwrite(utf8, 1, size, file);
    return;
  }
  // Whatever the C library still holds for either stream comes first.
  std::fflush(stdout);
  std::fflush(stderr);
  // In pieces that end on a character boundary (never inside a UTF-8 sequence).
  wchar_t wide[1024];
  size_t done = 0;
  while (done < size) {
    size_t piece = size - done;
    if (piece > 1000) {
      piece = 1000;
      while (piece > 0 && (static_cast<unsigned char>(utf8[done + piece]) & 0xC0) == 0x80) piece--;
      if (piece == 0) piece = 1000;
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8 + done, static_cast<int>(piece), wide, 1024);
    DWORD written = 0;
    if (n > 0) WriteConsoleW(h, wide, static_cast<DWORD>(n), &written, nullptr);
    done += piece;
  }
}

bool read_terminal_line(char* out, size_t capacity, bool hidden) {
  if (capacity == 0) return false;
  HANDLE in = std_handle(kStdin);
  DWORD mode;
  if (in == INVALID_HANDLE_VALUE || !in || !GetConsoleMode(in, &mode)) return false;
  if (hidden) SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  wchar_t line[kPathSize];
  DWORD got = 0;
  BOOL ok = ReadConsoleW(in, line, kPathSize - 1, &got, nullptr);
  if (hidden) {
    SetConsoleMode(in, mode);
    DWORD written;
    WriteConsoleW(std_handle(kStderr), L"\r\n", 2, &written, nullptr);
  }
  if (!ok || got == 0) return false;
  while (got > 0 && (line[got - 1] == L'\n' || line[got - 1] == L'\r')) got--;
  line[got] = 0;
  char16_t wide[kPathSize];
  for (DWORD i = 0; i <= got; i++) wide[i] = static_cast<char16_t>(line[i]);
  wide_to_ansi(wide, out, capacity);
  return true;
}

int terminal_width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(std_handle(kStderr), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

void catch_interrupt() { SetConsoleCtrlHandler(on_control, TRUE); }

bool interrupt_requested() { return interrupted != 0; }

}  // namespace kiv
