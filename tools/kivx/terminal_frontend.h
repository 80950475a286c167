// kivx's Frontend: lines go to standard error, progress is not shown, and prompts are
// answered from the command line (the password switch) or refused, so a run never blocks.
#pragma once
#include "platform/frontend.h"

namespace kiv_tools {

class TerminalFrontend final : public kiv::Frontend {
 public:
  void append_information(bool error_style, const char* text) override;
  void set_progress(uint64_t, uint64_t) override {}
  char ask_replace(char*, uint64_t, uint32_t) override { return 'N'; }
  bool ask_password(int mode, const char* name, char* out, int capacity) override;
  int ask_next_volume(char* name) override;
  bool ask_write_retry(const char*) override { return false; }

  const char* password = nullptr;  // from the command line
};

}  // namespace kiv_tools
