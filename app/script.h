// The module's script: the archive comment read as lines of commands (Path=..., Setup=...),
// each acting in the phases of the installation it belongs to. The text logic lives here;
// everything it does to the system goes through a ScriptHost.
#pragma once
#include <cstddef>

#include "app/command_line.h"
#include "platform/frontend.h"

namespace kiv {

// Phases of run_script; the numbers are fixed, not in time order.
enum ScriptPhase : int {
  kPhaseAppearance = 0,
  kPhaseTempFolder = 1,
  kPhaseDeleteFiles = 2,
  kPhaseLicenseText = 3,
  kPhaseRunSetup = 4,
  kPhaseRunPresetup = 5,
  kPhaseMakeShortcuts = 6,
  kPhaseEarlyOptions = 7,
};

constexpr size_t kScriptLineChars = 4096;   // characters one read_script_line consumes at most
constexpr size_t kScriptValueSize = 4096;   // value and parameter buffers, terminator included
constexpr size_t kTextBlockSize = 65536;    // buffer of a "Text" or "License" block
constexpr size_t kTextBlockLimit = 65531;   // a line that would pass this ends the block
constexpr int kScriptParameterCount = 6;
constexpr size_t kQuestionChars = 2048;     // the TempMode question is cut to this

// One line of the script. The "=" is not stored: its place in line holds the terminator of
// the name, and the raw value follows it.
struct ScriptCommand {
  char line[kScriptLineChars + 1];
  size_t value_start;
  bool has_value;
  bool line_cut;
  char command_value[kScriptValueSize];  // the value with %NAME% expanded
  char parameters[kScriptParameterCount][kScriptValueSize];

  const char* command_name() const { return line; }
  const char* raw_value() const { return line + value_start; }
};

// The command a line's name stands for: its index in the keyword table (the whole name,
// case ignored, blanks not removed), or -1 when it is no command.
int script_keyword(const char* name);
// The keyword of an index (0 .. kScriptKeywordCount - 1).
constexpr int kScriptKeywordCount = 13;
const char* script_keyword_text(int index);

// Reads the line at pos. With with_value false an "=" is an ordinary character. Returns the
// position after the line break, or null at the end of the text (pos null or at its zero).
// command_value and parameters are left untouched; run_script fills them.
const char* read_script_line(const char* pos, bool with_value, ScriptCommand* cmd);

// Splits a value at commas into six parameters (missing ones empty); double quotes group.
void split_parameters(const char* value, char (*parameters)[kScriptValueSize]);

// The lines following a "Text" or "License" command, taken literally, as an owned buffer of
// kTextBlockSize bytes (mem_free). pos may be null (the end of the script).
char* read_text_block(const char* pos);

// In place: "\\" becomes one backslash, "\n" a line feed.
void unescape_text(char* text);

// What the script does to the system, the window and the user. The module implements it
// with Win32 calls; tests with a recording fake.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // %NAME% references expanded, unknown ones kept; at most capacity - 1 characters.
  virtual void expand_environment(const char* src, char* dst, size_t capacity) = 0;
  // The system's Program Files folder, or empty.
  virtual void program_files_folder(char* out, size_t capacity) = 0;
  virtual void set_title(const char* text) = 0;
  // May replace path (a kPathSize buffer) by the destination remembered for it.
  virtual void restore_destination(char* path) = 0;
  // The destination field shows path; its list gets script_path, and path when it differs.
  virtual void show_destination(const char* path, const char* script_path) = 0;
  // The destination field's text only (TempMode).
  virtual void set_destination_text(const char* text) = 0;
  // command_line is a writable kScriptValueSize buffer; it is changed in place.
  virtual void run_program(char* command_line, bool presetup) = 0;
  virtual void delete_matching(const char* mask) = 0;
  // Makes a new temporary folder and writes its full name; false when none could be made.
  virtual bool choose_temp_folder(char* out, size_t capacity) = 0;
  // A yes/no question; true for yes.
  virtual bool ask_yes_no(const char* question, const char* caption) = 0;
  // Ends the dialog the script acts on (the installation does not start).
  virtual void end_dialog() = 0;
  virtual void make_shortcut(const char* const* parameters) = 0;
};

// The process state the script reads and writes, bound to the owner's fields.
struct ScriptState {
  SilentMode& silent_mode;
  bool silent_switch;
  StopState& stop_state;
  bool& temp_mode;
  bool& temp_declined;
  bool& save_path;
  bool& always_overwrite;
  bool& never_overwrite;
  char*& start_text;     // owned (mem_alloc), or null
  char*& license_text;   // owned (mem_alloc), or null
  char* script_path;     // kPathSize bytes
};

// One pass over the whole text for a phase. Nothing happens without a text.
void run_script(ScriptHost& host, ScriptState& state, const char* text, ScriptPhase phase);

}  // namespace kiv
