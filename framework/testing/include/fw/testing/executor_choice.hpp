#pragma once
// Suites whose behaviour runs through schedules run twice under CTest: once
// as written, once with FW_TEST_EXECUTOR=multi_threaded, which makes every
// schedule of the process use the parallel executor (with the task pools an
// App would have). Both runs must pass unchanged: the executor never changes
// what a system observes. A suite opts in with one line in one of its files:
//   static const bool executor_chosen = fw::testing::choose_executor_from_env();

#include <cstdlib>
#include <string_view>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/task_pools.hpp"

namespace fw::testing {

inline bool choose_executor_from_env() {
  const char* v = std::getenv("FW_TEST_EXECUTOR");
  if (v == nullptr || std::string_view(v) != "multi_threaded") return false;
  init_task_pools();
  set_executor_override(ExecutorKind::MultiThreaded);
  return true;
}

}  // namespace fw::testing
