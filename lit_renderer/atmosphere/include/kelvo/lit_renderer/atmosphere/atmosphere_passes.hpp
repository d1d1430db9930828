#pragma once
// The atmosphere's GPU work per view: the "atmosphere_luts" compute pass
// that fills the four lookup textures (transmittance, multiple scattering,
// sky view, aerial view, in that order) and the "render_sky" pass that draws
// the sky into the view target.
//
// Both passes use what the atmosphere's preparation gave the view: its
// settings, its five bind groups and the dynamic offsets of its atmosphere,
// settings, transforms, view and lights records. A view without them is not
// visited. A pipeline still compiling skips the pass for the frame without a
// message: when any of the four table pipelines is not ready, none of the
// four steps runs.
//
// Threads: per-view render systems on the render thread, recording into
// their own context.

#include <array>
#include <tuple>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/int_vec.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_records.hpp"
#include "kelvo/lit_renderer/lights/view_light_offsets.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/core/uniform_component.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/view/camera_records.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_target.hpp"

namespace kelvo::lit_renderer {

// The view's bind groups, made by the atmosphere's bind-group preparation.
struct AtmosphereBindGroups {
  render::BindGroup transmittance_lut;
  render::BindGroup multiscattering_lut;
  render::BindGroup sky_view_lut;
  render::BindGroup aerial_view_lut;
  render::BindGroup render_sky;
};

// Render-world resource of the atmosphere: the four table pipelines.
struct AtmosphereLutPipelineIds {
  render::CachedComputePipelineId transmittance_lut;
  render::CachedComputePipelineId multiscattering_lut;
  render::CachedComputePipelineId sky_view_lut;
  render::CachedComputePipelineId aerial_view_lut;
};

inline constexpr const char* ATMOSPHERE_LUTS_PASS_LABEL = "atmosphere_luts";
inline constexpr const char* RENDER_SKY_PASS_LABEL = "render_sky";

// Workgroups of the four steps: ceil(size / 16) in x and y for the
// transmittance, sky-view and aerial-view tables (the aerial table's depth
// does not count), one workgroup per texel for multiple scattering; z is 1.
std::array<fw::UVec3, 4> atmosphere_lut_workgroups(const GpuAtmosphereSettings& settings);

using AtmosphereLutsView =
    render::ViewQuery<std::tuple<const GpuAtmosphereSettings&, const AtmosphereBindGroups&,
                                 const render::DynamicUniformIndex<GpuAtmosphere>&,
                                 const render::DynamicUniformIndex<GpuAtmosphereSettings>&,
                                 const AtmosphereTransformsOffset&, const render::ViewUniformOffset&,
                                 const ViewLightsUniformOffset&>>;
void atmosphere_luts(fw::World& world, AtmosphereLutsView view, render::RenderContext context);

using RenderSkyView = render::ViewQuery<std::tuple<
    const render::ExtractedCamera&, const render::ViewTarget&, const RenderSkyPipelineId&, const AtmosphereBindGroups&,
    const render::DynamicUniformIndex<GpuAtmosphere>&, const render::DynamicUniformIndex<GpuAtmosphereSettings>&,
    const AtmosphereTransformsOffset&, const render::ViewUniformOffset&, const ViewLightsUniformOffset&,
    fw::Option<const fw::MainPassResolutionOverride&>>>;
void render_sky(fw::World& world, RenderSkyView view, render::RenderContext context);

}  // namespace kelvo::lit_renderer
