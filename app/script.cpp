// The script interpreter (see script.h): line reading, parameter splitting, text blocks and
// the thirteen commands, each carried out in its phases on a fresh pass over the whole text.
#include "app/script.h"

#include <cstring>

#include "platform/containers.h"
#include "platform/encoding.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace kiv {

namespace {

// The order here matches kKeywords; script_keyword returns these values as indexes.
enum Keyword : int {
  kDelete,
  kText,
  kTitle,
  kPath,
  kSilent,
  kOverwrite,
  kSetup,
  kTempMode,
  kLicense,
  kPresetup,
  kExtSign,
  kShortcut,
  kSavePath,
  kKeywordCount,
  kNoKeyword = -1,
};
static_assert(kKeywordCount == kScriptKeywordCount);

constexpr const char* kKeywords[kKeywordCount] = {
    "Delete",  "Text",     "Title",   "Path",     "Silent",   "Overwrite", "Setup",
    "TempMode", "License", "Presetup", "ExtSign", "Shortcut", "SavePath",
};

int find_keyword(const char* name) { return script_keyword(name); }

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// About 32 KB of buffers, so commands go on the heap, not the stack.
ScriptCommand* new_command() {
  auto* cmd = static_cast<ScriptCommand*>(mem_alloc(sizeof(ScriptCommand)));
  if (!cmd) memory_error();
  return cmd;
}

// Appends "<br>" (when there is text already) and more to an owned text.
void append_start_text(char*& start_text, const char* more) {
  size_t old_length = start_text ? std::strlen(start_text) : 0;
  size_t more_length = std::strlen(more);
  // The first text gets no separator; after that "A" plus "B" gives "A<br>B".
  size_t separator = start_text ? 4 : 0;
  auto* joined = static_cast<char*>(mem_alloc(old_length + separator + more_length + 1));
  if (!joined) memory_error();
  if (start_text) {
    std::memcpy(joined, start_text, old_length);
    std::memcpy(joined + old_length, "<br>", 4);
  }
  std::memcpy(joined + old_length + separator, more, more_length + 1);
  mem_free(start_text);
  start_text = joined;
}

void apply_path(ScriptHost& host, ScriptState& state, const char* value) {
  // An opening quote is skipped here, and a closing quote is removed after the path is built.
  const char* v = value[0] == '"' ? value + 1 : value;
  size_t length = std::strlen(v);
  // A value too long for a path leaves the destination unchanged.
  if (length >= kPathSize) return;

  char result[kPathSize];
  // ".\x" stays relative as "x"; a leading backslash or a drive letter is kept as an absolute
  // path. Anything else goes behind Program Files: "Tools" gives "C:\Program Files\Tools".
  if (v[0] == '.' && v[1] == '\\') {
    copy_bounded(result, v + 2, sizeof result);
  } else if (v[0] == '\\' || (v[0] != 0 && v[1] == ':')) {
    copy_bounded(result, v, sizeof result);
  } else {
    host.program_files_folder(result, sizeof result);
    if (result[0] != 0 && *last_char(result) != '\\') append_bounded(result, "\\", sizeof result);
    // A relative folder that does not fit behind Program Files is no destination at all:
    // the Program Files folder alone must never become one.
    if (std::strlen(result) + length >= kPathSize - 1) return;
    append_bounded(result, v, sizeof result);
  }
  size_t n = std::strlen(result);
  if (n > 0 && *last_char(result) == '"') result[n - 1] = 0;

  // script_path keeps the scripted folder before restore_destination may replace result, so
  // show_destination gets both.
  copy_bounded(state.script_path, result, kPathSize);
  if (state.save_path) host.restore_destination(result);
  host.show_destination(result, state.script_path);
}

void apply_silent(ScriptState& state, const char* value) {
  // Neither the silent switch nor an earlier Silent=1 can be undone.
  if (state.silent_mode == SilentMode::kNoDialog) return;
  // A digit selects the mode with the digit's value; any other character, the empty value
  // included, selects kFixedDestination.
  char c = value[0];
  state.silent_mode =
      c >= '0' && c <= '9' ? static_cast<SilentMode>(c - '0') : SilentMode::kFixedDestination;
}

void apply_overwrite(ScriptState& state, const char* value) {
  // An empty value counts as "1"; any other character leaves both flags as they were.
  switch (value[0]) {
    case 0:
    case '1':
      state.always_overwrite = true;
      state.never_overwrite = false;
      break;
    case '0':
      state.always_overwrite = false;
      state.never_overwrite = false;
      break;
    case '2':
      state.always_overwrite = false;
      state.never_overwrite = true;
      break;
    default:
      break;
  }
}

void ask_temp_question(ScriptHost& host, ScriptState& state, const ScriptCommand& cmd) {
  const char* value = cmd.command_value;
  char question[kScriptValueSize];
  const char* caption = "";
  bool found = false;
  // The "question@caption" form applies only without a comma and with a non-empty caption:
  // "Extract?@Setup" asks "Extract?" under "Setup". Otherwise the first two parameters are
  // question and caption. n stays below the buffer size because command_value has the same size.
  const char* at = find_char(value, '@');
  if (!find_char(value, ',') && at) {
    size_t n = static_cast<size_t>(at - value);
    std::memcpy(question, value, n);
    question[n] = 0;
    caption = at + 1;
    found = caption[0] != 0;
  }
  if (!found) {
    copy_bounded(question, cmd.parameters[0], sizeof question);
    caption = cmd.parameters[1];
  }
  unescape_text(question);
  if (std::strlen(question) > kQuestionChars) {
    // Cut on a character boundary.
    const char* p = question;
    while (*p && static_cast<size_t>(char_next(p) - question) <= kQuestionChars) p = char_next(p);
    question[p - question] = 0;
  }
  // A "no" cancels the run, marks the temporary extraction as declined and ends the dialog.
  if (!host.ask_yes_no(question, caption)) {
    state.temp_declined = true;
    state.stop_state = StopState::kCancelled;
    host.end_dialog();
  }
}

void apply_temp_mode(ScriptHost& host, ScriptState& state, const ScriptCommand& cmd,
                     ScriptPhase phase) {
  // In the early options pass TempMode only switches the mode on and turns an interactive run into
  // a fixed destination; the temp folder pass makes and shows the folder.
  if (phase == kPhaseEarlyOptions) {
    state.temp_mode = true;
    if (state.silent_mode == SilentMode::kInteractive)
      state.silent_mode = SilentMode::kFixedDestination;
    return;
  }
  char folder[kPathSize];
  // Without a folder of our own the field is left empty, so that Install reports the
  // destination as not accessible instead of extracting somewhere else.
  if (!host.choose_temp_folder(folder, sizeof folder)) folder[0] = 0;
  host.set_destination_text(folder);
  // The question is asked only when the command has a value and the silent switch is off.
  if (cmd.command_value[0] != 0 && !state.silent_switch) ask_temp_question(host, state, cmd);
}

// Silent and Overwrite act in every pass, ExtSign in none.
bool acts_in(int keyword, ScriptPhase phase) {
  switch (keyword) {
    case kDelete: return phase == kPhaseDeleteFiles;
    case kText:
    case kTitle:
    case kPath: return phase == kPhaseAppearance;
    case kSilent:
    case kOverwrite: return true;
    case kSetup: return phase == kPhaseRunSetup;
    case kTempMode: return phase == kPhaseEarlyOptions || phase == kPhaseTempFolder;
    case kLicense: return phase == kPhaseLicenseText;
    case kPresetup: return phase == kPhaseRunPresetup;
    case kShortcut: return phase == kPhaseMakeShortcuts;
    case kSavePath: return phase == kPhaseEarlyOptions;
    default: return false;  // ExtSign and unknown names
  }
}

}  // namespace

int script_keyword(const char* name) {
  // The whole name, case ignored; a blank around the keyword makes it no command.
  for (int i = 0; i < kKeywordCount; i++)
    if (compare_nocase(name, kKeywords[i]) == 0) return i;
  return kNoKeyword;
}

// An index out of range gives the empty text.
const char* script_keyword_text(int index) {
  return index >= 0 && index < kKeywordCount ? kKeywords[index] : "";
}

const char* read_script_line(const char* pos, bool with_value, ScriptCommand* cmd) {
  // The fields are reset first, so a null return leaves an empty command.
  cmd->line[0] = 0;
  cmd->value_start = 0;
  cmd->has_value = false;
  cmd->line_cut = false;
  if (!pos || !*pos) return nullptr;

  size_t n = 0;
  size_t consumed = 0;
  const char* p = pos;
  while (*p) {
    char c = *p++;
    if (c == '\r') {
      // Only the line feed of a CR LF pair belongs to the break; a lone CR keeps the next
      // line whole.
      if (*p == '\n') p++;
      break;
    }
    if (c == '\n') break;
    // Only the first "=" splits, and its place ends the name; later ones belong to the value. n
    // never exceeds consumed, so the line buffer always has room for the terminator.
    if (c == '=' && with_value && !cmd->has_value) {
      cmd->line[n++] = 0;
      cmd->value_start = n;
      cmd->has_value = true;
    } else {
      cmd->line[n++] = c;
    }
    // A cut ends the read here, and the rest of the line comes back as the next line.
    if (++consumed == kScriptLineChars) {
      cmd->line_cut = true;
      break;
    }
  }
  cmd->line[n] = 0;
  // Without an "=", value_start points at the terminator, so raw_value is empty.
  if (!cmd->has_value) cmd->value_start = n;
  return p;
}

void split_parameters(const char* value, char (*parameters)[kScriptValueSize]) {
  const char* p = value ? value : "";
  // Each parameter keeps at most kScriptValueSize - 1 characters and drops the rest; text after
  // the sixth parameter is ignored. Example: a,"b,c",d gives a, b,c and d.
  for (int i = 0; i < kScriptParameterCount; i++) {
    char* out = parameters[i];
    size_t n = 0;
    auto put = [&](char c) {
      if (n + 1 < kScriptValueSize) out[n++] = c;
    };
    const char* start = p;
    bool quoted = false;
    while (*p) {
      char c = *p;
      if (c == '"') {
        // "" is one literal quote, except as a whole empty quoted parameter.
        bool pair = p[1] == '"';
        // A lone "" that is the whole parameter gives an empty one, and x""y gives x"y. A quote
        // opens a group only if another quote follows later; otherwise it is kept as a literal.
        bool empty_pair = pair && p == start && (p[2] == ',' || p[2] == 0);
        if (pair && !empty_pair) {
          put('"');
          p += 2;
        } else if (quoted) {
          quoted = false;
          p++;
        } else if (std::strchr(p + 1, '"')) {
          quoted = true;
          p++;
        } else {
          put('"');
          p++;
        }
        continue;
      }
      if (c == ',' && !quoted) {
        p++;
        while (is_space_or_tab(*p)) p++;
        break;
      }
      if (is_lead_byte(static_cast<unsigned char>(c)) && p[1]) put(*p++);
      put(*p++);
    }
    out[n] = 0;
  }
}

char* read_text_block(const char* pos) {
  auto* block = static_cast<char*>(mem_alloc(kTextBlockSize));
  if (!block) memory_error();
  block[0] = 0;
  ScriptCommand* cmd = new_command();
  size_t length = 0;
  bool ends_in_break = false;  // the block ends with the CR LF appended after the last line
  // Lines are read without splitting at "=". Opening "{" lines are skipped only while the block is
  // still empty, and a line starting with "}" ends it.
  while ((pos = read_script_line(pos, false, cmd)) != nullptr) {
    const char* line = cmd->line;
    if (length == 0 && line[0] == '{') continue;
    if (line[0] == '}') break;
    size_t line_length = std::strlen(line);
    // The pending CR LF is left out of the count. The block then reaches at most 65531 + 2 for the
    // previous break + 2 for this line's break + 1 terminator = 65536, exactly kTextBlockSize.
    size_t counted = length - (ends_in_break ? 2 : 0);
    if (line_length + counted > kTextBlockLimit) break;
    std::memcpy(block + length, line, line_length);
    length += line_length;
    ends_in_break = false;
    if (!cmd->line_cut) {
      // The rest of a cut line joins it directly; a whole line loses its trailing blanks.
      while (length > 0 && block[length - 1] == ' ') length--;
      block[length++] = '\r';
      block[length++] = '\n';
      ends_in_break = true;
    }
    block[length] = 0;
  }
  mem_free(cmd);
  return block;
}

void unescape_text(char* text) {
  // Works in place, since the output never outgrows the input. Other backslash pairs such as "\t"
  // are copied unchanged.
  char* out = text;
  const char* p = text;
  while (*p) {
    if (p[0] == '\\' && p[1] == '\\') {
      *out++ = '\\';
      p += 2;
    } else if (p[0] == '\\' && p[1] == 'n') {
      *out++ = '\n';
      p += 2;
    } else if (is_lead_byte(static_cast<unsigned char>(*p)) && p[1]) {
      // A trail byte may have the value of a backslash.
      *out++ = *p++;
      *out++ = *p++;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
}

void run_script(ScriptHost& host, ScriptState& state, const char* text, ScriptPhase phase) {
  if (!text) return;
  ScriptCommand* cmd = new_command();
  const char* pos = text;
  while ((pos = read_script_line(pos, true, cmd)) != nullptr) {
    int keyword = find_keyword(cmd->command_name());
    // Lines that do not act in this phase are skipped before any expansion.
    if (!acts_in(keyword, phase)) continue;
    host.expand_environment(cmd->raw_value(), cmd->command_value, sizeof cmd->command_value);
    // Forces a terminator even if the host filled the whole buffer.
    cmd->command_value[sizeof cmd->command_value - 1] = 0;
    split_parameters(cmd->command_value, cmd->parameters);
    const char* value = cmd->command_value;

    switch (keyword) {
      case kDelete:
        host.delete_matching(value);
        break;
      case kText:
        // "Text=..." adds its value; a bare "Text" reads the following lines as a block. pos is
        // not moved past the block, so its lines are still read as commands in this pass.
        if (cmd->has_value) {
          append_start_text(state.start_text, value);
        } else {
          char* block = read_text_block(pos);
          append_start_text(state.start_text, block);
          mem_free(block);
        }
        break;
      case kTitle:
        host.set_title(value);
        break;
      case kPath:
        apply_path(host, state, value);
        break;
      case kSilent:
        apply_silent(state, value);
        break;
      case kOverwrite:
        apply_overwrite(state, value);
        break;
      case kSetup:
        // Setup and Presetup get the writable expanded value, which the host may change in place.
        host.run_program(cmd->command_value, false);
        break;
      case kPresetup:
        host.run_program(cmd->command_value, true);
        break;
      case kTempMode:
        apply_temp_mode(host, state, *cmd, phase);
        break;
      case kLicense:
        // A License value also becomes the title. Each License replaces the earlier text, so the
        // last one in the script wins.
        if (value[0] != 0) host.set_title(value);
        mem_free(state.license_text);
        state.license_text = read_text_block(pos);
        break;
      case kShortcut: {
        // make_shortcut takes pointers, so the six parameter buffers are passed as an array of
        // their addresses.
        const char* params[kScriptParameterCount];
        for (int i = 0; i < kScriptParameterCount; i++) params[i] = cmd->parameters[i];
        host.make_shortcut(params);
        break;
      }
      case kSavePath:
        // Path commands read this flag to decide whether restore_destination may replace the
        // folder.
        state.save_path = true;
        break;
      default:
        break;
    }
  }
  mem_free(cmd);
}

}  // namespace kiv
