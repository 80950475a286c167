// kivx's Frontend. Lines are printed as UTF-8; on an interactive terminal the replace,
// password, next-volume and write-retry prompts are asked there and a progress bar runs on
// standard error. Without a terminal every prompt is answered from the command line or
// refused (existing files are kept, a missing volume or password ends the archive), so a run
// never waits for input that cannot come.
#pragma once
#include <cstdint>

#include "platform/frontend.h"
#include "platform/paths.h"

namespace kiv_tools {

class TerminalFrontend final : public kiv::Frontend {
 public:
  TerminalFrontend();

  void append_information(bool error_style, const char* text) override;
  bool announce_file(const char* name, bool skipping) override;
  void set_progress(uint64_t total, uint64_t position) override;
  void handle_one_message() override;
  char ask_replace(char* name, uint64_t new_size, uint32_t new_dos_time) override;
  bool ask_password(int mode, const char* name, char* out, int capacity) override;
  int ask_next_volume(char* name) override;
  bool ask_write_retry(const char* text) override;
  [[noreturn]] void end_process(int code) override;

  // Clears the progress line, so that what follows starts on a clean line.
  void clear_progress();

  const char* password = nullptr;  // from the command line
  // Prompts go to the terminal (standard input and error are both terminals).
  bool interactive = false;
  // The progress bar runs (standard error is a terminal).
  bool show_progress = false;
  // Normal lines go to standard output (extraction) instead of standard error (listing).
  bool lines_to_stdout = false;
  // Announcements read "Testing" instead of "Extracting".
  bool testing = false;

 private:
  bool ask_line(const char* question, char* out, size_t capacity, bool hidden);

  char current_[kiv::kPathSize] = {};
  int last_percent_ = -1;
  bool bar_shown_ = false;
  bool always_overwrite_ = false;
  bool never_overwrite_ = false;
};

}  // namespace kiv_tools
