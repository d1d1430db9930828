#pragma once
// The timing the physics benchmarks share: milliseconds per step by case
// name, filled as the cases run, keeping the best of repeated rounds (the
// figure least disturbed by other load on the machine), and the mean time
// of one step over a run of steps.

#include <chrono>
#include <map>
#include <string>

namespace kelvo::physics::bench {

inline std::map<std::string, double>& timings() {
  static std::map<std::string, double> t;
  return t;
}

inline void record(const std::string& name, double ms) {
  const auto it = timings().find(name);
  if (it == timings().end() || ms < it->second) timings()[name] = ms;
}

template <class Step>
double time_steps(Step&& step, int steps) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; ++i) step();
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / steps;
}

}  // namespace kelvo::physics::bench
