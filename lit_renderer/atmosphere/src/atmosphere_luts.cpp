/*
 * Describes the bindings of the four lookup-table compute shaders and queues their pipelines.
 * Small helpers build the entries, create() gathers them into one layout per table, and the
 * descriptors pair layouts, labels and shaders by index. The order transmittance, multiscattering,
 * sky view, aerial view must therefore be the same in the labels, the shader paths, in_order() and
 * the pipeline ids. The layouts resource must exist before build_lut_pipelines runs.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_luts.hpp"

#include <string>

#include "kelvo/lit_renderer/atmosphere/atmosphere_shaders.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"
#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::lit_renderer {

namespace {

using Kind = gpu_core::BindingKind;
constexpr std::uint32_t COMPUTE = render::shader_stage::COMPUTE;

// The helpers in this namespace fix the stage to compute; the public ones below take the stages as
// an argument, so the same kinds of entry can be built for other pipelines.
render::BindGroupLayoutEntry uniform(std::uint32_t binding, std::uint64_t size) {
  return atmosphere_uniform_entry(binding, size, COMPUTE);
}
render::BindGroupLayoutEntry texture(std::uint32_t binding,
                                     gpu_core::TextureViewDimension dimension = gpu_core::TextureViewDimension::D2) {
  return atmosphere_texture_entry(binding, dimension, COMPUTE);
}
render::BindGroupLayoutEntry sampler(std::uint32_t binding) { return atmosphere_sampler_entry(binding, COMPUTE); }
render::BindGroupLayoutEntry output(gpu_core::TextureViewDimension dimension) {
  // Each table writes its result at binding 13 and only the dimension differs. The texel format
  // isn't set here, so it stays at what layout_entry gives.
  render::BindGroupLayoutEntry e = render::layout_entry(13, COMPUTE, Kind::StorageTexture);
  e.view_dimension = dimension;
  return e;
}

}  // namespace

render::BindGroupLayoutEntry atmosphere_uniform_entry(std::uint32_t binding, std::uint64_t size, std::uint32_t stages) {
  render::BindGroupLayoutEntry e = render::layout_entry(binding, stages, Kind::UniformBuffer);
  // A dynamic offset lets one buffer hold records for several views, with the record picked when
  // the group is bound. Each entry of this kind needs its own offset in set_bind_group, given in
  // order of binding number.
  e.has_dynamic_offset = true;
  e.min_binding_size = size;
  return e;
}
render::BindGroupLayoutEntry atmosphere_texture_entry(std::uint32_t binding, gpu_core::TextureViewDimension dimension,
                                                      std::uint32_t stages) {
  render::BindGroupLayoutEntry e = render::layout_entry(binding, stages, Kind::Texture);
  e.view_dimension = dimension;
  // Goes together with the Filtering sampler type below: linear sampling is allowed only when the
  // texture is declared filterable.
  e.sample_type = render::TextureSampleType::FloatFilterable;
  return e;
}
render::BindGroupLayoutEntry atmosphere_sampler_entry(std::uint32_t binding, std::uint32_t stages) {
  render::BindGroupLayoutEntry e = render::layout_entry(binding, stages, Kind::Sampler);
  e.sampler_type = render::SamplerBindingType::Filtering;
  return e;
}

// A binding number means the same entry in each layout, so a table lists just the subset it uses
// and leaves gaps. The number of uniforms sets how many dynamic offsets atmosphere_luts must pass:
// two for transmittance and multiscattering, five for the sky view, and four for the aerial view,
// which has no transforms.
AtmosphereLutLayouts AtmosphereLutLayouts::create() {
  using D = gpu_core::TextureViewDimension;
  const auto atmosphere = uniform(0, ATMOSPHERE_SIZE);
  const auto settings = uniform(1, ATMOSPHERE_SETTINGS_SIZE);
  const auto transforms = uniform(2, ATMOSPHERE_TRANSFORMS_SIZE);
  const auto view = uniform(3, render::VIEW_UNIFORM_SIZE);
  const auto lights = uniform(4, gpu_layout::LIGHTS_SIZE);
  AtmosphereLutLayouts l;
  l.transmittance_lut = {"transmittance_lut_bind_group_layout",
                         {atmosphere, settings, texture(5), texture(6), sampler(7), output(D::D2)}};
  l.multiscattering_lut = {"multiscattering_lut_bind_group_layout",
                           {atmosphere, settings, texture(5), texture(6), sampler(7), texture(8), sampler(12), output(D::D2)}};
  l.sky_view_lut = {"sky_view_lut_bind_group_layout",
                    {atmosphere, settings, transforms, view, lights, texture(5), texture(6), sampler(7), texture(8),
                     texture(9), sampler(12), output(D::D2)}};
  l.aerial_view_lut = {"aerial_view_lut_bind_group_layout",
                       {atmosphere, settings, view, lights, texture(5), texture(6), sampler(7), texture(8), texture(9),
                        sampler(12), output(D::D3)}};
  return l;
}

std::array<render::ComputePipelineDescriptor, 4> atmosphere_lut_pipeline_descriptors(
    const AtmosphereLutLayouts& layouts, const std::array<fw::Handle<render::Shader>, 4>& shaders) {
  static constexpr const char* LABELS[4] = {"transmittance_lut_pipeline", "multi_scattering_lut_pipeline",
                                            "sky_view_lut_pipeline", "aerial_view_lut_pipeline"};
  std::array<render::ComputePipelineDescriptor, 4> out;
  for (std::size_t i = 0; i < 4; ++i) {
    out[i].label = LABELS[i];
    out[i].layout = {*layouts.in_order()[i]};
    out[i].stage.shader = shaders[i];
    out[i].stage.entry_point = "main";
  }
  return out;
}

void build_lut_pipelines(fw::Res<render::PipelineCache> cache, fw::Res<fw::AssetServer> server,
                         fw::Res<AtmosphereLutLayouts> layouts, fw::Commands commands) {
  std::array<fw::Handle<render::Shader>, 4> shaders;
  const char* paths[4] = {TRANSMITTANCE_LUT_SHADER, MULTISCATTERING_LUT_SHADER, SKY_VIEW_LUT_SHADER,
                          AERIAL_VIEW_LUT_SHADER};
  for (std::size_t i = 0; i < 4; ++i)
    shaders[i] = server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(paths[i])));
  // Queuing hands back ids rather than finished pipelines. atmosphere_luts looks the ids up when
  // it runs and does nothing until all four resolve.
  const auto d = atmosphere_lut_pipeline_descriptors(*layouts, shaders);
  commands.insert_resource(AtmosphereLutPipelineIds{cache->queue_compute_pipeline(d[0]), cache->queue_compute_pipeline(d[1]),
                                                    cache->queue_compute_pipeline(d[2]), cache->queue_compute_pipeline(d[3])});
}

}  // namespace kelvo::lit_renderer
