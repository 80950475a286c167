// The progress line of the command-line tools: bytes done of the total, the rate and the time
// left, a bar and the name of the current item, on one line of the terminal that is redrawn
// in place (at most ten times a second, the first time a quarter of a second after the start)
// and cleared before any other line is printed. It draws nothing unless it has been enabled,
// which the tools do only for a terminal.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv_tools {

struct ProgressFigures {
  uint64_t done = 0;
  uint64_t total = 0;             // 0: unknown (no percentage, bar or time left)
  uint64_t bytes_per_second = 0;  // 0: not known yet
};

// The text of the line for a terminal of width columns: it takes at most width - 1 columns,
// so that the cursor never wraps. Parts are left out, least useful first, when the line is
// narrow: the name is shortened at its start, then the bar, the time left, the rate and the
// total go. Which parts are shown depends on the width, on whether the total is known and on
// whether a label is given at all, never on the figures: each figure has a field of a fixed
// width ("-" until the rate is known), so that a run keeps one layout. label is UTF-8; null
// for a tool that shows no names, "" while a tool that does has none yet.
void format_progress_line(char* out, size_t capacity, int width, const ProgressFigures& f, const char* label);

// "1.5 MiB", "812 B": sizes of the progress line and of summaries.
void format_size(char* out, size_t capacity, uint64_t bytes);

class ProgressLine {
 public:
  // stream: kiv::kStdout or kiv::kStderr.
  explicit ProgressLine(int stream);

  bool enabled = false;

  // done and total are bytes; label is the current item (UTF-8, may be null). The rate is
  // measured from the first call.
  void update(uint64_t done, uint64_t total, const char* label);
  // Removes the line, if one is shown, so that the next text starts on a clean line.
  void clear();

 private:
  int stream_;
  bool shown_ = false;
  bool started_ = false;
  uint32_t start_tick_ = 0;
  uint32_t last_draw_tick_ = 0;
  uint64_t start_done_ = 0;
  int shown_columns_ = 0;
};

}  // namespace kiv_tools
