// The text rules of setup launch: how a Setup or Presetup value becomes a program name and
// its parameters, how long to pause after it, the registry name of a remembered
// destination, and when a Delete command must stop at a drive's root.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/script.h"

namespace kiv {

// A command line this long or longer starts nothing.
constexpr size_t kProgramLineLimit = 1014;

// Appends the module's own switches (with one blank in front when they lack it). False when
// the line is too long to start anything. line holds capacity bytes.
bool append_switch_tail(char* line, size_t capacity, const char* switch_tail);

struct ProgramLine {
  char* program;           // zero-terminated, inside the line or in name_copy
  const char* parameters;  // null when there are none
  // The name for the second attempt, which lets the system report the failure itself.
  const char* retry_program;
  char name_copy[kScriptValueSize];
};

// Splits line in place: a quoted name is taken whole (its closing quote becomes the end of
// the name), otherwise the name ends at the first blank, whose place ends it, or at a "/"
// right after a character of the name, where the parameters then begin.
void split_program_line(char* line, ProgramLine* out);

// ".inf" files are started with the verb "Install".
bool is_inf_file(const char* program);

// Milliseconds to wait after a program was started: none for an ".exe"; a document or
// script in temporary mode gets time to open its files before the folder goes away.
uint32_t pause_after_program(const char* program, bool temp_mode, bool presetup);

// The value name of a remembered destination: ":", "\" and "/" become "%".
void registry_value_name(const char* path, char* out, size_t capacity);

// A folder matched by a wildcard mask in a drive's or share's root stops a Delete command.
bool delete_stops_at_folder(const char* current_folder, const char* mask);

// A program named without a folder or drive ("postsetup.exe", "notepad"), which the system
// would look for in several places, the installer's own folder first.
bool is_bare_program_name(const char* name);

// Whether a bare program name may be looked for in folder: only in a full path, and never in
// the installer's own folder (where a file put beside a downloaded installer would lie)
// unless that is the destination the user chose.
bool program_folder_allowed(const char* folder, const char* own_folder, const char* destination);

}  // namespace kiv
