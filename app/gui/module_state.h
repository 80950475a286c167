// The front end's process state: the fields that start-up, the start dialog, the script and
// the prompts share. One object for the process; all zero at start. stop_state and
// message_count live in the installed Frontend, where the engine reads them too.
#pragma once
#include <windows.h>

#include <cstdint>

#include "app/command_line.h"
#include "app/gui/module_frontend.h"

struct IMalloc;

namespace kiv {

struct TextViewer;

struct ModuleState {
  // Start-up (command line: switch_tail, silent_mode, silent_switch).
  CommandLine command_line;
  char module_path[1024];
  HINSTANCE instance;
  HICON icon;
  HBITMAP bitmap;
  HMODULE riched32;
  HMODULE riched20;
  IMalloc* shell_malloc;
  TextViewer* start_viewer;
  TextViewer* license_viewer;
  bool temp_mode;
  char* script_text;
  int script_length;  // > 0: script_text is owned
  char password_buffer[128];

  // Written by the script.
  char* start_text;
  char* license_text;
  char script_path[1024];
  bool save_path;
  bool always_overwrite;
  bool never_overwrite;
  bool temp_declined;

  // Start dialog.
  HWND start_window;
  bool log_mode;
  bool installing;
  bool finished;
  bool fatal_stop;

  // Replace prompt.
  uint64_t new_file_size;
  uint32_t new_file_time;

  // The module's Frontend; holds stop_state and message_count.
  ModuleFrontend frontend;

  SilentMode& silent_mode() { return command_line.silent_mode; }
};

ModuleState& module_state();

// Start-up steps up to the environment: lead-byte table, command line, module path, "sfxname".
void module_startup();

// All of start-up: the above, then icon and bitmap, the UI libraries, the translation table
// and the viewer hosts. Everything the start dialog needs.
void module_prepare();

// The whole module run; ends the process with the error state's code.
[[noreturn]] void module_main();

// Reads the comment of the module's own archive into script_text and script_length.
void read_script(const char* archive_path);

}  // namespace kiv
