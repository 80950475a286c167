// The scripted test front end (see fake_frontend.h).
#include "support/fake_frontend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/error_state.h"

namespace kiv_test {

std::string FakeFrontend::log() const {
  std::string out;
  for (const Line& l : lines) {
    if (!out.empty()) out += "\n";
    out += l.text;
  }
  return out;
}

std::vector<std::string> FakeFrontend::error_lines() const {
  std::vector<std::string> out;
  for (const Line& l : lines)
    if (l.error) out.push_back(l.text);
  return out;
}

bool FakeFrontend::has_line(const std::string& part) const {
  for (const Line& l : lines)
    if (l.text.find(part) != std::string::npos) return true;
  return false;
}

// A null text is recorded and echoed as an empty string.
void FakeFrontend::append_information(bool error_style, const char* text) {
  lines.push_back({error_style, text ? text : ""});
  if (echo) std::fprintf(stderr, "[%s] %s\n", error_style ? "error" : "line", text ? text : "");
}

// The announcement is recorded and passed to the base Frontend before the cancel check, which then
// overrides the base answer: with cancel_after_announcements at 2, the second announcement sets
// kCancelled and returns false.
bool FakeFrontend::announce_file(const char* name, bool skipping) {
  announcements.emplace_back(name ? name : "", skipping);
  bool go_on = Frontend::announce_file(name, skipping);
  if (cancel_after_announcements >= 0 &&
      static_cast<int>(announcements.size()) >= cancel_after_announcements) {
    stop_state = kiv::StopState::kCancelled;
    return false;
  }
  return go_on;
}

void FakeFrontend::set_progress(uint64_t total, uint64_t position) {
  progress.emplace_back(total, position);
}

// An empty queue counts an unexpected prompt and cancels. For 'R' the new name replaces name, cut
// to 1023 characters as if name held 1024 bytes; a queued 'C' also cancels.
char FakeFrontend::ask_replace(char* name, uint64_t new_size, uint32_t new_dos_time) {
  replace_prompts.push_back({name ? name : "", new_size, new_dos_time});
  if (replace_answers.empty()) {
    unexpected_prompts++;
    stop_state = kiv::StopState::kCancelled;
    return 'C';
  }
  ReplaceAnswer a = replace_answers.front();
  replace_answers.pop_front();
  if (a.answer == 'R' && name) {
    std::strncpy(name, a.new_name.c_str(), 1023);
    name[1023] = 0;
  }
  if (a.answer == 'C') stop_state = kiv::StopState::kCancelled;
  return a.answer;
}

bool FakeFrontend::ask_password(kiv::PasswordFor purpose, const char* name, char* out,
                                int capacity) {
  password_prompts.push_back({purpose, name ? name : ""});
  std::optional<std::string> answer;
  if (password_answers.empty())
    unexpected_prompts++;
  else {
    answer = password_answers.front();
    password_answers.pop_front();
  }
  // out is cleared before any answer, so it is empty when the prompt is cancelled; a queued empty
  // string returns false without cancelling.
  if (capacity > 0) out[0] = 0;
  if (!answer) {
    stop_state = kiv::StopState::kCancelled;
    return false;
  }
  if (capacity > 0) {
    std::strncpy(out, answer->c_str(), static_cast<size_t>(capacity - 1));
    out[capacity - 1] = 0;
  }
  return capacity > 0 && out[0] != 0;
}

// Unlike the other prompts, a missing or nullopt answer here returns false without touching
// stop_state.
bool FakeFrontend::ask_next_volume(char* name) {
  volume_prompts.push_back(name ? name : "");
  if (volume_answers.empty()) {
    unexpected_prompts++;
    return false;
  }
  std::optional<std::string> answer = volume_answers.front();
  volume_answers.pop_front();
  if (!answer) return false;
  if (name) {
    std::strncpy(name, answer->c_str(), 1023);
    name[1023] = 0;
  }
  return true;
}

bool FakeFrontend::ask_write_retry(const char* text) {
  write_retry_prompts.push_back(text ? text : "");
  // The hook runs before the queue is checked, so it also runs for an unexpected prompt.
  if (on_write_retry) on_write_retry(on_write_retry_context);
  if (write_retry_answers.empty()) {
    unexpected_prompts++;
    return false;
  }
  bool retry = write_retry_answers.front();
  write_retry_answers.pop_front();
  return retry;
}

void FakeFrontend::end_process(int code) {
  end_code = code;
  if (echo)
    std::fprintf(stderr, "[end code=%d result=%d]\n", code, kiv::error_state().result_code);
  // std::_Exit skips destructors and atexit handlers, so buffered output, including the echo
  // above, must be flushed here or it is lost.
  std::fflush(nullptr);
  std::_Exit(code);
}

ScopedFrontend::ScopedFrontend(kiv::Frontend* fe) { kiv::set_frontend(fe); }
ScopedFrontend::~ScopedFrontend() { kiv::set_frontend(nullptr); }

// The error state and user-break clock are reset before the fake is installed, so each scope
// starts from reset state; the destructor only uninstalls the fake.
FakeFrontendScope::FakeFrontendScope() {
  kiv::reset_error_state();
  kiv::reset_user_break_clock();
  kiv::set_frontend(&fe);
}

FakeFrontendScope::~FakeFrontendScope() { kiv::set_frontend(nullptr); }

}  // namespace kiv_test
