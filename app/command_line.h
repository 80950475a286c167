// The module's command line: everything from the first blank or slash after the program name
// is passed on to the setup program, and "-s" or "/s" outside double quotes selects silent
// operation. Pure text logic, shared by the module and the host tests.
#pragma once
#include <cstddef>

namespace kiv {

// The silent level: how much of the start dialog a person sees. The silent switch gives
// kNoDialog; a script's "Silent" may give any digit, and levels 3 to 9 behave as
// kFixedDestination but leave the destination field editable.
enum class SilentMode : int {
  kInteractive = 0,       // start text and licence shown; the user presses Install
  kNoDialog = 1,          // no licence; Install pressed before the dialog is ever shown, which
                          // appears only when the run ends with errors
  kFixedDestination = 2,  // licence shown; destination field disabled; Install pressed at once
};

struct CommandLine {
  static constexpr size_t kTailSize = 1024;
  char switch_tail[kTailSize] = {};
  SilentMode silent_mode = SilentMode::kInteractive;
  bool silent_switch = false;
};

void parse_command_line(const char* line, CommandLine* out);

}  // namespace kiv
