// Timing helpers shared by the benchmark programs: the best of several runs, because on a
// shared machine the fastest run is the one least disturbed by others.
#pragma once
#include <chrono>

namespace kiv_bench {

template <typename Fn>
double best_seconds(int runs, Fn&& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace kiv_bench
