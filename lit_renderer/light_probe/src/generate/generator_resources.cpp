/*
 * Builds the descriptors and GPU objects for the compute passes that filter and copy environment
 * maps. The layout functions fix what each binding slot holds, the pipeline functions join a
 * layout to a shader entry point, and filter_bind_group fills a layout with real resources. It
 * finds its layout in the pipeline cache by rebuilding the descriptor, label included, that the
 * matching pipeline was given. Cube faces are handled as six-layer 2D arrays, so layouts and views
 * both ask for D2Array.
 */
#include "kelvo/lit_renderer/light_probe/generate/generator_resources.hpp"

#include <vector>

namespace kelvo::lit_renderer::generate {

namespace {

using Kind = gpu_core::BindingKind;
constexpr std::uint32_t COMPUTE = render::shader_stage::COMPUTE;

render::BindGroupLayoutEntry array_texture(std::uint32_t binding) {
  render::BindGroupLayoutEntry e = render::layout_entry(binding, COMPUTE, Kind::Texture);
  e.view_dimension = gpu_core::TextureViewDimension::D2Array;
  e.sample_type = render::TextureSampleType::FloatFilterable;
  return e;
}
// Sets only the view dimension; format and access stay as layout_entry gives them.
render::BindGroupLayoutEntry array_storage(std::uint32_t binding) {
  render::BindGroupLayoutEntry e = render::layout_entry(binding, COMPUTE, Kind::StorageTexture);
  e.view_dimension = gpu_core::TextureViewDimension::D2Array;
  return e;
}

// The layout list gets a single element, so a pipeline built here has exactly one bind group.
render::ComputePipelineDescriptor pipeline(std::string label, render::BindGroupLayoutDescriptor layout,
                                           fw::Handle<render::Shader> shader, std::string entry) {
  render::ComputePipelineDescriptor d;
  d.label = std::move(label);
  d.layout = {std::move(layout)};
  d.stage.shader = std::move(shader);
  d.stage.entry_point = std::move(entry);
  return d;
}

}  // namespace

// Both filters share these five slots and differ only in the label. The numbers must agree with
// the entries pushed in filter_bind_group: input, sampler, output, constants, blue noise.
render::BindGroupLayoutDescriptor filter_layout_descriptor(std::string label) {
  render::BindGroupLayoutEntry sampler = render::layout_entry(1, COMPUTE, Kind::Sampler);
  sampler.sampler_type = render::SamplerBindingType::Filtering;
  render::BindGroupLayoutEntry constants = render::layout_entry(3, COMPUTE, Kind::UniformBuffer);
  constants.min_binding_size = FILTERING_CONSTANTS_SIZE;
  return {std::move(label), {array_texture(0), sampler, array_storage(2), constants, array_texture(4)}};
}

render::BindGroupLayoutDescriptor copy_layout_descriptor() {
  return {"copy_bind_group_layout", {array_texture(0), array_storage(1)}};
}

gpu_api::SamplerDescriptor generator_sampler_descriptor() {
  gpu_api::SamplerDescriptor d;
  d.label = "generator_linear_sampler";
  d.address_mode_u = d.address_mode_v = d.address_mode_w = fw::AddressMode::ClampToEdge;
  d.mag_filter = d.min_filter = d.mipmap_filter = fw::FilterMode::Linear;
  d.lod_min_clamp = 0.0f;
  // A mip chain reaching level 32 would need an edge of 2^32 texels, so this clamp cuts off no
  // level.
  d.lod_max_clamp = 32.0f;
  return d;
}

render::ComputePipelineDescriptor radiance_pipeline_descriptor(fw::Handle<render::Shader> shader) {
  return pipeline("radiance_pipeline", filter_layout_descriptor("radiance_bind_group_layout"), std::move(shader),
                  "generate_radiance_map");
}
render::ComputePipelineDescriptor irradiance_pipeline_descriptor(fw::Handle<render::Shader> shader) {
  return pipeline("irradiance_pipeline", filter_layout_descriptor("irradiance_bind_group_layout"), std::move(shader),
                  "generate_irradiance_map");
}
render::ComputePipelineDescriptor copy_pipeline_descriptor(fw::Handle<render::Shader> shader) {
  return pipeline("copy_pipeline", copy_layout_descriptor(), std::move(shader), "copy");
}

render::TextureView create_mip_storage_view(const render::Texture& texture, gpu_core::TextureFormat format,
                                            std::uint32_t mip) {
  gpu_api::TextureViewDescriptor d;
  d.label = "storage_view_mip_" + std::to_string(mip);
  d.format = format;
  d.dimension = gpu_core::TextureViewDimension::D2Array;
  d.usage = fw::texture_usages::STORAGE_BINDING;
  // The view covers one level only, so a pass writes a single mip through it. Mip 3 gives a view
  // of level 3 alone, labelled storage_view_mip_3.
  d.base_mip_level = mip;
  d.mip_level_count = 1;
  d.base_array_layer = 0;
  d.array_layer_count = 6;
  return render::create_view(texture, d);
}

render::TextureView create_array_view(const render::Texture& texture, gpu_core::TextureFormat format,
                                      std::uint32_t base, std::optional<std::uint32_t> count) {
  gpu_api::TextureViewDescriptor d;
  d.format = format;
  d.dimension = gpu_core::TextureViewDimension::D2Array;
  d.base_mip_level = base;
  // An empty count leaves the number of levels unset in the descriptor.
  d.mip_level_count = count;
  d.base_array_layer = 0;
  d.array_layer_count = 6;
  return render::create_view(texture, d);
}

render::BindGroup filter_bind_group(const render::RenderDevice& device, const render::PipelineCache& cache,
                                    std::string label, const render::TextureView& input,
                                    const render::Sampler& sampler, const render::TextureView& output,
                                    const FilteringConstants& constants, const render::TextureView& blue_noise) {
  // Zero-filled first, so bytes that write_filtering_constants leaves alone reach the GPU as zero.
  std::vector<std::byte> bytes(FILTERING_CONSTANTS_SIZE, std::byte{0});
  write_filtering_constants(bytes, constants);
  const render::Buffer buffer =
      device.create_buffer_with_data("", bytes, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
  // A prefix test: a label starting with "irradiance" gives position 0, while "radiance_x" does
  // not match and takes the radiance layout. It has to run before label is moved into the
  // descriptor.
  const render::BindGroupLayout layout = cache.get_bind_group_layout(filter_layout_descriptor(
      label.rfind("irradiance", 0) == 0 ? "irradiance_bind_group_layout" : "radiance_bind_group_layout"));
  gpu_api::BindGroupDescriptor d;
  d.label = std::move(label);
  // The descriptor stores plain addresses, so the layout and buffer locals must live until
  // create_bind_group returns.
  d.layout = &layout.object;
  d.entries.push_back({0, {&input.object}});
  d.entries.push_back({1, {&sampler.object}});
  d.entries.push_back({2, {&output.object}});
  d.entries.push_back({3, {gpu_api::BufferBinding{&buffer.object, 0, std::nullopt}}});
  d.entries.push_back({4, {&blue_noise.object}});
  return device.create_bind_group(d);
}

}  // namespace kelvo::lit_renderer::generate
