// A front end that lets nothing through to the terminal and asks nothing, for the quiet looks
// over the headers that kivx takes before the run (the run meets every header again and
// reports what it finds then).
#pragma once
#include "platform/frontend.h"

namespace kiv_tools {

class SilentFrontend final : public kiv::Frontend {
 public:
  void append_information(bool, const char*) override {}
  void set_progress(uint64_t, uint64_t) override {}
  char ask_replace(char*, uint64_t, uint32_t) override { return 'N'; }
  bool ask_password(kiv::PasswordFor, const char*, char*, int) override { return false; }
  bool ask_next_volume(char*) override { return false; }
  bool ask_write_retry(const char*) override { return false; }
};

}  // namespace kiv_tools
