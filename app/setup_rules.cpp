// Text rules of setup launch (see setup_rules.h).
#include "app/setup_rules.h"

#include <cstring>

#include "platform/encoding.h"
#include "platform/paths.h"

namespace kiv {

namespace {

// Milliseconds chosen by pause_after_program: the longest for a document or script in temporary
// mode, the shortest for a Presetup program.
constexpr uint32_t kPauseTempDocument = 7000;
constexpr uint32_t kPausePresetup = 200;
constexpr uint32_t kPauseSetup = 1000;

}  // namespace

// The length limit is checked on the line as given, before the switches go on. A null or empty
// tail leaves the line unchanged and still gives true.
bool append_switch_tail(char* line, size_t capacity, const char* switch_tail) {
  if (std::strlen(line) >= kProgramLineLimit) return false;
  if (switch_tail && switch_tail[0]) {
    // A tail "/s" is added as " /s"; a tail " /s" is added as it stands.
    if (switch_tail[0] != ' ') append_bounded(line, " ", capacity);
    append_bounded(line, switch_tail, capacity);
  }
  return true;
}

void split_program_line(char* line, ProgramLine* out) {
  // Example: `"C:\My App\setup.exe" /q` gives program `C:\My App\setup.exe` and parameters ` /q`,
  // with the blank kept. retry_program keeps the opening quote, `"C:\My App\setup.exe`.
  out->program = line[0] == '"' ? line + 1 : line;
  out->parameters = nullptr;
  out->retry_program = line;
  out->name_copy[0] = 0;
  char* p = line;
  while (*p) {
    if (*p == '"') {
      char* close = std::strchr(p + 1, '"');
      // Without a closing quote the name runs to the end of the line and there are no parameters.
      if (!close) break;
      *close = ' ';
      p = close;
      continue;
    }
    if (*p == ' ') {
      *p = 0;
      out->parameters = p + 1;
      return;
    }
    // A "/" at the name's first character does not split it. Example: `setup/q` gives program
    // "setup" (cut to fit name_copy) and parameters "/q".
    if (*p == '/' && p > out->program) {
      // The name ends here too; it is copied out so that the parameters keep their "/".
      size_t n = static_cast<size_t>(p - out->program);
      if (n >= sizeof out->name_copy) n = sizeof out->name_copy - 1;
      std::memcpy(out->name_copy, out->program, n);
      out->name_copy[n] = 0;
      out->program = out->name_copy;
      out->retry_program = out->name_copy;
      out->parameters = p;
      return;
    }
    // Steps by whole characters as char_next reports them.
    p = char_next(p);
  }
}

bool is_inf_file(const char* program) { return has_extension(program, "inf"); }

uint32_t pause_after_program(const char* program, bool temp_mode, bool presetup) {
  // Example: "setup.exe" pauses 0. "readme.txt" pauses 7000 in temporary mode outside Presetup.
  // Any other non-exe pauses 200 in Presetup, else 1000.
  if (has_extension(program, "exe")) return 0;
  if (temp_mode && !presetup) return kPauseTempDocument;
  return presetup ? kPausePresetup : kPauseSetup;
}

void registry_value_name(const char* path, char* out, size_t capacity) {
  if (capacity == 0) return;
  size_t n = 0;
  // Example: "C:\Dest/x" becomes "C%%Dest%x". Output too long for capacity is cut, but it is
  // always terminated.
  for (const char* p = path; *p && n + 1 < capacity;) {
    const char* next = char_next(p);
    if (next - p == 1) {
      out[n++] = *p == ':' || *p == '\\' || *p == '/' ? '%' : *p;
    } else {
      // A trail byte may have the value of a backslash; the pair is copied whole.
      if (n + 2 >= capacity) break;
      out[n++] = p[0];
      out[n++] = p[1];
    }
    p = next;
  }
  out[n] = 0;
}

bool is_bare_program_name(const char* name) {
  // An empty name is not bare.
  return name[0] && !std::strchr(name, '\\') && !std::strchr(name, '/') && !std::strchr(name, ':');
}

namespace {

// The same folder, whatever the case and a final separator.
bool same_folder(const char* a, const char* b) {
  // Example: "C:\A\" and "c:\a" compare equal once trailing separators are dropped.
  size_t na = std::strlen(a), nb = std::strlen(b);
  while (na > 0 && is_path_separator(a[na - 1])) na--;
  while (nb > 0 && is_path_separator(b[nb - 1])) nb--;
  return na == nb && compare_nocase_n(a, b, na) == 0;
}

}  // namespace

bool program_folder_allowed(const char* folder, const char* own_folder, const char* destination) {
  // Accepts "C:\x" and "\\server\share". Rejects a relative "sub" and a drive-relative "C:x".
  const bool full = (is_drive_path(folder) && is_path_separator(folder[2])) ||
                    (is_path_separator(folder[0]) && is_path_separator(folder[1]));
  if (!full) return false;
  // The installer's own folder is refused unless it is also the destination. Any other full folder
  // passes.
  return !same_folder(folder, own_folder) || same_folder(folder, destination);
}

bool delete_stops_at_folder(const char* current_folder, const char* mask) {
  char root[kPathSize];
  get_path_root(current_folder, root);
  // Without a root the single separator serves, so a current folder of length three or less still
  // counts as the root.
  if (root[0] == 0)
    copy_bounded(root, "\\", sizeof root);
  else
    add_end_slash(root, sizeof root);
  size_t length = std::strlen(current_folder);
  // Example: "C:\Temp" (7) against root "C:\" (3) is not at the root. "C:\" is. A mask without "*"
  // or "?" never stops.
  bool at_root = length < 4 || std::strlen(root) >= length;
  return at_root && (std::strchr(mask, '*') || std::strchr(mask, '?'));
}

}  // namespace kiv
