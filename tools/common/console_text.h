// Text as the command-line tools show it: names in UTF-8 with the separator of the system the
// tool runs on and every character that would act on the terminal instead of being shown
// (controls, direction overrides, broken UTF-16) written as a visible escape, never dropped;
// names as JSON strings; and lines written through the platform, which on a Windows console
// writes UTF-16 so that the console's code page does not matter.
#pragma once
#include <cstddef>
#include <cstdio>

#include "platform/containers.h"
#include "platform/system.h"

namespace kiv_tools {

#if defined(_WIN32)
constexpr char16_t kNativeSeparator = u'\\';
#else
constexpr char16_t kNativeSeparator = u'/';
#endif

// Bytes enough for the shown form of any name of kiv::kPathSize units (an escape is at most
// 6 bytes for one unit).
constexpr size_t kShownNameSize = 1024 * 6 + 1;

// A UTF-16 name for a line: both separators become the native one; controls become \xHH,
// direction and line controls and lone surrogates \uHHHH. Always terminated; a name that does
// not fit is cut at a character boundary.
void name_text(const char16_t* wide, char* out, size_t capacity);
// The same for a narrow name in the ANSI code page (the engine's narrow names).
void ansi_name_text(const char* ansi, char* out, size_t capacity);
// An archive entry: its UTF-16 name when it has one, else its OEM name.
void entry_name_text(const char* oem, const char16_t* wide, char* out, size_t capacity);
// Text of the ANSI code page that is not a name (message texts): line ends stay, other
// controls are escaped.
void ansi_message_text(const char* ansi, char* out, size_t capacity);

// A name as a JSON string with its quotes: "/" separates, UTF-8, JSON escapes for quotes,
// backslashes and controls, \uD8xx for a lone surrogate. Appended to out.
void append_json_name(kiv::ByteArray& out, const char16_t* wide);
// Plain ASCII or UTF-8 text as a JSON string with its quotes, appended to out.
void append_json_text(kiv::ByteArray& out, const char* utf8);

// Writes UTF-8 text to standard output (kiv::kStdout) or error (kiv::kStderr).
void put_text(int stream, const char* utf8);
void put_bytes(int stream, const char* utf8, size_t size);
// printf-style, then put_text. Arguments that are names are passed already shown.
void print_text(int stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Columns a UTF-8 text takes on a terminal: two for East Asian wide characters, none for
// combining marks, one for the rest.
int text_columns(const char* utf8);
// The longest prefix of utf8 (in bytes) that takes at most columns columns.
size_t prefix_for_columns(const char* utf8, int columns);

}  // namespace kiv_tools
