// The process-wide current front end. Until a real one is installed, a quiet front end
// writes lines to standard error and cancels every prompt, so that engine code run without
// a person (or before start-up) never blocks.
#include "platform/frontend.h"

#include <cstdio>

namespace kiv {

namespace {

class QuietFrontend final : public Frontend {
 public:
  void append_information(bool error_style, const char* text) override {
    if (error_style) std::fputs("error: ", stderr);
    std::fputs(text ? text : "", stderr);
    std::fputc('\n', stderr);
  }
  void set_progress(uint64_t, uint64_t) override {}
  char ask_replace(char*, uint64_t, uint32_t) override {
    stop_state = StopState::kCancelled;
    return 'C';
  }
  bool ask_password(PasswordFor, const char*, char* out, int capacity) override {
    if (out && capacity > 0) out[0] = 0;
    stop_state = StopState::kCancelled;
    return false;
  }
  bool ask_next_volume(char*) override { return false; }
  bool ask_write_retry(const char*) override { return false; }
};

QuietFrontend quiet_frontend;
Frontend* current_frontend = &quiet_frontend;

}  // namespace

Frontend& frontend() { return *current_frontend; }

void set_frontend(Frontend* fe) { current_frontend = fe ? fe : &quiet_frontend; }

}  // namespace kiv
