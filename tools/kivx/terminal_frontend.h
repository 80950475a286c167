// kivx's Frontend. Lines show names as they are stored (tools/common/console_text.h); on an
// interactive terminal the replace, password, next-volume and write-retry prompts are asked
// there and a progress line runs on standard error. Without a terminal every prompt is
// answered from the command line or refused (existing files are kept, a missing volume or
// password ends the archive), so a run never waits for input that cannot come.
#pragma once
#include <cstdint>

#include "platform/frontend.h"
#include "platform/paths.h"
#include "tools/common/console_text.h"
#include "tools/common/progress_line.h"

namespace kiv_tools {

class Selection;

class TerminalFrontend final : public kiv::Frontend {
 public:
  TerminalFrontend();

  void append_information(bool error_style, const char* text) override;
  void begin_entry(const char* name, const char16_t* wide_name) override;
  bool announce_file(const char* name, bool skipping) override;
  void set_progress(uint64_t total, uint64_t position) override;
  void set_entry_progress(uint64_t unpacked) override;
  void handle_one_message() override;
  char ask_replace(char* name, uint64_t new_size, uint32_t new_dos_time) override;
  bool ask_password(kiv::PasswordFor purpose, const char* name, char* out, int capacity) override;
  bool ask_next_volume(char* name) override;
  bool ask_write_retry(const char* text) override;
  [[noreturn]] void end_process(int code) override;

  // Clears the progress line, so that what follows starts on a clean line.
  void clear_progress();

  // The names the engine will use in its narrow form, so that lines show their wide form:
  // the archive as given and the destination folder prefix (may be empty).
  void set_archive(const char* narrow, const char16_t* wide);
  void set_destination(const char* narrow, const char16_t* wide);

  // A narrow name of the engine (ANSI) as shown: the wide form when it is one of the names
  // the front end knows, else the narrow name itself. out holds kShownNameSize bytes.
  void shown_name(const char* narrow, char* out, size_t capacity) const;

  const char* password = nullptr;  // from the command line
  // Prompts go to the terminal (standard input and error are both terminals).
  bool interactive = false;
  // Normal lines go to standard output (extraction) instead of standard error.
  bool lines_to_stdout = false;
  // Normal lines of the engine are shown (a listing leaves out "Extracting from" the next
  // volume; error lines are always shown).
  bool engine_lines = true;
  // Announcements read "Testing" instead of "Extracting".
  bool testing = false;
  // Counts the matches of every mask (may be null).
  Selection* selection = nullptr;
  // Entries announced as extracted or tested, and existing files kept instead.
  unsigned announced = 0;
  unsigned kept = 0;
  // Existing files are kept without asking (-n, or "skip all" at the prompt).
  bool keep_existing = false;

  ProgressLine progress;
  // The unpacked size of the selected entries (0: not known, the line shows bytes done only).
  uint64_t progress_total = 0;

 private:
  bool ask_line(const char* question, char* out, size_t capacity, bool hidden);
  // The held-back announcement of the current entry: written, or rewritten as kept.
  void flush_announcement();
  // size: the archived file's, counted as done.
  void report_kept(uint64_t size);
  // Closes the count of the current entry; the next one counts when counts is set.
  void next_counted_entry(bool counts);
  void draw_progress();
  void put_line(bool error_style, const char* utf8);
  // An engine text (ANSI) for a line: a name in one of the engine's messages is shown as
  // shown_name shows it, the rest of the text as it is.
  void render(const char* text, char* out, size_t capacity) const;

  char entry_[kiv::kPathSize] = {};
  char16_t wide_entry_[kiv::kPathSize] = {};
  char dest_[kiv::kPathSize] = {};
  char16_t wide_dest_[kiv::kPathSize] = {};
  char dest_folder_[kiv::kPathSize] = {};
  char16_t wide_dest_folder_[kiv::kPathSize] = {};
  char archive_[kiv::kPathSize] = {};
  char16_t wide_archive_[kiv::kPathSize] = {};
  char current_label_[kShownNameSize] = {};
  char pending_[kShownNameSize + 256] = {};
  char pending_name_[kShownNameSize] = {};
  // Unpacked bytes of the selected entries before the current one, and of the current one
  // (counted while it is one the user asked for).
  uint64_t done_before_ = 0;
  uint64_t entry_done_ = 0;
  bool entry_counts_ = false;
  bool always_overwrite_ = false;
};

}  // namespace kiv_tools
