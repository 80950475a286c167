// The front end's process state: the fields that start-up, the start dialog, the script and
// the prompts share. One object for the process; all zero at start.
#pragma once
#include <windows.h>

#include "app/command_line.h"

namespace kiv {

struct ModuleState {
  CommandLine command_line;  // switch_tail, silent_mode, silent_switch
  char module_path[1024];
  HINSTANCE instance;
  HICON icon;
  HBITMAP bitmap;
};

ModuleState& module_state();

// Start-up steps up to the environment: lead-byte table, command line, module path, "sfxname".
void module_startup();

// The whole module run; ends the process with the error state's code.
[[noreturn]] void module_main();

}  // namespace kiv
