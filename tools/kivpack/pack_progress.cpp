// The progress line of kivpack.
#include "tools/kivpack/pack_progress.h"

#include <cstdio>
#include <cstring>

#include "platform/system.h"
#include "platform/terminal.h"

namespace kiv_tools {

namespace {

void size_text(char* out, size_t capacity, uint64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) v /= 1024, u++;
  if (u == 0)
    std::snprintf(out, capacity, "%llu B", static_cast<unsigned long long>(bytes));
  else
    std::snprintf(out, capacity, "%.1f %s", v, units[u]);
}

}  // namespace

PackProgress::PackProgress() {
  enabled_ = kiv::stream_is_terminal(kiv::kStderr);
  start_ = last_draw_ = kiv::tick_count();
}

void PackProgress::format(char* out, size_t capacity, int width, uint64_t done, uint64_t total,
                          uint32_t elapsed_ms) {
  char d[32], t[32], r[32] = "", left[32] = "";
  size_text(d, sizeof d, done);
  size_text(t, sizeof t, total);
  if (elapsed_ms >= 500 && done > 0) {
    uint64_t rate = done * 1000 / elapsed_ms;
    size_text(r, sizeof r, rate);
    std::strcat(r, "/s");
    if (total > done && rate > 0) {
      uint64_t s = (total - done) / rate;
      if (s >= 3600)
        std::snprintf(left, sizeof left, "%llu:%02u:%02u left", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
      else
        std::snprintf(left, sizeof left, "%u:%02u left", static_cast<unsigned>(s / 60), static_cast<unsigned>(s % 60));
    }
  }
  unsigned percent = total ? static_cast<unsigned>(done >= total ? 100 : done * 100 / total) : 0;
  char figures[160];
  std::snprintf(figures, sizeof figures, "%3u%% %s of %s%s%s%s%s", percent, d, t, *r ? "  " : "", r,
                *left ? "  " : "", left);
  // The bar takes what the longest figures would leave (so it keeps its length while they
  // change), between 10 and 40 columns, or goes.
  int room = width - 1 - 56 - 3;
  int bar = room > 40 ? 40 : room;
  size_t n = 0;
  if (bar >= 10 && capacity > static_cast<size_t>(bar) + 3) {
    out[n++] = '[';
    int full = total ? static_cast<int>(static_cast<uint64_t>(bar) * (done >= total ? total : done) / total) : 0;
    for (int i = 0; i < bar; i++) out[n++] = i < full ? '#' : '.';
    out[n++] = ']';
    out[n++] = ' ';
  }
  out[n] = 0;
  size_t limit = width > 1 ? static_cast<size_t>(width - 1) : 0;
  if (limit > capacity - 1) limit = capacity - 1;
  for (size_t i = 0; figures[i] && n < limit; i++) out[n++] = figures[i];
  out[n] = 0;
}

void PackProgress::add(uint64_t bytes) {
  done_ += bytes;
  draw(total_ != 0 && done_ >= total_);
}

void PackProgress::draw(bool force) {
  if (!enabled_) return;
  uint32_t now = kiv::tick_count();
  if (!force && shown_ && now - last_draw_ < 100) return;
  last_draw_ = now;
  char line[512];
  int width = kiv::terminal_width();
  if (width > static_cast<int>(sizeof line)) width = sizeof line;
  format(line, sizeof line, width, done_, total_, now - start_);
  // Padded with blanks over what the last line showed: no terminal escapes, so that the
  // Windows console draws it as well.
  std::fprintf(stderr, "\r%-*s", width > 1 ? width - 1 : 0, line);
  std::fflush(stderr);
  shown_ = true;
}

void PackProgress::clear() {
  if (!shown_) return;
  int width = kiv::terminal_width();
  std::fprintf(stderr, "\r%*s\r", width > 1 ? width - 1 : 0, "");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace kiv_tools
