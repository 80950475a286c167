// A scripted Frontend for tests: records every call (lines with their style, announcements,
// progress, prompts with their arguments) and answers prompts from queues the test fills.
// end_process records the code and ends the process at once, so fatal paths are tested as
// death tests (EXPECT_EXIT).
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/frontend.h"

namespace kiv_test {

class FakeFrontend : public kiv::Frontend {
 public:
  struct Line {
    bool error;
    std::string text;
  };
  struct ReplacePrompt {
    std::string name;
    uint64_t size;
    uint32_t dos_time;
  };
  struct ReplaceAnswer {
    char answer;           // 'Y', 'N', 'R', 'C' or 0 (no prompt could be shown)
    std::string new_name;  // for 'R'
  };
  struct PasswordPrompt {
    kiv::PasswordFor purpose;
    std::string name;
  };

  // --- What the engine did ---
  std::vector<Line> lines;
  std::vector<std::pair<std::string, bool>> announcements;  // name, skipping
  std::vector<std::pair<uint64_t, uint64_t>> progress;      // total, position
  std::vector<ReplacePrompt> replace_prompts;
  std::vector<PasswordPrompt> password_prompts;
  std::vector<std::string> volume_prompts;
  std::vector<std::string> write_retry_prompts;
  int messages_handled = 0;
  int wait_for_close_calls = 0;
  int end_code = -1;

  // --- Answers; an empty queue answers Cancel and records an unexpected prompt ---
  std::deque<ReplaceAnswer> replace_answers;
  std::deque<std::optional<std::string>> password_answers;  // nullopt: Cancel
  std::deque<std::optional<std::string>> volume_answers;    // nullopt: Cancel
  std::deque<bool> write_retry_answers;                     // true: Retry
  // Announcements after which stop_state becomes kCancelled (as if Cancel were pressed), -1: never.
  int cancel_after_announcements = -1;
  // Called for every write-retry prompt before it is answered (e.g. to free disk space).
  void (*on_write_retry)(void* context) = nullptr;
  void* on_write_retry_context = nullptr;
  int unexpected_prompts = 0;
  // Also writes every line ("[line] ..." / "[error] ...") and the end of the process
  // ("[end code=N result=M]") to standard error, where a death test can match them.
  bool echo = false;

  void answer_replace(char answer, std::string new_name = {}) {
    replace_answers.push_back({answer, std::move(new_name)});
  }
  void answer_password(std::optional<std::string> p) { password_answers.push_back(std::move(p)); }
  void answer_volume(std::optional<std::string> v) { volume_answers.push_back(std::move(v)); }
  void answer_write_retry(bool retry) { write_retry_answers.push_back(retry); }

  // All lines joined by "\n", and the error lines only.
  std::string log() const;
  std::vector<std::string> error_lines() const;
  bool has_line(const std::string& part) const;

  // --- Frontend ---
  void append_information(bool error_style, const char* text) override;
  bool announce_file(const char* name, bool skipping) override;
  void set_progress(uint64_t total, uint64_t position) override;
  void handle_one_message() override { messages_handled++; }
  char ask_replace(char* name, uint64_t new_size, uint32_t new_dos_time) override;
  bool ask_password(kiv::PasswordFor purpose, const char* name, char* out, int capacity) override;
  bool ask_next_volume(char* name) override;
  bool ask_write_retry(const char* text) override;
  void wait_for_close() override { wait_for_close_calls++; }
  [[noreturn]] void end_process(int code) override;
};

// Installs a front end for the lifetime of the object and restores the quiet default.
class ScopedFrontend {
 public:
  explicit ScopedFrontend(kiv::Frontend* fe);
  ~ScopedFrontend();
  ScopedFrontend(const ScopedFrontend&) = delete;
  ScopedFrontend& operator=(const ScopedFrontend&) = delete;
};

// A fresh FakeFrontend, installed; also resets the error state and the user-break clock.
class FakeFrontendScope {
 public:
  FakeFrontendScope();
  ~FakeFrontendScope();
  FakeFrontend fe;
};

}  // namespace kiv_test
