#pragma once
// Tests that use the global task pools call this first. It is idempotent and
// uses the same thread counts an App would.

#include "fw/core/task_pool.hpp"

namespace fw::testing {

inline void init_task_pools() { fw::init_task_pools(); }

}  // namespace fw::testing
