// Timing helpers shared by the benchmark programs. The machine is shared and noisy, so
// contenders run in alternation, round after round, and each keeps its fastest run: the one
// least disturbed by others, under the same conditions as its peers.
#pragma once
#include <chrono>
#include <functional>
#include <vector>

namespace kiv_bench {

inline double seconds_of(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

// Best time of each function over `rounds` alternating rounds.
inline std::vector<double> race(int rounds, const std::vector<std::function<void()>>& fns) {
  std::vector<double> best(fns.size(), 1e30);
  for (int r = 0; r < rounds; r++) {
    for (size_t i = 0; i < fns.size(); i++) {
      const double s = seconds_of(fns[i]);
      if (s < best[i]) best[i] = s;
    }
  }
  return best;
}

template <typename Fn>
double best_seconds(int runs, Fn&& fn) {
  return race(runs, {std::function<void()>(fn)})[0];
}

}  // namespace kiv_bench
