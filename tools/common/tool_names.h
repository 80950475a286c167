// Names as the command-line tools receive and print them: arguments arrive in the system's
// own encoding (UTF-8 on Linux, the ANSI code page on Windows) and become name pairs; names
// are printed as UTF-8 on both, so listings compare byte for byte.
#pragma once
#include <cstdio>
#include <cstring>

#include "platform/encoding.h"
#include "platform/paths.h"

namespace kiv_tools {

inline void arg_to_names(const char* arg, char* narrow, char16_t* wide) {
#if defined(_WIN32)
  kiv::copy_bounded(narrow, arg, kiv::kPathSize);
  kiv::ansi_to_wide(arg, wide, kiv::kPathSize);
#else
  kiv::utf8_to_wide(arg, wide, kiv::kPathSize);
  kiv::wide_to_ansi(wide, narrow, kiv::kPathSize);
#endif
}

inline void print_utf8(FILE* out, const char16_t* wide) {
  char text[kiv::kPathSize * 3];
  kiv::wide_to_utf8(wide, text, sizeof text);
  std::fputs(text, out);
}

// An archive name (OEM narrow and optional wide) printed as UTF-8.
inline void print_entry_name(FILE* out, const char* oem, const char16_t* wide) {
  if (wide && *wide) {
    print_utf8(out, wide);
    return;
  }
  char ansi[kiv::kPathSize];
  char16_t converted[kiv::kPathSize];
  kiv::oem_to_ansi(oem, ansi);
  kiv::ansi_to_wide(ansi, converted, kiv::kPathSize);
  print_utf8(out, converted);
}

}  // namespace kiv_tools
