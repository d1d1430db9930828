#pragma once
// The phase plugins: every phase item the renderer draws gets its per-view
// phase map and its per-frame phase systems from one of these. Both batching
// paths are registered behind run conditions on their instance-buffer
// resource (the mesh render plugin inserts exactly one at render start-up),
// so no system tests the path itself.
//
// At render start-up each P gets its empty phase map and its two GPU-path
// resources (PhaseInstanceBuffersOf<P>, PhaseIndirectParametersBuffersOf<P>
// with COPY_SRC when IndirectBuffersCopyable says so; without that resource
// they are made without it), on both paths.
//
// Per frame, for a binned P: sort_binned_phase (PhaseSort, always), then
// no_gpu_preprocessing::batch_binned_phase (PrepareResourcesBatchPhases,
// while CpuInstanceBuffer exists) or, while MeshInstanceBuffers exists,
// gpu_preprocessing::batch_binned_phase there, write_binned_phase_buffers
// (PrepareResourcesWritePhaseBuffers) and collect_phase_buffers
// (PrepareResourcesCollectPhaseBuffers). For a sorted P: the CPU or GPU
// batch_sorted_phase under the same set and conditions, and the GPU path's
// collect; sorted phases are sorted by the passes' own sort_sorted_phases.
// Both count their views and batches into RenderPhaseCounts after batching
// (render_phase_counts.hpp).
//
// Failures: without a render sub-app the build registers nothing; adding a
// plugin twice is the application's duplicate-plugin error.

#include <string>

#include "fw/app/app.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/batching/gpu_preprocessing.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/render/batching/render_phase_counts.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"

namespace kelvo::render {

// "Render" schedule, set PhaseSort: every view's binned phase of P into
// ascending key order.
template <class P>
void sort_binned_phase(fw::ResMut<ViewBinnedRenderPhases<P>> phases) {
  for (auto& [view, phase] : phases.write().phases) {
    (void)view;
    phase.sort_bins();
  }
}

namespace detail {
// Lets the schedules' ambiguity report pass over systems that meet only on
// the phase map R.
template <class R>
void allow_phase_map_ambiguity(fw::SubApp& render_app) {
  fw::World& world = render_app.world();
  if (!world.contains_resource<fw::AllowedAmbiguities>()) world.insert_resource(fw::AllowedAmbiguities{});
  world.resource_mut<fw::AllowedAmbiguities>().bypass_change_detection().allow_resource<R>();
}

template <class P>
void init_phase_instance_buffers(fw::Commands commands) {
  commands.insert_resource(PhaseInstanceBuffersOf<P>{});
}
template <class P>
void init_phase_indirect_parameters_buffers(fw::Commands commands,
                                            fw::Option<fw::Res<IndirectBuffersCopyable>> copyable) {
  commands.insert_resource(
      PhaseIndirectParametersBuffersOf<P>{PhaseIndirectParametersBuffers(copyable && (**copyable).copyable)});
}

// The start-up systems of both GPU-path resources of P.
template <class P>
void add_phase_gpu_buffer_init(fw::SubApp& render_app) {
  render_app.add_systems(RenderStartup{}, fw::sys<&init_phase_instance_buffers<P>>);
  render_app.add_systems(RenderStartup{}, fw::sys<&init_phase_indirect_parameters_buffers<P>>);
}
}  // namespace detail

template <class P, class Provider>
struct BinnedRenderPhasePlugin : fw::Plugin {
  void build(fw::App& app) override {
    fw::SubApp* render_app = app.get_sub_app(fw::label<fw::RenderApp>());
    if (!render_app) return;
    render_app->add_systems(RenderStartup{}, fw::sys<&init_view_binned_phases>);
    detail::allow_phase_map_ambiguity<ViewBinnedRenderPhases<P>>(*render_app);
    count_phase_map(*render_app);
    render_app->add_systems(Render{}, fw::SystemConfigs(fw::sys<&count_binned_phase<P>>)
                                          .run_if(fw::resource_exists<ViewBinnedRenderPhases<P>>())
                                          .in_set(RenderSystems::PrepareResourcesWritePhaseBuffers));
    detail::add_phase_gpu_buffer_init<P>(*render_app);
    render_app->add_systems(
        Render{},
        fw::systems(fw::SystemConfigs(fw::sys<&sort_binned_phase<P>>).in_set(RenderSystems::PhaseSort),
                    fw::systems(fw::SystemConfigs(fw::sys<&no_gpu_preprocessing::batch_binned_phase<P, Provider>>)
                                    .run_if(fw::resource_exists<CpuInstanceBuffer>()),
                                fw::SystemConfigs(fw::sys<&gpu_preprocessing::batch_binned_phase<P, Provider>>)
                                    .run_if(fw::resource_exists<MeshInstanceBuffers>()))
                        .in_set(RenderSystems::PrepareResourcesBatchPhases)
                        .ambiguous_with(RenderSystems::PrepareResourcesBatchPhases),
                    fw::SystemConfigs(fw::sys<&gpu_preprocessing::write_binned_phase_buffers<P>>)
                        .run_if(fw::resource_exists<MeshInstanceBuffers>())
                        .in_set(RenderSystems::PrepareResourcesWritePhaseBuffers)
                        .ambiguous_with(RenderSystems::PrepareResourcesWritePhaseBuffers),
                    fw::SystemConfigs(fw::sys<&gpu_preprocessing::collect_phase_buffers<P>>)
                        .run_if(fw::resource_exists<MeshInstanceBuffers>())
                        .in_set(RenderSystems::PrepareResourcesCollectPhaseBuffers)));
  }

  static void init_view_binned_phases(fw::Commands commands) { commands.insert_resource(ViewBinnedRenderPhases<P>{}); }
};

template <class P, class Provider>
struct SortedRenderPhasePlugin : fw::Plugin {
  void build(fw::App& app) override {
    fw::SubApp* render_app = app.get_sub_app(fw::label<fw::RenderApp>());
    if (!render_app) return;
    render_app->add_systems(RenderStartup{}, fw::sys<&init_view_sorted_phases>);
    detail::allow_phase_map_ambiguity<ViewSortedRenderPhases<P>>(*render_app);
    count_phase_map(*render_app);
    render_app->add_systems(Render{}, fw::SystemConfigs(fw::sys<&count_sorted_phase<P>>)
                                          .run_if(fw::resource_exists<ViewSortedRenderPhases<P>>())
                                          .in_set(RenderSystems::PrepareResourcesWritePhaseBuffers));
    detail::add_phase_gpu_buffer_init<P>(*render_app);
    render_app->add_systems(Render{}, fw::SystemConfigs(fw::sys<&no_gpu_preprocessing::batch_sorted_phase<P, Provider>>)
                                          .run_if(fw::resource_exists<CpuInstanceBuffer>())
                                          .in_set(RenderSystems::PrepareResourcesBatchPhases));
    render_app->add_systems(Render{}, fw::SystemConfigs(fw::sys<&gpu_preprocessing::batch_sorted_phase<P, Provider>>)
                                          .run_if(fw::resource_exists<MeshInstanceBuffers>())
                                          .in_set(RenderSystems::PrepareResourcesBatchPhases));
    render_app->add_systems(Render{}, fw::SystemConfigs(fw::sys<&gpu_preprocessing::collect_phase_buffers<P>>)
                                          .run_if(fw::resource_exists<MeshInstanceBuffers>())
                                          .in_set(RenderSystems::PrepareResourcesCollectPhaseBuffers));
  }

  static void init_view_sorted_phases(fw::Commands commands) { commands.insert_resource(ViewSortedRenderPhases<P>{}); }
};

}  // namespace kelvo::render
