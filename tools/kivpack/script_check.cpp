// The build-time script check (see script_check.h).
#include "tools/kivpack/script_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/script.h"
#include "app/setup_rules.h"
#include "platform/encoding.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "tools/common/tool_names.h"

namespace kiv_tools {

namespace {

// Both sides of every comparison go through this, so "bin/App.exe" and "BIN\APP.EXE" fold to the
// same text; names_ in EntryIndex is stored already folded.
char16_t fold(char16_t c) { return c == u'/' ? u'\\' : kiv::upper_wide_char(c); }

// The names are equal only when both end at the same place, so "app" does not match "app.exe".
bool same_name(const char16_t* a, const char16_t* b) {
  for (; *a && *b; a++, b++)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

// Programs every Windows holds in its own folders, found there by a bare name.
constexpr const char* kSystemPrograms[] = {
    "cmd",     "msiexec",  "regsvr32", "rundll32", "reg",      "regedit", "notepad", "explorer",
    "powershell", "pwsh",  "wscript",  "cscript",  "sc",       "net",     "netsh",   "schtasks",
    "taskkill", "icacls",  "xcopy",    "robocopy", "control",  "mshta",   "certutil", "dism",
    "wusa",    "timeout",  "attrib",   "hh",       "write",    "mspaint", "shutdown", "bcdedit",
};

// These are tried in this order after the program as written. The empty one comes first, so
// "setup.exe" is found as written and "setup" is found through an entry "setup.exe".
constexpr const char* kProgramExtensions[] = {"", ".exe", ".com", ".bat", ".cmd"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Edit distance of two short ASCII words, case ignored.
size_t distance(const char* a, const char* b) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  // Longer words get 99, which no real distance reaches, so a single row of 65 slots is enough.
  if (la > 64 || lb > 64) return 99;
  // This is one row of the edit-distance table: after step i, row[j] is the distance from the
  // first i characters of a to the first j of b. For example, "Pth" against "Path" gives 1, one
  // insertion.
  size_t row[65];
  for (size_t j = 0; j <= lb; j++) row[j] = j;
  for (size_t i = 1; i <= la; i++) {
    // diag keeps the previous row's value at j-1 before that slot is overwritten.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= lb; j++) {
      size_t up = row[j];
      size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      size_t best = diag + cost;
      if (up + 1 < best) best = up + 1;
      if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
      row[j] = best;
      diag = up;
    }
  }
  return row[lb];
}

// Only a strictly smaller distance replaces best, so among equal distances the earlier keyword
// wins; how_far stays 99 when no keyword comes closer than that.
const char* nearest_keyword(const char* word, size_t* how_far) {
  const char* best = kiv::script_keyword_text(0);
  *how_far = 99;
  for (int i = 0; i < kiv::kScriptKeywordCount; i++) {
    size_t d = distance(word, kiv::script_keyword_text(i));
    if (d < *how_far) *how_far = d, best = kiv::script_keyword_text(i);
  }
  return best;
}

// A name qualifies only with at least one character, all ASCII letters, digits or underscores;
// "Hello world" or "Note:" is therefore passed over as plain text.
bool is_word(const char* s) {
  if (!*s) return false;
  for (; *s; s++)
    if (!((*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z') || (*s >= '0' && *s <= '9') || *s == '_')) return false;
  return true;
}

// Holds one script's state: check_script advances line_ as it reads, report tallies count, and
// check_line sends each command to the check for its keyword.
class Checker {
 public:
  Checker(const char* name, const EntryIndex* entries, bool strict) : name_(name), entries_(entries), strict_(strict) {}

  // Text beyond the 2048-byte buffer is cut. The line starts with the script's name and the
  // current line_, and says error or warning according to strict_.
  void report(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    print_text(kiv::kStderr, "kivpack: %s:%u: %s: %s\n", name_, line_, strict_ ? "error" : "warning", text);
    count++;
  }

  void check_line(const kiv::ScriptCommand& cmd, bool in_block);
  unsigned line_ = 1;
  int count = 0;

 private:
  void check_name(const kiv::ScriptCommand& cmd);
  void check_path(const char* value);
  void check_program(const char* command, const char* value);
  void check_shortcut(const char* value);
  void check_delete(const char* value);
  // Whether the archive holds the file (a name relative to the destination).
  bool holds(const char* utf8_name, bool any) const {
    char16_t wide[kiv::kPathSize];
    kiv::utf8_to_wide(utf8_name, wide, kiv::kPathSize);
    // Leading ".\" or "./" parts are skipped, since the archive's names are relative to the
    // destination without them: ".\bin\a.exe" is looked up as "bin\a.exe". Callers reach this only
    // with entries_ set.
    const char16_t* w = wide;
    while (w[0] == u'.' && (w[1] == u'\\' || w[1] == u'/')) w += 2;
    return entries_->has(w, any);
  }
  // ", the archive holds dir\name" when a file of that name is elsewhere in the archive.
  void hint(const char* utf8_name, char* out, size_t size) const {
    // An empty out means no hint. Only the last name part is compared, against files only, so
    // "setup.exe" can point to an entry shown as "tools/setup.exe".
    out[0] = 0;
    char16_t wide[kiv::kPathSize];
    kiv::utf8_to_wide(utf8_name, wide, kiv::kPathSize);
    const char16_t* other = entries_->same_file_name(wide);
    if (!other) return;
    // Each UTF-16 unit takes at most three UTF-8 bytes, so three times kPathSize holds any stored
    // name.
    char shown[kiv::kPathSize * 3];
    kiv::wide_to_utf8(other, shown, sizeof shown);
    std::snprintf(out, size, " (the archive holds %s)", shown);
  }

  const char* name_;
  const EntryIndex* entries_;
  bool strict_;
};

// This runs only for names that are no keyword, outside Text and License blocks. After blanks and
// tabs are trimmed, a name of 64 or more characters is passed over.
void Checker::check_name(const kiv::ScriptCommand& cmd) {
  const char* name = cmd.command_name();
  // Plain text may stand between commands: only what looks like a command is looked at.
  char trimmed[64];
  const char* b = name;
  while (*b == ' ' || *b == '\t') b++;
  size_t n = std::strlen(b);
  while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == '\t')) n--;
  if (n == 0 || n >= sizeof trimmed) return;
  std::memcpy(trimmed, b, n);
  trimmed[n] = 0;
  if (!is_word(trimmed)) return;
  // The trimmed name is a keyword while the name as written was not, so the blanks are what kept
  // it from being a command: " Path=x" gets the advice to write Path=....
  if (kiv::script_keyword(trimmed) >= 0) {
    if (b != name || b[n] != 0)
      report("\"%s\" is no command: blanks around a command's name make it plain text (write %s%s)", name,
             kiv::script_keyword_text(kiv::script_keyword(trimmed)), cmd.has_value ? "=..." : "");
    return;
  }
  size_t how_far = 0;
  const char* near = nearest_keyword(trimmed, &how_far);
  // A line with "=" is meant as a command; a lone word only when it is close to one.
  if (cmd.has_value)
    report("unknown command \"%s\" (the nearest command is %s)", trimmed, near);
  else if (std::strlen(trimmed) >= 4 && how_far <= 2)
    report("unknown command \"%s\" (the nearest command is %s)", trimmed, near);
}

// One leading and one trailing quote are dropped, each even without the other. i runs up to n, so
// the terminator ends the last part just as a separator does.
void Checker::check_path(const char* raw) {
  const char* v = raw[0] == '"' ? raw + 1 : raw;
  size_t n = std::strlen(v);
  if (n > 0 && v[n - 1] == '"') n--;
  if (n == 0) {
    report("Path is empty");
    return;
  }
  if (n >= kiv::kPathSize - 1) {
    report("the Path is %lu characters long; the installer ignores it", static_cast<unsigned long>(n));
    return;
  }
  char path[kiv::kPathSize];
  std::memcpy(path, v, n);
  path[n] = 0;
  // Environment variables are only known on the user's machine: their names are left alone.
  bool in_variable = false;
  size_t part_start = 0;
  for (size_t i = 0; i <= n; i++) {
    char c = path[i];
    if (c == '%') {
      // A % opens a variable only when another % follows, and the next % closes it. In
      // "%ProgramFiles%\App" nothing between the signs is checked; after a lone "50%" the rest of
      // the path is checked as usual.
      in_variable = !in_variable && std::strchr(path + i + 1, '%');
      continue;
    }
    if (in_variable) continue;
    if (c == '\\' || c == '/' || c == 0) {
      const char* part = path + part_start;
      size_t len = i - part_start;
      bool dots = (len == 1 && part[0] == '.') || (len == 2 && part[0] == '.' && part[1] == '.');
      // "." and ".." are exempt, but "Data." or "My App " as a part is reported.
      if (len > 0 && !dots && (part[len - 1] == ' ' || part[len - 1] == '.') && !(part_start == 0 && len == 2 && part[1] == ':'))
        report("the Path part \"%.*s\" ends with a blank or a dot, which Windows drops", static_cast<int>(len), part);
      char base[16];
      size_t bl = 0;
      while (bl < len && part[bl] != '.' && bl + 1 < sizeof base) base[bl] = part[bl], bl++;
      base[bl] = 0;
      static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
      bool device = false;
      for (const char* d : kDevices) device = device || (bl == 3 && kiv::compare_nocase(base, d) == 0);
      if (bl == 4 && (kiv::compare_nocase_n(base, "COM", 3) == 0 || kiv::compare_nocase_n(base, "LPT", 3) == 0) &&
          base[3] >= '1' && base[3] <= '9')
        device = true;
      if (device) report("the Path part \"%.*s\" is a device name, not a folder", static_cast<int>(len), part);
      part_start = i + 1;
      continue;
    }
    unsigned char u = static_cast<unsigned char>(c);
    // A colon is allowed only as the second character, as in "C:", so "C:\a:b" is reported.
    // Control characters appear as "?" in the message.
    if (u < 32 || std::strchr("<>|?*\"", c) || (c == ':' && i != 1))
      report("the Path holds \"%c\", which a folder name cannot hold", u < 32 ? '?' : c);
  }
}

void Checker::check_program(const char* command, const char* value) {
  // Nothing is checked without an archive index, for an empty value, for a value that starts with
  // a variable, or for a URL.
  if (!entries_ || !value[0] || value[0] == '%' || std::strstr(value, "://")) return;
  char line[kiv::kScriptValueSize];
  kiv::copy_bounded(line, value, sizeof line);
  auto* pl = static_cast<kiv::ProgramLine*>(kiv::mem_alloc(sizeof(kiv::ProgramLine)));
  if (!pl) kiv::memory_error();
  kiv::split_program_line(line, pl);
  const char* program = pl->program;
  // A rooted or drive path is not looked up in the archive, and an empty program counts as found.
  bool absolute = program[0] == '\\' || program[0] == '/' || (program[0] && program[1] == ':');
  bool found = absolute || !program[0];
  for (const char* ext : kProgramExtensions) {
    if (found) break;
    char candidate[kiv::kPathSize];
    std::snprintf(candidate, sizeof candidate, "%s%s", program, ext);
    found = holds(candidate, false);
  }
  // Only a name without separators may be a system program. Its text after the last dot is cut
  // first, so "cmd.exe" and "CMD" both match "cmd".
  bool bare = !std::strchr(program, '\\') && !std::strchr(program, '/');
  if (!found && bare) {
    char base[kiv::kPathSize];
    kiv::copy_bounded(base, program, sizeof base);
    if (char* dot = std::strrchr(base, '.')) *dot = 0;
    for (const char* s : kSystemPrograms) found = found || kiv::compare_nocase(base, s) == 0;
  }
  if (!found) {
    char more[kiv::kScriptValueSize + 128];
    hint(program, more, sizeof more);
    // "dir/x.exe" is the program "dir" with the option "/x.exe".
    const char* slash = program == pl->name_copy ? std::strchr(value, '/') : nullptr;
    // When no hint was found, the value up to its first blank is looked up as one name, and
    // same_name folds "/" to "\" there. If "dir/x.exe" is in the archive, the message advises
    // backslashes.
    if (slash && !more[0]) {
      char whole[kiv::kScriptValueSize];
      kiv::copy_bounded(whole, value, sizeof whole);
      if (char* blank = std::strchr(whole, ' ')) *blank = 0;
      if (holds(whole, false))
        std::snprintf(more, sizeof more, " (a \"/\" starts the program's options: write %s with backslashes)", whole);
    }
    report("%s program \"%s\" is not in the archive%s", command, program, more);
  }
  kiv::mem_free(pl);
}

void Checker::check_shortcut(const char* value) {
  // kScriptParameterCount fields of kScriptValueSize each; field 0 is the place and field 1 the
  // target.
  auto* params = static_cast<char(*)[kiv::kScriptValueSize]>(
      kiv::mem_alloc(sizeof(char[kiv::kScriptValueSize]) * kiv::kScriptParameterCount));
  if (!params) kiv::memory_error();
  kiv::split_parameters(value, params);
  // Only the first letter counts, case ignored, so "Desktop" and "d" are alike.
  char place = lower(params[0][0]);
  if (place != 'd' && place != 'p' && place != 's' && place != 't')
    report("Shortcut place \"%s\" is none of D, P, S, T: the link goes on the desktop", params[0]);
  const char* target = params[1];
  if (!target[0]) {
    report("Shortcut has no target");
  } else if (entries_ && target[0] != '%') {
    char name[kiv::kScriptValueSize];
    // One leading quote is skipped and the name ends at the next quote: "\"My App.exe\" /x" gives
    // My App.exe.
    kiv::copy_bounded(name, target[0] == '"' ? target + 1 : target, sizeof name);
    if (char* q = std::strchr(name, '"')) *q = 0;
    bool absolute = name[0] == '\\' || (name[0] && name[1] == ':');
    // As the module does: the whole text, or the longest part before a blank or "/".
    bool found = absolute || holds(name, true);
    // Shorter and shorter prefixes ending before a blank or "/" are tried, the longest first. For
    // "app.exe /s", the whole text is tried, then "app.exe " and then "app.exe"; folders count as
    // found too.
    for (size_t i = std::strlen(name); !found && i > 0; i--) {
      if (name[i] != ' ' && name[i] != '/') continue;
      char part[kiv::kScriptValueSize];
      std::memcpy(part, name, i);
      part[i] = 0;
      found = holds(part, true);
    }
    if (!found) {
      char first[kiv::kScriptValueSize];
      kiv::copy_bounded(first, name, sizeof first);
      // For the message, an unquoted target is cut at its first blank, while a quoted one is shown
      // whole.
      if (target[0] != '"')
        if (char* blank = std::strchr(first, ' ')) *blank = 0;
      char more[kiv::kScriptValueSize + 128];
      hint(first, more, sizeof more);
      report("Shortcut target \"%s\" is not in the archive%s", first, more);
    }
  }
  kiv::mem_free(params);
}

void Checker::check_delete(const char* value) {
  const char* v = value;
  // A rooted name, a drive name or a name starting with a variable all count as outside.
  bool outside = v[0] == '\\' || v[0] == '/' || (v[0] && v[1] == ':') || v[0] == '%';
  // A ".." part climbs out of the destination.
  for (const char* p = v; *p && !outside; p++) {
    bool starts = p == v || p[-1] == '\\' || p[-1] == '/';
    // Only a part of exactly two dots counts: "..\old" and "a/.." do, "..x" does not.
    if (starts && p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '\\' || p[2] == '/')) outside = true;
  }
  // An empty value is reported as such and never also as outside.
  if (!v[0]) report("Delete has no name or mask");
  else if (outside) report("Delete \"%s\" reaches outside the destination folder", v);
}

void Checker::check_line(const kiv::ScriptCommand& cmd, bool in_block) {
  // A name that is no keyword goes to check_name, and only outside blocks. A keyword line is
  // checked by its value even inside a block, and each branch compares the text that
  // script_keyword_text gives for the keyword.
  int keyword = kiv::script_keyword(cmd.command_name());
  if (keyword < 0) {
    if (!in_block) check_name(cmd);
    return;
  }
  const char* keyword_text = kiv::script_keyword_text(keyword);
  const char* value = cmd.raw_value();
  if (!std::strcmp(keyword_text, "Path")) {
    // A Path line without "=" is not checked.
    if (cmd.has_value) check_path(value);
  } else if (!std::strcmp(keyword_text, "Setup") || !std::strcmp(keyword_text, "Presetup")) {
    if (!value[0]) report("%s names no program", keyword_text);
    else check_program(keyword_text, value);
  } else if (!std::strcmp(keyword_text, "Shortcut")) {
    check_shortcut(value);
  } else if (!std::strcmp(keyword_text, "Delete")) {
    check_delete(value);
  }
}

}  // namespace

// Both buffers grow by the same number of units for each name, so the one offset at serves names_
// and shown_ alike. Adding "a\b" and then "c" gives the offsets 0 and 4.
void EntryIndex::add(const char16_t* stored, bool folder) {
  Entry e{names_.size(), folder};
  for (const char16_t* p = stored; *p; p++) {
    names_.push(fold(*p));
    shown_.push(*p == u'\\' ? u'/' : *p);
  }
  names_.push(0);
  shown_.push(0);
  entries_.push(e);
}

// This is a linear scan; with any false, folder entries are passed over.
bool EntryIndex::has(const char16_t* name, bool any) const {
  for (const Entry& e : entries_)
    if ((any || !e.folder) && same_name(names_.data() + e.at, name)) return true;
  return false;
}

// The name part is what follows the last "/" or "\", so a name ending in a separator has none and
// gets null. The first file whose last part matches is returned from shown_, where it has forward
// slashes.
const char16_t* EntryIndex::same_file_name(const char16_t* name) const {
  const char16_t* own = name;
  for (const char16_t* p = name; *p; p++)
    if (*p == u'\\' || *p == u'/') own = p + 1;
  if (!own[0]) return nullptr;
  for (const Entry& e : entries_) {
    if (e.folder) continue;
    const char16_t* stored = names_.data() + e.at;
    const char16_t* part = stored;
    for (const char16_t* p = stored; *p; p++)
      if (*p == u'\\') part = p + 1;
    if (same_name(part, own)) return shown_.data() + e.at;
  }
  return nullptr;
}

int check_script(const char* text, const char* name, const EntryIndex* entries, bool strict) {
  Checker checker(name, entries, strict);
  // One command is allocated and reused for every line; read_script_line gives the position after
  // each line and null at the end.
  auto* cmd = static_cast<kiv::ScriptCommand*>(kiv::mem_alloc(sizeof(kiv::ScriptCommand)));
  if (!cmd) kiv::memory_error();
  // Lines of a Text or License block are read as commands as well, but they are text: only
  // what they do as commands is checked, not whether they are commands.
  bool in_block = false, block_started = false;
  for (const char* pos = text; (pos = kiv::read_script_line(pos, true, cmd)) != nullptr;) {
    const char* line = cmd->command_name();
    bool was_block = in_block;
    // Inside a block, a line starting with "}" ends it. A "{" as the first line is taken as the
    // block's opening, and any other line marks the block started. The line that ends the block is
    // still checked as block text through was_block.
    if (in_block) {
      if (line[0] == '}') in_block = false;
      else if (!(line[0] == '{' && !block_started)) block_started = true;
    }
    checker.check_line(*cmd, was_block);
    int keyword = kiv::script_keyword(line);
    // Openers are looked for only outside blocks, so "License" inside a Text block stays text.
    // "Text=..." is a one-line text and opens no block.
    if (keyword >= 0 && !was_block) {
      const char* k = kiv::script_keyword_text(keyword);
      if ((!std::strcmp(k, "Text") && !cmd->has_value) || !std::strcmp(k, "License")) {
        in_block = true;
        block_started = false;
      }
    }
    // line_ advances only when line_cut is false, so commands read with it set share a line
    // number.
    if (!cmd->line_cut) checker.line_++;
  }
  kiv::mem_free(cmd);
  return checker.count;
}

}  // namespace kiv_tools
