#pragma once
// Initialises the three process-global task pools (compute, async compute,
// IO). A second App in the same process finds them initialised: a no-op.

#include "fw/app/app.hpp"
#include "fw/core/task_pool.hpp"

namespace fw {

class TaskPoolPlugin : public Plugin {
public:
  TaskPoolThreadCounts task_pool_options = TaskPoolThreadCounts::for_this_machine();
  void build(App&) override { init_task_pools(task_pool_options); }
};

}  // namespace fw
