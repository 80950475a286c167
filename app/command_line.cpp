// Command-line parsing of the module (see command_line.h).
#include "app/command_line.h"

#include <cstring>

namespace kiv {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void parse_command_line(const char* line, CommandLine* out) {
  *out = CommandLine{};
  if (!line) return;

  // A quoted program name: the tail is searched from its closing quote on.
  const char* start = line;
  if (*line == '"') {
    start = std::strchr(line + 1, '"');
    if (!start) return;
  }
  const char* tail = start;
  while (*tail && !is_blank(*tail) && *tail != '/') ++tail;
  if (!*tail) return;

  size_t n = std::strlen(tail);
  if (n > CommandLine::kTailSize - 1) n = CommandLine::kTailSize - 1;
  std::memcpy(out->switch_tail, tail, n);
  out->switch_tail[n] = 0;

  const char* s = out->switch_tail;
  int quotes = 0;
  bool seen_text = false;
  for (size_t i = 0; s[i]; ++i) {
    char c = s[i];
    if (c == '"') ++quotes;
    if (!is_blank(c)) seen_text = true;
    if (quotes % 2 != 0) continue;
    bool opener = c == '/' || (c == '-' && i > 0 && is_blank(s[i - 1]));
    if (opener && (s[i + 1] == 's' || s[i + 1] == 'S') &&
        (s[i + 2] == 0 || is_blank(s[i + 2]))) {
      out->silent_mode = SilentMode::kNoDialog;
      out->silent_switch = true;
      return;
    }
  }
  // Nothing but blanks after the program name passes nothing on.
  if (!seen_text) out->switch_tail[0] = 0;
}

}  // namespace kiv
