// Process services of the POSIX backend. The last-error value is errno; ending the process
// flushes standard output but runs no destructors or leak checks, like ExitProcess.
#include "platform/system.h"

#include <time.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/encoding.h"

namespace kiv {

uint32_t tick_count() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds from an unspecified monotonic start, cut to 32 bits, so the value wraps about
  // every 49.7 days. Only differences between two readings are meaningful.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t get_last_error() { return static_cast<uint32_t>(errno); }

void set_last_error(uint32_t value) { errno = static_cast<int>(value); }

void exit_process(int code) {
  // Flushes every open output stream, because _exit runs no atexit handlers or static destructors.
  std::fflush(nullptr);
  _exit(code);
}

bool set_environment(const char* name, const char* value) {
  if (!name || !*name) return false;
  // A null value removes the variable instead of setting it.
  return value ? setenv(name, value, 1) == 0 : unsetenv(name) == 0;
}

bool expand_environment(const char* src, char* dst, size_t capacity) {
  if (capacity == 0) return false;
  size_t n = 0;
  bool fits = true;
  auto put = [&](const char* s, size_t len) {
    for (size_t i = 0; i < len; i++) {
      // One byte is always kept for the terminator. Once the output is full, fits turns false and
      // the outer loop stops.
      if (n + 1 >= capacity) {
        fits = false;
        return;
      }
      dst[n++] = s[i];
    }
  };
  const char* p = src ? src : "";
  while (*p && fits) {
    const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    // An empty name ("%%"), a name of 256 bytes or more, or an unset name is copied literally one
    // character at a time. With HOME=/h, "%HOME%/a" gives "/h/a" while "%NOPE%x" stays as it is.
    if (close && close > p + 1) {
      char var[256];
      size_t len = static_cast<size_t>(close - p - 1);
      const char* value = nullptr;
      if (len < sizeof var) {
        std::memcpy(var, p + 1, len);
        var[len] = 0;
        value = std::getenv(var);
      }
      if (value) {
        put(value, std::strlen(value));
        p = close + 1;
        continue;
      }
    }
    put(p, 1);
    p++;
  }
  dst[n] = 0;
  return fits;
}

void sleep_ms(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep stores the unslept remainder back into ts, so after a signal the sleep resumes for
  // only the time left.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int format_text_v(char* out, size_t capacity, const char* format, va_list args) {
  if (capacity == 0) return 0;
  int n = std::vsnprintf(out, capacity, format ? format : "", args);
  // The output is terminated whether or not the text was cut or formatting failed.
  out[capacity - 1] = 0;
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  // vsnprintf reports the length it wanted, so the result is clamped to what was stored. With
  // capacity 8 and a 20-character text it returns 7.
  return static_cast<size_t>(n) >= capacity ? static_cast<int>(capacity - 1) : n;
}

bool random_bytes(void* out, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop continues until the whole buffer
    // is filled.
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

char** utf8_arguments(int* argc) {
  *argc = 0;
  // Null with a zero count tells the caller to keep main's own arguments, which are already UTF-8
  // here.
  return nullptr;
}

}  // namespace kiv
