// The version both tools show with --version (-V); the build gives it (the project's version
// in the top CMakeLists.txt).
#pragma once
#include <cstring>

#include "tools/common/console_text.h"

#ifndef KIV_VERSION
#define KIV_VERSION "unknown"
#endif

namespace kiv_tools {

inline bool is_version_option(const char* arg) {
  return std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0;
}

inline int print_version(const char* tool) {
  print_text(kiv::kStdout, "%s %s\n", tool, KIV_VERSION);
  return 0;
}

}  // namespace kiv_tools
