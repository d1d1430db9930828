#pragma once
// The sky probe, render-world side: the cube image of an entity with
// `AtmosphereEnvironmentMap` is filled every frame from an atmosphere
// view's sky-view table by the compute pass "environment_pass".
//
// - build_probe_layout / build_probe_pipeline (render start-up, in that
//   order): "environment_bind_group_layout" (compute; 0-4 the five dynamic
//   uniforms, 8-11 the four tables, 12 the table sampler, 13 the cube as a
//   write-only Rgba16Float 2D-array storage texture) and the compute
//   pipeline "environment_pipeline" over "environment.wesl".
// - attach_probe_textures (PrepareResources, after the tables): a probe
//   without `AtmosphereProbeTextures` whose image is on the GPU gets a
//   2D-array view of its six layers and the tables of the first atmosphere
//   view; it keeps those tables afterwards. No atmosphere view: nothing.
// - bind_probe_inputs (PrepareBindGroups): "environment_bind_group" per
//   probe, rebuilt every frame; a frame lacking one of the five uniform
//   buffers makes none (the probe waits).
// - render_probe_cubemaps (per view, after the tables): one
//   "environment_pass" per probe with the view's five offsets, workgroups
//   from environment_probe_workgroups (rounded up, so small faces are
//   drawn); nothing while the pipeline compiles.
//
// Threads: render-world systems on the render thread.

#include <tuple>

#include "fw/asset/asset_server.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_environment.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_records.hpp"
#include "kelvo/lit_renderer/lights/view_light_offsets.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/core/uniform_component.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* ENVIRONMENT_PASS_LABEL = "environment_pass";

struct ProbeEnvironmentLayout {
  render::BindGroupLayoutDescriptor layout;
};
render::BindGroupLayoutDescriptor probe_environment_layout();

struct ProbeEnvironmentPipeline {
  render::CachedComputePipelineId id;
};
render::ComputePipelineDescriptor probe_environment_pipeline_descriptor(const ProbeEnvironmentLayout& layout,
                                                                        fw::Handle<render::Shader> shader);

struct AtmosphereProbeTextures {
  render::TextureView environment;
  AtmosphereTextures luts;
};
struct AtmosphereProbeBindGroups {
  render::BindGroup environment;
};

void build_probe_layout(fw::Commands commands);
void build_probe_pipeline(fw::Res<render::PipelineCache> cache, fw::Res<fw::AssetServer> server,
                          fw::Res<ProbeEnvironmentLayout> layout, fw::Commands commands);
void attach_probe_textures(fw::World& render);
void bind_probe_inputs(fw::World& render);

using ProbeView = render::ViewQuery<std::tuple<const render::DynamicUniformIndex<GpuAtmosphere>&,
                                               const render::DynamicUniformIndex<GpuAtmosphereSettings>&,
                                               const AtmosphereTransformsOffset&, const render::ViewUniformOffset&,
                                               const ViewLightsUniformOffset&>>;
void render_probe_cubemaps(fw::World& world, ProbeView view, render::RenderContext context);

}  // namespace kelvo::lit_renderer
