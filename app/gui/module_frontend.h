// The module's side of the Frontend: the information window is the start dialog's text area,
// progress goes to its bar, and every question is one of the module's modal prompts.
#pragma once
#include <windows.h>

#include <cstdint>

#include "platform/frontend.h"

namespace kiv {

class ModuleFrontend final : public Frontend {
 public:
  void append_information(bool error_style, const char* text) override;
  void begin_entry(const char* name, const char16_t* wide_name) override;
  bool announce_file(const char* name, bool skipping) override;
  void set_progress(uint64_t total, uint64_t position) override;
  void handle_one_message() override;
  char ask_replace(char* name, uint64_t new_size, uint32_t new_dos_time) override;
  bool ask_password(PasswordFor purpose, const char* name, char* out, int capacity) override;
  bool ask_next_volume(char* name) override;
  bool ask_write_retry(const char* text) override;
  void wait_for_close() override;
  [[noreturn]] void end_process(int code) override;

 private:
  // The current entry's narrow name and, for an entry with a UTF-16 name, that name as the
  // ANSI code page shows it (else empty).
  char entry_[1024] = {};
  char shown_[1024] = {};
};

// PeekMessage without removing; when something waits, get, translate and dispatch it.
void handle_one_pending_message();

}  // namespace kiv
