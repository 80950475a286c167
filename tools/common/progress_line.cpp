// The progress line: composed for the terminal's width, drawn with a carriage return over
// the previous one, and padded so that a shorter line leaves nothing of a longer one.
#include "tools/common/progress_line.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/system.h"
#include "platform/terminal.h"
#include "tools/common/console_text.h"

namespace kiv_tools {

namespace {

constexpr int kBarCells = 20;
constexpr int kMinLabelColumns = 10;
constexpr uint32_t kRedrawMs = 100;
constexpr uint32_t kRateAfterMs = 500;
// A run that ends sooner shows no line at all, rather than a flash of one.
constexpr uint32_t kFirstDrawAfterMs = 250;

struct Parts {
  bool bar, label, eta, rate, total;
};

void format_duration(char* out, size_t capacity, uint64_t seconds) {
  if (seconds >= 100 * 3600) {
    std::snprintf(out, capacity, ">99 h");
    return;
  }
  unsigned h = static_cast<unsigned>(seconds / 3600), m = static_cast<unsigned>(seconds / 60 % 60),
           s = static_cast<unsigned>(seconds % 60);
  if (h)
    std::snprintf(out, capacity, "%u:%02u:%02u", h, m, s);
  else
    std::snprintf(out, capacity, "%u:%02u", m, s);
}

// Every figure has a field of its own width, wide enough for its longest form, and a figure
// not known yet shows a dash in its field: the line keeps one layout from its first draw to
// its last, and the name after the figures stays where it began.
constexpr int kSizeColumns = 8;      // "1023 KiB", "99.9 MiB"
constexpr int kDurationColumns = 8;  // "99:59:59"

// The line without the label; its columns are its bytes (it is ASCII). The same parts give
// the same length whatever the figures are.
size_t compose_core(char* out, size_t capacity, const ProgressFigures& f, const Parts& p) {
  size_t n = 0;
  auto add = [&](const char* text) {
    if (n && n + 2 < capacity) {
      out[n++] = ' ';
      out[n++] = ' ';
    }
    size_t len = std::strlen(text);
    if (n + len >= capacity) len = capacity - 1 - n;
    std::memcpy(out + n, text, len);
    n += len;
    out[n] = 0;
  };
  out[0] = 0;
  const bool known_total = f.total != 0;
  int percent = 0;
  if (known_total) {
    uint64_t done = f.done > f.total ? f.total : f.done;
    percent = static_cast<int>(done * 100 / f.total);
  }
  char piece[64];
  if (p.bar && known_total) {
    int filled = percent * kBarCells / 100;
    piece[0] = '[';
    for (int i = 0; i < kBarCells; i++) piece[1 + i] = i < filled ? '#' : '.';
    piece[kBarCells + 1] = ']';
    piece[kBarCells + 2] = 0;
    add(piece);
  }
  if (known_total) {
    std::snprintf(piece, sizeof piece, "%3d%%", percent);
    add(piece);
  }
  char done[24], total[24];
  format_size(done, sizeof done, f.done);
  if (p.total && known_total) {
    format_size(total, sizeof total, f.total);
    std::snprintf(piece, sizeof piece, "%*s / %*s", kSizeColumns, done, kSizeColumns, total);
  } else {
    std::snprintf(piece, sizeof piece, "%*s", kSizeColumns, done);
  }
  add(piece);
  if (p.rate) {
    if (f.bytes_per_second)
      format_size(total, sizeof total, f.bytes_per_second);
    else
      std::snprintf(total, sizeof total, "-");
    std::snprintf(piece, sizeof piece, "%*s/s", kSizeColumns, total);
    add(piece);
  }
  if (p.eta && known_total) {
    char d[24] = "-";
    if (f.bytes_per_second) {
      uint64_t left = f.done < f.total ? f.total - f.done : 0;
      format_duration(d, sizeof d, (left + f.bytes_per_second - 1) / f.bytes_per_second);
    }
    std::snprintf(piece, sizeof piece, "%*s left", kDurationColumns, d);
    add(piece);
  }
  return n;
}

}  // namespace

void format_size(char* out, size_t capacity, uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) {
    std::snprintf(out, capacity, "%u B", static_cast<unsigned>(bytes));
    return;
  }
  double v = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (v >= 1024 && unit < 3) {
    v /= 1024;
    unit++;
  }
  // Chosen by the rounded figure, so that 9.999 is "10.0" rather than "10.00": no size is
  // wider than the progress line's field for it.
  std::snprintf(out, capacity, v < 9.995 ? "%.2f %s" : v < 99.95 ? "%.1f %s" : "%.0f %s", v, kUnits[unit]);
}

void format_progress_line(char* out, size_t capacity, int width, const ProgressFigures& f, const char* label) {
  if (capacity == 0) return;
  out[0] = 0;
  int room = width - 1;
  if (room <= 0) return;
  // A tool that shows names reserves room for one from the start, also while it is empty,
  // so that the parts chosen depend on the width alone.
  bool has_label = label != nullptr;
  // From the fullest line to the barest: the name goes before the figures the line is for.
  static const Parts kSteps[] = {
      {true, true, true, true, true},     {false, true, true, true, true},  {false, false, true, true, true},
      {false, false, false, true, true},  {false, false, true, false, true}, {false, false, false, false, true},
      {false, false, false, false, false},
  };
  char core[256];
  size_t core_len = 0;
  const Parts* chosen = nullptr;
  bool with_label = false;
  for (const Parts& p : kSteps) {
    core_len = compose_core(core, sizeof core, f, p);
    with_label = p.label && has_label;
    int need = static_cast<int>(core_len) + (with_label ? 2 + kMinLabelColumns : 0);
    if (need <= room) {
      chosen = &p;
      break;
    }
  }
  if (!chosen) {
    // Not even the bare figures fit: as much of them as there is room for.
    if (core_len > static_cast<size_t>(room)) core_len = static_cast<size_t>(room);
    if (core_len >= capacity) core_len = capacity - 1;
    std::memcpy(out, core, core_len);
    out[core_len] = 0;
    return;
  }
  size_t n = core_len < capacity ? core_len : capacity - 1;
  std::memcpy(out, core, n);
  out[n] = 0;
  if (!with_label || !*label) return;
  int label_room = room - static_cast<int>(core_len) - 2;
  const char* shown = label;
  bool cut = text_columns(label) > label_room;
  if (cut) {
    // The end of a path says more than its start.
    int keep = label_room - 3;
    while (*shown && text_columns(shown) > keep) {
      shown++;
      while ((static_cast<unsigned char>(*shown) & 0xC0) == 0x80) shown++;
    }
  }
  std::snprintf(out + n, capacity - n, "  %s%s", cut ? "..." : "", shown);
}

ProgressLine::ProgressLine(int stream) : stream_(stream) {}

void ProgressLine::update(uint64_t done, uint64_t total, const char* label) {
  if (!enabled) return;
  uint32_t now = kiv::tick_count();
  if (!started_ || done < start_done_) {
    started_ = true;
    start_tick_ = now;
    start_done_ = done;
  }
  if (now - start_tick_ < kFirstDrawAfterMs) return;
  bool finished = total && done >= total;
  if (shown_ && now - last_draw_tick_ < kRedrawMs && !finished) return;
  last_draw_tick_ = now;

  ProgressFigures f;
  f.done = done;
  f.total = total;
  uint32_t elapsed = now - start_tick_;
  if (elapsed >= kRateAfterMs && done > start_done_) f.bytes_per_second = (done - start_done_) * 1000 / elapsed;

  char text[2048];
  format_progress_line(text, sizeof text, kiv::terminal_width(), f, label);
  int columns = text_columns(text);
  char line[2048 + 512];
  size_t n = 0;
  line[n++] = '\r';
  size_t len = std::strlen(text);
  std::memcpy(line + n, text, len);
  n += len;
  for (int c = columns; c < shown_columns_ && n + 1 < sizeof line; c++) line[n++] = ' ';
  put_bytes(stream_, line, n);
  std::fflush(stream_ == kiv::kStderr ? stderr : stdout);
  shown_ = true;
  shown_columns_ = columns;
}

void ProgressLine::clear() {
  if (!shown_) return;
  char line[1024];
  size_t n = 0;
  line[n++] = '\r';
  for (int c = 0; c < shown_columns_ && n + 2 < sizeof line; c++) line[n++] = ' ';
  line[n++] = '\r';
  put_bytes(stream_, line, n);
  std::fflush(stream_ == kiv::kStderr ? stderr : stdout);
  shown_ = false;
  shown_columns_ = 0;
}

}  // namespace kiv_tools
