/*
 * Builds the empty Render schedule: it fixes the order of the sets, and the plugins add systems to
 * them. One chain runs from ExtractCommands to PostCleanup, and further chains divide Queue and
 * Prepare into steps.
 */
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render {

fw::Schedule build_render_schedule() {
  using S = RenderSystems;
  fw::Schedule schedule(fw::label<Render>());
  schedule.configure_sets(fw::chain_sets(S::ExtractCommands, S::PrepareMeshes, S::CreateViews, S::Specialize,
                                         S::PrepareViews, S::Queue, S::PhaseSort, S::Prepare, S::Render, S::Cleanup,
                                         S::PostCleanup));
  // Specialisation systems each fill their own pipeline entries.
  schedule.configure_sets(fw::SetConfigs(S::Specialize).ambiguous_with(S::Specialize));
  // Adds PrepareAssets, which the chain above leaves out, between ExtractCommands and
  // PrepareMeshes, so that meshes are prepared after the assets.
  schedule.configure_sets(fw::chain_sets(S::ExtractCommands, S::PrepareAssets, S::PrepareMeshes, S::Prepare));
  // Both queue steps also wait for the PrepareRenderMeshes label, which no chain here contains.
  schedule.configure_sets(fw::chain_sets(S::QueueMeshes, S::QueueSweep).in_set(S::Queue).after(fw::label<PrepareRenderMeshes>()));
  schedule.configure_sets(fw::chain_sets(S::PrepareResources, S::PrepareResourcesBatchPhases,
                                         S::PrepareResourcesWritePhaseBuffers, S::PrepareResourcesCollectPhaseBuffers,
                                         S::PrepareResourcesFlush, S::PrepareBindGroups)
                              .in_set(S::Prepare));
  return schedule;
}

}  // namespace kelvo::render
