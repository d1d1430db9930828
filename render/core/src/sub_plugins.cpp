#include "kelvo/render/core/sub_plugins.hpp"

#include "kelvo/render/core/gpu_preprocessing.hpp"
#include "kelvo/render/core/visibility_range.hpp"

#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/view/view_settings_plugin.hpp"

namespace kelvo::render {

void BatchingPlugin::build(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  sub->insert_resource(BatchingDebugFlags{debug_flags});
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::batching::insert_preprocessing_metadata_buffers",
                                               [](fw::World& w) { w.insert_resource(PreprocessingMetadataBuffers{}); }));
}

void MaterialBindGroupPlugin::build(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render = sub->world();
  if (!render.contains_resource<MaterialBindGroupAllocators>()) render.insert_resource(MaterialBindGroupAllocators{});
  // Inputs the storage preparation fills; empty until it does, so every
  // shader-buffer slot binds its fallback.
  if (!render.contains_resource<RenderShaderBuffers>()) render.insert_resource(RenderShaderBuffers{});
  if (!render.contains_resource<RenderChangedShaderBuffers>()) render.insert_resource(RenderChangedShaderBuffers{});
  sub->add_systems(RenderStartup{}, fw::system("volmar_render::init_material_bind_group_scratch", [](fw::World& w) {
                     w.insert_resource(MaterialBindGroupScratch{});
                   }));
  sub->add_systems(RenderStartup{},
                   fw::system("volmar_render::create_fallback_samplers_and_buffer", &create_fallback_samplers_and_buffer));
  sub->add_systems(Render{},
                   fw::SystemConfigs(fw::chain(fw::system("volmar_render::prepare_allocator_bind_groups",
                                                          &prepare_allocator_bind_groups),
                                               fw::system("volmar_render::upload_allocator_buffers",
                                                          &upload_allocator_buffers)))
                       .in_set(RenderSystems::PrepareBindGroups));
}

}  // namespace kelvo::render
