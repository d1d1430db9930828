// Under FW_TEST_EXECUTOR=multi_threaded every schedule of this suite runs on
// the parallel executor.
#include "fw/testing/executor_choice.hpp"

namespace {
[[maybe_unused]] const bool executor_chosen = fw::testing::choose_executor_from_env();
}  // namespace
