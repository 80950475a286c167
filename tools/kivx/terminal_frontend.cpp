// The terminal front end of kivx: UTF-8 lines, a one-line progress bar that is cleared before
// anything else is printed, and the prompts as questions answered by a typed line.
#include "tools/kivx/terminal_frontend.h"

#include <cstdio>
#include <cstring>

#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/file_time.h"
#include "platform/terminal.h"

namespace kiv_tools {

namespace {

constexpr int kBarCells = 30;

// The engine's narrow (ANSI) text as UTF-8.
void to_utf8(const char* ansi, char* out, size_t capacity) {
  char16_t wide[kiv::kPathSize];
  kiv::ansi_to_wide(ansi ? ansi : "", wide, kiv::kPathSize);
  kiv::wide_to_utf8(wide, out, capacity);
}

void describe(const kiv::FileTime& t, uint64_t size, char* out, size_t capacity) {
  std::snprintf(out, capacity, "%llu bytes, %04d-%02d-%02d %02d:%02d",
                static_cast<unsigned long long>(size), t.year, t.month, t.day, t.hour, t.minute);
}

char first_letter(const char* answer) {
  while (*answer == ' ') answer++;
  char c = *answer;
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

TerminalFrontend::TerminalFrontend() = default;

void TerminalFrontend::clear_progress() {
  if (!bar_shown_) return;
  int width = kiv::terminal_width();
  std::fputc('\r', stderr);
  for (int i = 1; i < width; i++) std::fputc(' ', stderr);
  std::fputc('\r', stderr);
  std::fflush(stderr);
  bar_shown_ = false;
  last_percent_ = -1;
}

void TerminalFrontend::append_information(bool error_style, const char* text) {
  clear_progress();
  char utf8[4096];
  to_utf8(text, utf8, sizeof utf8);
  FILE* out = error_style || !lines_to_stdout ? stderr : stdout;
  // Standard output keeps its buffering (a flush per file adds up); it is flushed before
  // anything goes to standard error, so that the two stay in order.
  if (out == stderr) std::fflush(stdout);
  std::fprintf(out, "%s%s\n", error_style ? "kivx: " : "", utf8);
}

bool TerminalFrontend::announce_file(const char* name, bool skipping) {
  kiv::copy_bounded(current_, name ? name : "", sizeof current_);
  if (testing && !skipping) {
    kiv::log_line("Testing %s", current_);
    handle_one_message();
    return stop_state == 0;
  }
  return Frontend::announce_file(name, skipping);
}

void TerminalFrontend::set_progress(uint64_t total, uint64_t position) {
  if (!show_progress) return;
  uint64_t low_total = total & 0xFFFFFFFFu, low_position = position & 0xFFFFFFFFu;
  int percent = low_total ? static_cast<int>(low_position * 100 / low_total) : 0;
  if (percent > 100) percent = 100;
  if (percent == last_percent_ && bar_shown_) return;
  last_percent_ = percent;

  int width = kiv::terminal_width();
  char line[1024];
  int filled = percent * kBarCells / 100;
  int n = std::snprintf(line, sizeof line, "[");
  for (int i = 0; i < kBarCells; i++) line[n++] = i < filled ? '#' : '.';
  n += std::snprintf(line + n, sizeof line - n, "] %3d%% ", percent);
  // The name takes what is left of the line (cut in its narrow form, one byte a column).
  char name[kiv::kPathSize];
  kiv::copy_bounded(name, current_, sizeof name);
  int room = width - 1 - n;
  if (room < 0) room = 0;
  if (static_cast<int>(std::strlen(name)) > room) name[room] = 0;
  char utf8[kiv::kPathSize * 3];
  to_utf8(name, utf8, sizeof utf8);
  std::fprintf(stderr, "\r%s%s", line, utf8);
  // Blank the rest of a longer earlier line.
  int used = n + static_cast<int>(std::strlen(name));
  for (int i = used; i < width - 1; i++) std::fputc(' ', stderr);
  std::fflush(stderr);
  bar_shown_ = true;
}

void TerminalFrontend::handle_one_message() {
  if (kiv::interrupt_requested()) stop_state = 1;
}

bool TerminalFrontend::ask_line(const char* question, char* out, size_t capacity, bool hidden) {
  clear_progress();
  std::fflush(stdout);
  std::fputs(question, stderr);
  std::fflush(stderr);
  return kiv::read_terminal_line(out, capacity, hidden);
}

char TerminalFrontend::ask_replace(char* name, uint64_t new_size, uint32_t new_dos_time) {
  if (always_overwrite_) {
    kiv::clear_attributes(name, nullptr);
    return 'Y';
  }
  if (never_overwrite_) return 'N';
  char shown[kiv::kPathSize * 3];
  to_utf8(name, shown, sizeof shown);
  if (!interactive) {
    clear_progress();
    std::fprintf(stderr, "kivx: %s exists and is kept (-y replaces existing files)\n", shown);
    return 'N';
  }
  char existing[128] = "", archived[128];
  kiv::FindData fd;
  if (kiv::DirScanner::find_one(name, nullptr, &fd)) describe(fd.mtime, fd.size, existing, sizeof existing);
  kiv::FileTime t;
  t.from_dos(new_dos_time);
  describe(t, new_size, archived, sizeof archived);
  for (;;) {
    char question[kiv::kPathSize * 3 + 400];
    std::snprintf(question, sizeof question,
                  "%s already exists (%s).\nReplace it with the archived file (%s)?\n"
                  "[y]es, [n]o, [a]ll, [s]kip all, [r]ename, [q]uit: ",
                  shown, existing, archived);
    char answer[kiv::kPathSize];
    if (!ask_line(question, answer, sizeof answer, false)) {
      stop_state = 1;
      return 'C';
    }
    switch (first_letter(answer)) {
      case 'a':
        always_overwrite_ = true;
        [[fallthrough]];
      case 'y':
        // As the module's prompt does: a read-only file can then be replaced.
        kiv::clear_attributes(name, nullptr);
        return 'Y';
      case 's':
        never_overwrite_ = true;
        [[fallthrough]];
      case 'n':
        return 'N';
      case 'r': {
        char new_name[kiv::kPathSize];
        if (ask_line("New name: ", new_name, sizeof new_name, false) && new_name[0]) {
          kiv::copy_bounded(name, new_name, kiv::kPathSize);
          return 'R';
        }
        break;  // no name: ask again
      }
      case 'q':
        stop_state = 1;
        return 'C';
      default:
        break;
    }
  }
}

bool TerminalFrontend::ask_password(int, const char* name, char* out, int capacity) {
  if (capacity <= 0) return false;
  out[0] = 0;
  if (password && *password) {
    kiv::copy_bounded(out, password, static_cast<size_t>(capacity));
    return true;
  }
  char shown[kiv::kPathSize * 3];
  to_utf8(name, shown, sizeof shown);
  if (!interactive) {
    // As a cancelled password prompt: the run ends with 255 unless something worse happened.
    clear_progress();
    std::fprintf(stderr, "kivx: %s needs a password (-p)\n", shown);
    stop_state = 1;
    return false;
  }
  char question[kiv::kPathSize * 3 + 64];
  std::snprintf(question, sizeof question, "Password for %s: ", shown);
  if (!ask_line(question, out, static_cast<size_t>(capacity), true)) {
    out[0] = 0;
    stop_state = 1;
    return false;
  }
  return out[0] != 0;
}

int TerminalFrontend::ask_next_volume(char* name) {
  char shown[kiv::kPathSize * 3];
  to_utf8(name, shown, sizeof shown);
  if (!interactive) {
    clear_progress();
    std::fprintf(stderr, "kivx: the next volume %s is missing\n", shown);
    return 0;
  }
  char question[kiv::kPathSize * 3 + 200];
  std::snprintf(question, sizeof question,
                "The next volume %s is missing.\n"
                "Type its name, or press Enter to look again, or q to stop: ",
                shown);
  char answer[kiv::kPathSize];
  if (!ask_line(question, answer, sizeof answer, false)) return 0;
  if (answer[0] == 0) return 1;
  if ((answer[0] == 'q' || answer[0] == 'Q') && answer[1] == 0) return 0;
  kiv::copy_bounded(name, answer, kiv::kPathSize);
  return 1;
}

bool TerminalFrontend::ask_write_retry(const char* text) {
  if (!interactive) return false;
  char shown[4096];
  to_utf8(text, shown, sizeof shown);
  char question[4096 + 64];
  std::snprintf(question, sizeof question, "%s\n[r]etry, [c]ancel: ", shown);
  char answer[64];
  return ask_line(question, answer, sizeof answer, false) && first_letter(answer) == 'r';
}

void TerminalFrontend::end_process(int code) {
  clear_progress();
  std::fflush(nullptr);
  Frontend::end_process(code);
}

}  // namespace kiv_tools
