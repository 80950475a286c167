// The terminal front end of kivx: lines with names shown as stored, a progress line that is
// cleared before anything else is printed, and the prompts as questions answered by a typed
// line. The engine hands names over in their narrow (ANSI) form; the front end knows the
// current entry's, the destination's and the archive's wide forms and shows those instead.
#include "tools/kivx/terminal_frontend.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/file_time.h"
#include "platform/terminal.h"
#include "tools/kivx/selection.h"

namespace kiv_tools {

namespace {

// Engine messages whose one argument is a name; "Extracting from" before "Extracting", so
// that the longer beginning wins.
const int kNameMessages[] = {
    kiv::kMsgExtractingFrom, kiv::kMsgExtracting,    kiv::kMsgSkipping,         kiv::kMsgFileHeaderCorrupt,
    kiv::kMsgUnknownMethod,  kiv::kMsgCannotOpen,    kiv::kMsgCannotCreate,     kiv::kMsgCannotCreateFolder,
    kiv::kMsgEncryptedCrcFailed, kiv::kMsgCrcFailed, kiv::kMsgPackedCrcFailed,  kiv::kMsgWrongPassword,
    kiv::kMsgWriteError,     kiv::kMsgReadError,
};

void describe(const kiv::FileTime& t, uint64_t size, char* out, size_t capacity) {
  std::snprintf(out, capacity, "%" PRIu64 " bytes, %04d-%02d-%02d %02d:%02d", size, t.year, t.month, t.day,
                t.hour, t.minute);
}

char first_letter(const char* answer) {
  while (*answer == ' ') answer++;
  char c = *answer;
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A message text with %s replaced by shown (UTF-8); the text itself is ANSI.
void fill_message(const char* ansi_template, const char* shown, char* out, size_t capacity) {
  char prefix[512], suffix[512];
  const char* at = std::strstr(ansi_template, "%s");
  size_t p = at ? static_cast<size_t>(at - ansi_template) : std::strlen(ansi_template);
  char head[256];
  kiv::copy_bounded(head, ansi_template, p + 1 < sizeof head ? p + 1 : sizeof head);
  ansi_message_text(head, prefix, sizeof prefix);
  ansi_message_text(at ? at + 2 : "", suffix, sizeof suffix);
  std::snprintf(out, capacity, "%s%s%s", prefix, at ? shown : "", suffix);
}

void widen(const char* narrow, const char16_t* wide, char16_t* out) {
  if (wide && *wide)
    kiv::wcopy_bounded(out, wide, kiv::kPathSize);
  else
    kiv::ansi_to_wide(narrow, out, kiv::kPathSize);
}

}  // namespace

TerminalFrontend::TerminalFrontend() : progress(kiv::kStderr) {}

void TerminalFrontend::clear_progress() {
  progress.clear();
  flush_announcement();
}

void TerminalFrontend::flush_announcement() {
  if (!pending_[0]) return;
  // Cleared first: put_line clears the progress line, which comes back here.
  char line[sizeof pending_];
  kiv::copy_bounded(line, pending_, sizeof line);
  pending_[0] = 0;
  put_line(false, line);
}

void TerminalFrontend::set_archive(const char* narrow, const char16_t* wide) {
  kiv::copy_bounded(archive_, narrow, sizeof archive_);
  widen(narrow, wide, wide_archive_);
}

void TerminalFrontend::set_destination(const char* narrow, const char16_t* wide) {
  kiv::copy_bounded(dest_folder_, narrow, sizeof dest_folder_);
  widen(narrow, wide, wide_dest_folder_);
}

void TerminalFrontend::shown_name(const char* narrow, char* out, size_t capacity) const {
  if (narrow[0] && std::strcmp(narrow, entry_) == 0)
    name_text(wide_entry_, out, capacity);
  else if (narrow[0] && std::strcmp(narrow, dest_) == 0)
    name_text(wide_dest_, out, capacity);
  else if (narrow[0] && std::strcmp(narrow, archive_) == 0)
    name_text(wide_archive_, out, capacity);
  else
    ansi_name_text(narrow, out, capacity);
}

void TerminalFrontend::put_line(bool error_style, const char* utf8) {
  progress.clear();
  flush_announcement();
  int stream = error_style || !lines_to_stdout ? kiv::kStderr : kiv::kStdout;
  // Standard output keeps its buffering (a flush per file adds up); it is flushed before
  // anything goes to standard error, so that the two stay in order.
  if (stream == kiv::kStderr) std::fflush(stdout);
  print_text(stream, "%s%s\n", error_style ? "kivx: " : "", utf8);
}

void TerminalFrontend::render(const char* text, char* out, size_t capacity) const {
  const char* t = text ? text : "";
  size_t len = std::strlen(t);
  for (int id : kNameMessages) {
    char tmpl[256];
    kiv::copy_bounded(tmpl, kiv::message_text(id), sizeof tmpl);
    const char* at = std::strstr(tmpl, "%s");
    if (!at) continue;
    size_t p = static_cast<size_t>(at - tmpl);
    const char* suffix = at + 2;
    size_t s = std::strlen(suffix);
    if (len < p + s || std::strncmp(t, tmpl, p) != 0 || std::strcmp(t + len - s, suffix) != 0) continue;
    char arg[kiv::kPathSize];
    size_t n = len - p - s;
    if (n >= sizeof arg) continue;
    std::memcpy(arg, t + p, n);
    arg[n] = 0;
    char shown[kShownNameSize];
    shown_name(arg, shown, sizeof shown);
    fill_message(tmpl, shown, out, capacity);
    return;
  }
  ansi_message_text(t, out, capacity);
}

void TerminalFrontend::append_information(bool error_style, const char* text) {
  if (!error_style && !engine_lines) return;
  static char line[kShownNameSize + 1024];
  render(text, line, sizeof line);
  put_line(error_style, line);
}

void TerminalFrontend::begin_entry(const char* name, const char16_t* wide_name) {
  kiv::copy_bounded(entry_, name ? name : "", sizeof entry_);
  widen(entry_, wide_name, wide_entry_);
  kiv::copy_bounded(dest_, dest_folder_, sizeof dest_);
  kiv::append_bounded(dest_, entry_, sizeof dest_);
  kiv::wcopy_bounded(wide_dest_, wide_dest_folder_, kiv::kPathSize);
  size_t used = kiv::wlen(wide_dest_);
  kiv::wcopy_bounded(wide_dest_ + used, wide_entry_, kiv::kPathSize - used);
  if (selection) selection->selects(wide_entry_);
}

bool TerminalFrontend::announce_file(const char* name, bool skipping) {
  char shown[kShownNameSize];
  shown_name(name ? name : "", shown, sizeof shown);
  kiv::copy_bounded(current_label_, shown, sizeof current_label_);
  next_counted_entry(!skipping);
  // Entries that were not asked for are decoded in a solid archive but not listed.
  if (!skipping) {
    announced++;
    flush_announcement();
    // Held back until the file is made: an existing file that is kept is reported as kept.
    if (testing)
      std::snprintf(pending_, sizeof pending_, "Testing %s", shown);
    else
      fill_message(kiv::message_text(kiv::kMsgExtracting), shown, pending_, sizeof pending_);
    kiv::copy_bounded(pending_name_, shown, sizeof pending_name_);
  }
  handle_one_message();
  return stop_state == kiv::StopState::kRunning;
}

void TerminalFrontend::report_kept(uint64_t size) {
  // A kept file is not waited for: its bytes count as done, whatever of it a solid archive
  // still decodes.
  entry_done_ = size;
  entry_counts_ = false;
  if (!pending_[0]) return;
  std::snprintf(pending_, sizeof pending_, "Kept %s", pending_name_);
  flush_announcement();
}

void TerminalFrontend::next_counted_entry(bool counts) {
  done_before_ += entry_done_;
  entry_done_ = 0;
  entry_counts_ = counts;
}

// The engine's figures are the packed bytes of the volume at hand; the line counts unpacked
// bytes of the whole selection instead (set_entry_progress).
void TerminalFrontend::set_progress(uint64_t, uint64_t) {}

void TerminalFrontend::set_entry_progress(uint64_t unpacked) {
  if (!entry_counts_) return;
  entry_done_ = unpacked;
  draw_progress();
}

void TerminalFrontend::draw_progress() {
  if (!progress.enabled) return;
  uint64_t done = done_before_ + entry_done_;
  // A selected entry in a volume that was not there for the look ahead adds to the total.
  uint64_t total = progress_total && done > progress_total ? done : progress_total;
  progress.update(done, total, current_label_);
}

void TerminalFrontend::handle_one_message() {
  if (kiv::interrupt_requested()) stop_state = kiv::StopState::kCancelled;
}

bool TerminalFrontend::ask_line(const char* question, char* out, size_t capacity, bool hidden) {
  clear_progress();
  std::fflush(stdout);
  put_text(kiv::kStderr, question);
  std::fflush(stderr);
  return kiv::read_terminal_line(out, capacity, hidden);
}

char TerminalFrontend::ask_replace(char* name, uint64_t new_size, uint32_t new_dos_time) {
  const char16_t* wide = std::strcmp(name, dest_) == 0 && wide_dest_[0] ? wide_dest_ : nullptr;
  if (always_overwrite_) {
    kiv::clear_attributes(name, wide);
    return 'Y';
  }
  if (keep_existing) {
    kept++;
    report_kept(new_size);
    return 'N';
  }
  char shown[kShownNameSize];
  shown_name(name, shown, sizeof shown);
  if (!interactive) {
    char line[kShownNameSize + 128];
    report_kept(new_size);
    std::snprintf(line, sizeof line, "%s exists and is kept (-y replaces existing files)", shown);
    put_line(true, line);
    kept++;
    return 'N';
  }
  char existing[128] = "", archived[128];
  kiv::FindData fd;
  if (kiv::DirScanner::find_one(name, wide, &fd)) describe(fd.mtime, fd.size, existing, sizeof existing);
  kiv::FileTime t;
  t.from_dos(new_dos_time);
  describe(t, new_size, archived, sizeof archived);
  for (;;) {
    char question[kShownNameSize + 400];
    std::snprintf(question, sizeof question,
                  "%s already exists (%s).\nReplace it with the archived file (%s)?\n"
                  "[y]es, [n]o, [a]ll, [s]kip all, [r]ename, [q]uit: ",
                  shown, existing, archived);
    char answer[kiv::kPathSize];
    if (!ask_line(question, answer, sizeof answer, false)) {
      stop_state = kiv::StopState::kCancelled;
      return 'C';
    }
    switch (first_letter(answer)) {
      case 'a':
        always_overwrite_ = true;
        [[fallthrough]];
      case 'y':
        // As the module's prompt does: a read-only file can then be replaced.
        kiv::clear_attributes(name, wide);
        return 'Y';
      case 's':
        keep_existing = true;
        [[fallthrough]];
      case 'n':
        kept++;
        report_kept(new_size);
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
        stop_state = kiv::StopState::kCancelled;
        return 'C';
      default:
        break;
    }
  }
}

bool TerminalFrontend::ask_password(kiv::PasswordFor, const char* name, char* out, int capacity) {
  if (capacity <= 0) return false;
  out[0] = 0;
  if (password && *password) {
    kiv::copy_bounded(out, password, static_cast<size_t>(capacity));
    return true;
  }
  char shown[kShownNameSize];
  shown_name(name ? name : "", shown, sizeof shown);
  if (!interactive) {
    // As a cancelled password prompt: the run ends with 255 unless something worse happened.
    char line[kShownNameSize + 64];
    std::snprintf(line, sizeof line, "%s needs a password (-p)", shown);
    put_line(true, line);
    stop_state = kiv::StopState::kCancelled;
    return false;
  }
  char question[kShownNameSize + 64];
  std::snprintf(question, sizeof question, "Password for %s: ", shown);
  if (!ask_line(question, out, static_cast<size_t>(capacity), true)) {
    out[0] = 0;
    stop_state = kiv::StopState::kCancelled;
    return false;
  }
  return out[0] != 0;
}

bool TerminalFrontend::ask_next_volume(char* name) {
  char shown[kShownNameSize];
  shown_name(name, shown, sizeof shown);
  if (!interactive) {
    char line[kShownNameSize + 64];
    std::snprintf(line, sizeof line, "the next volume %s is missing", shown);
    put_line(true, line);
    return false;
  }
  char question[kShownNameSize + 200];
  std::snprintf(question, sizeof question,
                "The next volume %s is missing.\n"
                "Type its name, or press Enter to look again, or q to stop: ",
                shown);
  char answer[kiv::kPathSize];
  if (!ask_line(question, answer, sizeof answer, false)) return false;
  if (answer[0] == 0) return true;
  if ((answer[0] == 'q' || answer[0] == 'Q') && answer[1] == 0) return false;
  kiv::copy_bounded(name, answer, kiv::kPathSize);
  return true;
}

bool TerminalFrontend::ask_write_retry(const char* text) {
  if (!interactive) return false;
  static char shown[kShownNameSize + 1024];
  render(text, shown, sizeof shown);
  static char question[kShownNameSize + 1100];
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
