// The terminal front end of kivx.
#include "tools/kivx/terminal_frontend.h"

#include <cstdio>

#include "platform/encoding.h"

namespace kiv_tools {

void TerminalFrontend::append_information(bool error_style, const char* text) {
  std::fprintf(stderr, "%s%s\n", error_style ? "kivx: " : "", text ? text : "");
}

bool TerminalFrontend::ask_password(int, const char* name, char* out, int capacity) {
  if (capacity <= 0) return false;
  out[0] = 0;
  if (!password || !*password) {
    std::fprintf(stderr, "kivx: %s needs a password (-p)\n", name ? name : "");
    return false;
  }
  kiv::copy_bounded(out, password, static_cast<size_t>(capacity));
  return true;
}

int TerminalFrontend::ask_next_volume(char* name) {
  std::fprintf(stderr, "kivx: the next volume %s is missing\n", name ? name : "");
  return 0;
}

}  // namespace kiv_tools
