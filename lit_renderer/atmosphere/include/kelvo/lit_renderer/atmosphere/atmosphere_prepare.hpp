#pragma once
// The per-view atmosphere preparation: four render-world systems that give
// every atmosphere view, each frame, what the lookup-table and sky passes
// use. The atmosphere plugin registers them when it finishes:
// specialize_render_sky_pipelines in Queue, the other three in
// PrepareResources, none with a run condition.
//
// - specialize_render_sky_pipelines: RenderSkyPipelineId for the key
//   (MSAA samples, dual-source blending), one queued pipeline per key;
// - create_atmosphere_luts: AtmosphereTextures, four Rgba16Float textures
//   from the texture cache (the same textures while the sizes stay);
// - write_atmosphere_transforms: every view's AtmosphereTransforms through
//   one staging writer into AtmosphereTransformsBuffer (sized for exactly
//   this frame's views, never shrunk) and the view's offset; nothing in a
//   frame without views or whose staging write the queue refuses;
// - write_atmosphere_buffers: AtmosphereBuffer, made on a view's first
//   frame and rewritten on later ones.
//
// Threads: render-world systems; insertions are deferred commands. Fatal:
// a staging write past the writer's size.

#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_records.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render_passes/oit/oit_settings.hpp"

namespace kelvo::lit_renderer {

// The descriptions of the four lookup textures of `settings`, in the order
// transmittance, multiple scattering, sky view, aerial view.
std::array<gpu_api::TextureDescriptor, 4> atmosphere_lut_descriptors(const GpuAtmosphereSettings& settings);

// Whether the device blends with two fragment outputs (its dual-source
// blending feature; Mesa's CPU device has it).
bool dual_source_blending(const render::RenderDevice& device);

// P is the render-sky pipeline: `RenderPipelineDescriptor specialize(const
// RenderSkyPipelineKey&) const`.
template <class P>
void specialize_render_sky_pipelines(
    fw::Res<render::PipelineCache> pipeline_cache, fw::Res<P> render_sky_pipeline,
    fw::ResMut<render::SpecializedRenderPipelines<P>> specialized, fw::Res<render::RenderDevice> device,
    fw::Query<std::tuple<fw::Entity, const render::Msaa&>, fw::With<GpuAtmosphere>> views, fw::Commands commands) {
  const bool dual_source = dual_source_blending(*device);
  for (auto [entity, msaa] : views) {
    const RenderSkyPipelineKey key{render::samples(msaa), dual_source};
    const render::CachedRenderPipelineId id = specialized.write().specialize(*pipeline_cache, *render_sky_pipeline, key);
    commands.entity(entity).insert(RenderSkyPipelineId{id});
  }
}

void create_atmosphere_luts(fw::Res<render::RenderDevice> device, fw::ResMut<render::TextureCache> texture_cache,
                            fw::Query<std::tuple<fw::Entity, const GpuAtmosphereSettings&>> views,
                            fw::Commands commands);

// Counts its views into LitViewCounts when that resource exists.
void write_atmosphere_transforms(fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                                 fw::ResMut<AtmosphereTransformsBuffer> transforms,
                                 fw::Query<std::tuple<fw::Entity, const render::ExtractedView&, const GpuAtmosphere&>> views,
                                 fw::Commands commands, fw::Option<fw::Res<LitViewCounts>> counts);

void write_atmosphere_buffers(
    fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
    fw::Query<std::tuple<fw::Entity, const GpuAtmosphere&, const GpuAtmosphereSettings&, fw::Option<fw::Mut<AtmosphereBuffer>>>>
        views,
    fw::Commands commands);

// Render, PrepareViews: add_depth_texture_binding_usage<ExtractedAtmosphere>
// makes atmosphere cameras' depth textures bindable; the one body is the
// core passes' (shared with order-independent transparency).
using render_passes::add_depth_texture_binding_usage;

}  // namespace kelvo::lit_renderer
