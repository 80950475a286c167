// Small process services of the two backends: ticks, the last-error value, bounded
// formatting, environment, and ending the process.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace kiv {

uint32_t tick_count();  // milliseconds, wrapping
uint32_t get_last_error();
void set_last_error(uint32_t value);
[[noreturn]] void exit_process(int code);
bool set_environment(const char* name, const char* value);
// Expands %NAME% references; unknown names stay as written. Returns false when cut.
bool expand_environment(const char* src, char* dst, size_t capacity);
void sleep_ms(uint32_t ms);
// Fills a buffer from the system's cryptographic random source; false when it has none.
bool random_bytes(void* out, size_t size);

// The process's arguments in UTF-8, argv[0] included, for the command-line tools: on Windows
// read from the UTF-16 command line (the C library's argv holds the ANSI code page only); null
// where main's own arguments are UTF-8 already.
char** utf8_arguments(int* argc);

// Bounded printf-style formatting; the output is always terminated.
#if defined(__MINGW32__)
#define KIV_PRINTF_FORMAT ms_printf  // the system's formatter: no %lld or %zu, the compiler says so
#else
#define KIV_PRINTF_FORMAT printf
#endif
int format_text(char* out, size_t capacity, const char* format, ...)
    __attribute__((format(KIV_PRINTF_FORMAT, 3, 4)));
int format_text_v(char* out, size_t capacity, const char* format, va_list args);

}  // namespace kiv
