#pragma once
// The four lookup-table pipelines: their group-0 layouts (every entry
// visible to compute) and their descriptors, queued once at render start-up
// by build_lut_pipelines into `AtmosphereLutPipelineIds`.
//
//   transmittance  : 0 atmosphere, 1 settings, 5 medium density, 6 medium
//                    scattering, 7 medium sampler, 13 the 2D output
//   multiscattering: the above, 8 transmittance, 12 table sampler
//   sky view       : the above, 2 transforms, 3 view, 4 lights,
//                    9 multiscattering
//   aerial view    : the sky view's without 2; 13 a 3D output
//
// Every layout carries both medium tables, so one pair of medium views binds
// every table pass; the first two shaders leave the scattering table unread.
// The uniform entries take dynamic offsets, in binding order (two for the
// first two tables, five for the sky view, four for the aerial view).

#include <array>

#include "fw/asset/asset_server.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_passes.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {

// Group-0 layout entries the atmosphere programs share, visible to
// `stages`: a dynamic uniform of at least `size` bytes, a filterable float
// texture, a filtering sampler.
render::BindGroupLayoutEntry atmosphere_uniform_entry(std::uint32_t binding, std::uint64_t size, std::uint32_t stages);
render::BindGroupLayoutEntry atmosphere_texture_entry(std::uint32_t binding, gpu_core::TextureViewDimension dimension,
                                                      std::uint32_t stages);
render::BindGroupLayoutEntry atmosphere_sampler_entry(std::uint32_t binding, std::uint32_t stages);

// Render-world resource made in the plugin's finish: the four layouts.
struct AtmosphereLutLayouts {
  render::BindGroupLayoutDescriptor transmittance_lut;
  render::BindGroupLayoutDescriptor multiscattering_lut;
  render::BindGroupLayoutDescriptor sky_view_lut;
  render::BindGroupLayoutDescriptor aerial_view_lut;

  // Needs nothing from the device.
  static AtmosphereLutLayouts create();
  // In pass order: transmittance, multiscattering, sky view, aerial view.
  std::array<const render::BindGroupLayoutDescriptor*, 4> in_order() const {
    return {&transmittance_lut, &multiscattering_lut, &sky_view_lut, &aerial_view_lut};
  }
};
inline AtmosphereLutLayouts atmosphere_lut_layouts() { return AtmosphereLutLayouts::create(); }

// "transmittance_lut_pipeline", "multi_scattering_lut_pipeline",
// "sky_view_lut_pipeline", "aerial_view_lut_pipeline", entry `main`, no
// definitions; shaders in the same order.
std::array<render::ComputePipelineDescriptor, 4> atmosphere_lut_pipeline_descriptors(
    const AtmosphereLutLayouts& layouts, const std::array<fw::Handle<render::Shader>, 4>& shaders);

// Render start-up: loads the four table shaders from their embedded paths
// and queues their pipelines.
void build_lut_pipelines(fw::Res<render::PipelineCache> cache, fw::Res<fw::AssetServer> server,
                         fw::Res<AtmosphereLutLayouts> layouts, fw::Commands commands);

}  // namespace kelvo::lit_renderer
