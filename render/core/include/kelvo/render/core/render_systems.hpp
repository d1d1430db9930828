#pragma once
// The render world's per-frame schedule `Render` and the twenty system sets
// every render system is placed in. The sets run in the order of their
// values; QueueMeshes and QueueSweep nest in Queue, the six PrepareResources…
// sets and PrepareBindGroups nest in Prepare. Nothing else orders them.

#include <cstdint>

#include "fw/ecs/schedule.hpp"

namespace kelvo::render {

// Schedule label of the render world's frame (not the set of the same name).
struct Render {};

enum class RenderSystems : std::uint8_t {
  ExtractCommands,
  PrepareAssets,
  PrepareMeshes,
  CreateViews,
  Specialize,
  PrepareViews,
  Queue,
  QueueMeshes,
  QueueSweep,
  PhaseSort,
  Prepare,
  PrepareResources,
  PrepareResourcesBatchPhases,
  PrepareResourcesWritePhaseBuffers,
  PrepareResourcesCollectPhaseBuffers,
  PrepareResourcesFlush,
  PrepareBindGroups,
  Render,
  Cleanup,
  PostCleanup,
};

// The set of the mesh render-asset preparation system; mesh queuing runs
// after it.
struct PrepareRenderMeshes {};

// An empty `Render` schedule with the set relations above.
fw::Schedule build_render_schedule();

}  // namespace kelvo::render
