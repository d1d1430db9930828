#pragma once
// The timing the physics benchmarks share: milliseconds per step by case
// name, filled as the cases run, keeping the best of repeated rounds (the
// figure least disturbed by other load on the machine), and the mean time
// of one step over a run of steps.
//
// Times are the calling thread's CPU time, not the wall clock: on a shared
// machine a descheduled thread's wait would otherwise count as work. Both
// engines step on the calling thread (single-threaded), so this is all
// their work.

#include <time.h>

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

// The calling thread's CPU time in milliseconds.
inline double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

template <class Step>
double time_steps(Step&& step, int steps) {
  const double start = thread_cpu_ms();
  for (int i = 0; i < steps; ++i) step();
  return (thread_cpu_ms() - start) / steps;
}

}  // namespace kelvo::physics::bench
