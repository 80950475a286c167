// The installer's script as kivpack stores it: the -z file decoded, the --license file
// appended as its License block, and the characters that would not survive the users' ANSI
// code pages reported.
#include <cstring>

#include "tools/common/tool_names.h"
#include "tools/kivpack/code_pages.h"
#include "tools/kivpack/license_text.h"
#include "tools/kivpack/pack_commands.h"
#include "tools/kivpack/script_text.h"

namespace kiv_tools {

namespace {

// Reads the whole file and decodes it with decode_script in the given code page. Each failure is
// reported on stderr with the file name and returns false, so callers only need to return.
bool read_text_file(const char* arg, unsigned code_page, ScriptText& out) {
  kiv::ByteArray bytes;
  if (!read_whole_file(arg, bytes)) {
    print_text(kiv::kStderr, "kivpack: cannot read %s\n", arg);
    return false;
  }
  if (!decode_script(bytes.data(), bytes.size(), code_page, out)) {
    print_text(kiv::kStderr, "kivpack: %s: code page %u cannot be converted here\n", arg, code_page);
    return false;
  }
  return true;
}

}  // namespace

// The target list is parsed first, so a bad list stops before any file is read. The script and the
// licence are both decoded in one code page: the --script code page when nonzero, otherwise the
// ANSI code page of this system.
bool prepare_script(const PackSettings& s, ScriptText& out) {
  kiv::GrowArray<unsigned> targets;
  if (!parse_code_page_list(s.target_code_pages, targets)) return false;
  unsigned code_page = s.script_code_page ? s.script_code_page : ansi_code_page();
  ScriptText script;
  if (s.comment_file) {
    if (!read_text_file(s.comment_file, code_page, script)) return false;
    // Missing characters are only warned about; packing goes on.
    warn_missing_characters(script, targets.data(), targets.size(), s.comment_file);
  }
  // Without a licence the decoded script is copied as it is. With no -z file either, out ends up
  // cleared.
  if (!s.license_file) {
    out.wide.clear();
    out.wide.append(script.wide.data(), script.wide.size());
    out.utf8.clear();
    // Copies one byte beyond the size, the terminator that lets the text be read as a C string (as
    // license.utf8 is below), then sets the size back so the count leaves it out.
    out.utf8.append(script.utf8.data(), script.utf8.size() + 1);
    out.utf8.resize(script.utf8.size());
    out.ascii = script.ascii;
    out.was_utf8 = script.was_utf8;
    return true;
  }
  ScriptText license;
  if (!read_text_file(s.license_file, code_page, license)) return false;
  warn_missing_characters(license, targets.data(), targets.size(), s.license_file);
  kiv::ByteArray joined;
  joined.append(script.utf8.data(), script.utf8.size());
  // Puts the License block on a line of its own. An empty script gets no leading line break.
  if (!joined.empty() && joined[joined.size() - 1] != '\n') joined.append(reinterpret_cast<const uint8_t*>("\r\n"), 2);
  const char* license_utf8 = reinterpret_cast<const char*>(license.utf8.data());
  license_block(license_utf8, license_is_html(s.license_file, license_utf8), joined);
  // The module reads at most 65531 characters of a block.
  if (license.utf8.size() > 60000) {
    print_text(kiv::kStderr, "kivpack: %s: a licence is shown up to about 64 KB; this one is %lu bytes\n", s.license_file,
               static_cast<unsigned long>(license.utf8.size()));
    return false;
  }
  // joined is UTF-8 text, so code page 65001 turns the combined script into out's forms.
  return decode_script(joined.data(), joined.size(), 65001, out);
}

}  // namespace kiv_tools
