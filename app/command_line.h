// The module's command line: everything from the first blank or slash after the program name
// is passed on to the setup program, and "-s" or "/s" outside double quotes selects silent
// operation. Pure text logic, shared by the module and the host tests.
#pragma once
#include <cstddef>

namespace kiv {

struct CommandLine {
  static constexpr size_t kTailSize = 1024;
  char switch_tail[kTailSize] = {};
  int silent_mode = 0;
  bool silent_switch = false;
};

void parse_command_line(const char* line, CommandLine* out);

}  // namespace kiv
