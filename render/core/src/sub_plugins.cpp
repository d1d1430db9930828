/*
 * Wires the render sub-app for indirect batching and for material bind groups. Both plugins first
 * look up that sub-app and do nothing without one. Start-up systems put fresh resources into the
 * render world each time rendering starts, and systems in the Render schedule then work on them
 * within named sets. Support for GPU preprocessing is registered in finish rather than build, and
 * is worked out from the device and adapter the world then holds.
 */
#include "kelvo/render/core/sub_plugins.hpp"

#include "kelvo/render/core/gpu_preprocessing.hpp"
#include "kelvo/render/core/visibility_range.hpp"

#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/view/view_settings_plugin.hpp"

namespace kelvo::render {

void BatchingPlugin::build(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  // Only bit 0 counts: flags of 2 leave the indirect buffers non-copyable, flags of 3 make them
  // copyable.
  const bool copyable = (debug_flags & 1u) != 0;
  sub->insert_resource(IndirectBuffersCopyable{copyable});
  BatchingSummary summary;
  // The flag is set before either insertion below, so the summaries in the main and the render
  // world both start out with it.
  summary.counts->copyable = copyable;
  app.insert_resource(summary);
  sub->insert_resource(summary);
  // Inserted by a start-up system and not directly here, so a renderer that starts again begins
  // with an empty map.
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::batching::gpu_preprocessing::insert_indirect_parameters_buffer_map",
                                               [](fw::World& w) { w.insert_resource(IndirectParametersBufferMap{}); }));
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::batching::insert_preprocessing_metadata_buffers",
                                               [](fw::World& w) { w.insert_resource(GpuPreprocessingMetadataBuffers{}); }));
  // Jobs and dispatches are inserted by one system, so later systems never meet one without the
  // other.
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::batching::gpu_preprocessing::insert_build_jobs", [](fw::World& w) {
                     w.insert_resource(IndirectParametersBuildJobs{});
                     w.insert_resource(IndirectParametersBuildDispatches{});
                   }));
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::batching::gpu_preprocessing::upload_indirect_parameters_buffers",
                                                          &upload_indirect_parameters_buffers))
                                 .in_set(RenderSystems::PrepareResourcesFlush));
  // The chain makes the preparation of the build jobs finish before they are written; without it
  // the two would have no declared order within the set.
  sub->add_systems(
      Render{},
      fw::SystemConfigs(fw::chain(fw::system("volmar_render::batching::gpu_preprocessing::prepare_indirect_parameters_build_jobs",
                                             &prepare_indirect_parameters_build_jobs),
                                  fw::system("volmar_render::batching::gpu_preprocessing::write_indirect_parameters_build_jobs",
                                             &write_indirect_parameters_build_jobs)))
          .in_set(RenderSystems::PrepareResourcesFlush));
  // Emptying belongs to a different set from the upload above, so the order of the two sets, not
  // the order of these registrations, decides when the buffers are cleared.
  sub->add_systems(Render{}, fw::SystemConfigs(fw::system("volmar_render::batching::gpu_preprocessing::empty_indirect_parameters_buffers",
                                                          &empty_indirect_parameters_buffers))
                                 .in_set(RenderSystems::PrepareViews));
}

void BatchingPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  // At every render start-up, so a renderer made again (after a lost
  // device, possibly on another adapter) decides for its own device. A
  // world without a device and adapter (hand-built) keeps what it holds.
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::batching::gpu_preprocessing::insert_gpu_preprocessing_support",
                                               [](fw::World& w) {
                                                 // Both resources are required: if either is missing,
                                                 // the system leaves before touching the support
                                                 // value.
                                                 if (!w.contains_resource<RenderDevice>() ||
                                                     !w.contains_resource<RenderAdapter>())
                                                   return;
                                                 w.insert_resource(GpuPreprocessingSupport::from_world(w));
                                               }));
}

void MaterialBindGroupPlugin::build(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render = sub->world();
  // Inserted only when absent, so allocators put into the render world before this plugin is built
  // are kept.
  if (!render.contains_resource<MaterialBindGroupAllocators>()) render.insert_resource(MaterialBindGroupAllocators{});
  // Inputs the storage preparation fills; empty until it does, so every
  // shader-buffer slot binds its fallback.
  if (!render.contains_resource<RenderShaderBuffers>()) render.insert_resource(RenderShaderBuffers{});
  if (!render.contains_resource<RenderChangedShaderBuffers>()) render.insert_resource(RenderChangedShaderBuffers{});
  // Unlike the allocators above, the scratch is inserted without a check, at each render start-up.
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::init_material_bind_group_scratch", [](fw::World& w) {
                     w.insert_resource(MaterialBindGroupScratch{});
                   }));
  sub->add_systems(RenderStartup{},
                   fw::system("volmar_render::create_fallback_samplers_and_buffer", &create_fallback_samplers_and_buffer));
  // Bind groups are prepared before the allocator buffers are uploaded; the chain fixes that order
  // inside PrepareBindGroups.
  sub->add_systems(Render{},
                   fw::SystemConfigs(fw::chain(fw::system("volmar_render::prepare_allocator_bind_groups",
                                                          &prepare_allocator_bind_groups),
                                               fw::system("volmar_render::upload_allocator_buffers",
                                                          &upload_allocator_buffers)))
                       .in_set(RenderSystems::PrepareBindGroups));
}

}  // namespace kelvo::render
