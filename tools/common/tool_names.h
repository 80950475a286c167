// Names as the command-line tools receive and print them: arguments arrive in the system's
// own encoding (UTF-8 on Linux, the ANSI code page on Windows) and become name pairs; names
// are printed as tools/common/console_text.h shows them.
#pragma once
#include <cstdio>
#include <cstring>

#include "archive/reader_options.h"
#include "platform/encoding.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "tools/common/console_text.h"

namespace kiv_tools {

// Set by a tool that has taken its arguments from kiv::utf8_arguments: on Windows they are
// then UTF-8 as well, and names outside the ANSI code page survive.
inline bool& arguments_are_utf8() {
  static bool utf8 = false;
  return utf8;
}

// Windows: the arguments from the UTF-16 command line, so that names outside the ANSI code
// page reach the tool intact; elsewhere (or when the system cannot give them) argv stays.
inline void take_utf8_arguments(int* argc, char*** argv) {
  int utf8_argc = 0;
  if (char** utf8_argv = kiv::utf8_arguments(&utf8_argc)) {
    *argc = utf8_argc;
    *argv = utf8_argv;
    arguments_are_utf8() = true;
  }
}

inline bool arguments_are_ansi() {
#if defined(_WIN32)
  return !arguments_are_utf8();
#else
  return false;
#endif
}

inline void arg_to_wide(const char* arg, char16_t* wide, size_t capacity) {
  if (arguments_are_ansi()) {
    kiv::ansi_to_wide(arg, wide, capacity);
  } else {
    kiv::utf8_to_wide(arg, wide, capacity);
  }
}

inline void arg_to_names(const char* arg, char* narrow, char16_t* wide) {
  arg_to_wide(arg, wide, kiv::kPathSize);
  if (arguments_are_ansi()) {
    kiv::copy_bounded(narrow, arg, kiv::kPathSize);
  } else {
    kiv::wide_to_ansi(wide, narrow, kiv::kPathSize);
  }
}

// A password argument in the form the archive's keys are made from, as the installer's
// dialog gives it too: the ANSI code page, at most kPasswordSize - 1 bytes. Every tool takes
// passwords through here, so that the text that locked an archive opens it.
inline void arg_to_password(const char* arg, char (&out)[kiv::kPasswordSize]) {
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  kiv::copy_bounded(out, narrow, sizeof out);
  kiv::secure_wipe(narrow, sizeof narrow);
  kiv::secure_wipe(wide, sizeof wide);
}

inline int stream_of(FILE* out) { return out == stderr ? kiv::kStderr : kiv::kStdout; }

// A name printed as the tools show names (UTF-8, native separators, controls escaped).
inline void print_utf8(FILE* out, const char16_t* wide) {
  char text[kShownNameSize];
  name_text(wide, text, sizeof text);
  put_text(stream_of(out), text);
}

// An archive name (OEM narrow and optional wide) printed as the tools show names.
inline void print_entry_name(FILE* out, const char* oem, const char16_t* wide) {
  char text[kShownNameSize];
  entry_name_text(oem, wide, text, sizeof text);
  put_text(stream_of(out), text);
}

}  // namespace kiv_tools
