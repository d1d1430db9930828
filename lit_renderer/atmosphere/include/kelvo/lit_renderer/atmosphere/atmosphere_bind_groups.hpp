#pragma once
// The atmosphere's five bind groups per view and the sky pass's layouts and
// pipeline.
//
// prepare_atmosphere_bind_groups (render schedule, PrepareBindGroups): for
// every 3D camera with `ExtractedAtmosphere`, `AtmosphereTextures`, a depth
// texture and `Msaa`, the groups of the four table passes and of the sky
// pass, rebuilt every frame into `AtmosphereBindGroups`. With no such view
// it succeeds at once. Otherwise the five shared uniform buffers are looked
// up in the order atmosphere, transforms, settings, view, lights, and the
// first one missing ends the run with its `AtmosphereBindGroupError`. Per
// view, in query order: a stencil-only depth texture skips the view
// silently; a scattering medium that is not prepared ends the run with
// `ScatteringMediumMissingError` (later views wait for the next frame).
//
// `RenderSkyLayouts` (render start-up): "render_sky_bind_group_layout" and
// "render_sky_msaa_bind_group_layout" (14 fragment entries, the depth
// texture multisampled only in the second), the fullscreen vertex shader and
// "render_sky.wesl". Its specialisation for (samples, dual-source) is the
// pipeline "render_sky_pipeline_<samples>": MULTISAMPLED from 2 samples,
// DUAL_SOURCE_BLENDING with the feature; one Rgba16Float target blended as
// in-scattering + destination x (second source, or source alpha), the
// target's alpha kept.
//
// Threads: render-world systems on the render thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/core/expected.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_records.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/texture/texture_attachment.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* RENDER_SKY_SHADER = "volmar_pbr/atmosphere/render_sky.wesl";

enum class AtmosphereBindGroupError { Atmosphere, Transforms, Settings, ViewUniforms, LightUniforms };
std::string_view display(AtmosphereBindGroupError e);

// The sky pass's group-0 layout: five dynamic uniforms (96, 80, 128, 784 and
// 6656 bytes), the medium's two tables and sampler, the four lookup tables
// (the aerial one 3D), the table sampler and the view's depth at 13.
render::BindGroupLayoutDescriptor render_sky_layout(bool multisampled);

struct RenderSkyLayouts {
  using Key = RenderSkyPipelineKey;
  render::BindGroupLayoutDescriptor single_sample_layout = render_sky_layout(false);
  render::BindGroupLayoutDescriptor multisampled_layout = render_sky_layout(true);
  fw::Handle<render::Shader> vertex_shader;
  fw::Handle<render::Shader> sky_shader;

  // Needs the FullscreenShader resource (a missing one stops with the
  // framework's missing-resource message) and the asset server.
  static RenderSkyLayouts from_world(fw::World& world);
  render::RenderPipelineDescriptor specialize(const RenderSkyPipelineKey& key) const;
};

// Render start-up: RenderSkyLayouts from the world, and the empty cache of
// its specialised pipelines.
void init_render_sky_layouts(fw::World& world);

// What a view's five groups bind besides its own textures.
struct AtmosphereSharedBindings {
  const render::Buffer* atmosphere = nullptr;
  const render::Buffer* settings = nullptr;
  const render::Buffer* transforms = nullptr;
  const render::Buffer* view = nullptr;
  const render::Buffer* lights = nullptr;
  const render::Sampler* medium_sampler = nullptr;
  const render::Sampler* lut_sampler = nullptr;
};
struct AtmosphereViewBindings {
  const render::TextureView* medium_density = nullptr;
  const render::TextureView* medium_scattering = nullptr;
  const AtmosphereTextures* luts = nullptr;
  const render::TextureView* depth = nullptr;
};

// The five shared uniform buffers of this frame, looked up in the order
// atmosphere, transforms, settings, view, lights; the first missing one is
// the error. The samplers are left unset.
fw::Expected<AtmosphereSharedBindings, AtmosphereBindGroupError> atmosphere_uniform_buffers(const fw::World& render);

// The entries of the five groups in the order transmittance,
// multiscattering, sky view, aerial view, render sky (6, 8, 12, 11 and 14).
std::array<std::vector<gpu_api::BindGroupEntry>, 5> atmosphere_bind_group_entries(const AtmosphereSharedBindings& shared,
                                                                                  const AtmosphereViewBindings& view);

// The depth-aspect view of a view's depth texture: the only view of a depth
// format, the depth-only view of a combined one; none for stencil only.
const render::TextureView* atmosphere_depth_view(const render::DepthStencilViews& views);

fw::SystemResult prepare_atmosphere_bind_groups(fw::World& render);

}  // namespace kelvo::lit_renderer
