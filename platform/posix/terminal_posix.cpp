// The terminal on POSIX systems: termios for hidden input, TIOCGWINSZ for the width, SIGINT
// caught into a flag. Typed text is UTF-8 and becomes code page 1252 for the engine.
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/encoding.h"
#include "platform/paths.h"
#include "platform/terminal.h"

namespace kiv {

namespace {

volatile sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

}  // namespace

bool stream_is_terminal(int stream) { return isatty(stream) == 1; }

void write_terminal_text(int stream, const char* utf8, size_t size) {
  std::fwrite(utf8, 1, size, stream == kStderr ? stderr : stdout);
}

bool read_terminal_line(char* out, size_t capacity, bool hidden) {
  if (capacity == 0 || !isatty(STDIN_FILENO)) return false;
  struct termios saved;
  bool restore = false;
  if (hidden && tcgetattr(STDIN_FILENO, &saved) == 0) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  char utf8[kPathSize * 3];
  size_t n = 0;
  bool got_any = false, ended = false;
  for (;;) {
    char c;
    ssize_t r = ::read(STDIN_FILENO, &c, 1);
    if (r < 0 && errno == EINTR) {
      if (interrupted) break;
      continue;
    }
    if (r <= 0) break;
    got_any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (c != '\r' && n + 1 < sizeof utf8) utf8[n++] = c;
  }
  utf8[n] = 0;
  if (restore) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (::write(STDERR_FILENO, "\n", 1) < 0) {
      // Nothing to do about a terminal that cannot take the line end.
    }
  }
  char16_t wide[kPathSize];
  utf8_to_wide(utf8, wide, kPathSize);
  wide_to_ansi(wide, out, capacity);
  return ended || got_any;
}

int terminal_width() {
  struct winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void catch_interrupt() {
  struct sigaction sa = {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

bool interrupt_requested() { return interrupted != 0; }

}  // namespace kiv
