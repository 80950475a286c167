// The execution level an installer needs by its script: an installation under Program Files
// writes where only administrators may, so such an installer asks for their rights when it
// starts instead of failing on its first folder. A temporary-folder setup or a folder of the
// user's own needs no rights beyond the user's.
#include <cstring>

#include "app/script.h"
#include "archive/archive_reader.h"
#include "archive/comment_reader.h"
#include "platform/disk_file.h"
#include "platform/encoding.h"
#include "platform/frontend.h"
#include "platform/memory.h"
#include "tools/common/tool_names.h"
#include "tools/kivpack/output_checks.h"
#include "tools/kivpack/pack_commands.h"

namespace kiv_tools {

namespace {

bool starts_nocase(const char* text, const char* prefix) {
  for (; *prefix; text++, prefix++) {
    char a = *text, b = *prefix;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The module's own rule for Path: ".\x" under the start folder, "\x" and "C:\x" as they are,
// anything else under Program Files.
bool path_under_program_files(const char* value) {
  const char* v = value[0] == '"' ? value + 1 : value;
  if (v[0] == '.' && v[1] == '\\') return false;
  if (v[0] == '%')
    return starts_nocase(v, "%ProgramFiles%") || starts_nocase(v, "%ProgramFiles(x86)%") ||
           starts_nocase(v, "%ProgramW6432%");
  if (v[0] != 0 && v[1] == ':') return starts_nocase(v + 2, "\\Program Files");
  return v[0] != '\\';
}

}  // namespace

bool archive_script(const char* arg, kiv::ByteArray& out) {
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  // Encrypted headers would need the password (and end the process without one): such an
  // archive's script stays unseen. The main header follows the 7 signature bytes: CRC, type,
  // then the flags, of which 0x80 means encrypted headers.
  kiv::DiskFile probe;
  probe.report_errors = false;
  uint8_t head[12];
  if (!probe.open(narrow, wide) || probe.read(head, 12) != 12 || head[9] != 0x73 || (head[10] & 0x80)) return false;
  probe.close();
  // No lines and no prompts: a password the headers need is not asked for (the archive then
  // has no script that kivpack can see).
  kiv_tools::ToolFrontend silent(/*quiet=*/true);
  kiv::set_frontend(&silent);
  bool found = false;
  {
    kiv::ArchiveReader reader;
    reader.report_errors = false;
    found = reader.open_archive(narrow, wide) && kiv::read_comment(reader, out);
  }
  kiv::set_frontend(nullptr);
  kiv::reset_error_state();
  return found;
}

bool script_needs_administrator(const uint8_t* text, size_t size) {
  // A UTF-8 script may begin with a byte order mark, which is not part of its first command.
  if (size >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) text += 3, size -= 3;
  char* script = static_cast<char*>(kiv::mem_alloc(size + 1));
  if (!script) kiv::memory_error();
  std::memcpy(script, text, size);
  script[size] = 0;
  auto* cmd = static_cast<kiv::ScriptCommand*>(kiv::mem_alloc(sizeof(kiv::ScriptCommand)));
  if (!cmd) kiv::memory_error();
  bool temp_mode = false, program_files = false;
  for (const char* pos = script; (pos = kiv::read_script_line(pos, true, cmd)) != nullptr;) {
    const char* name = cmd->command_name();
    if (kiv::compare_nocase(name, "TempMode") == 0) temp_mode = true;
    // The last Path holds.
    if (kiv::compare_nocase(name, "Path") == 0 && cmd->has_value)
      program_files = path_under_program_files(cmd->raw_value());
  }
  kiv::mem_free(cmd);
  kiv::mem_free(script);
  return program_files && !temp_mode;
}

}  // namespace kiv_tools
