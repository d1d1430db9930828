/*
 * Turns a StandardMaterial into bind-group resources: six sampler and texture pairs, then one
 * uniform record. The gathering function only appends to the caller's list and byte buffer, while
 * the second function builds on it, uploads the record and creates a bind group of its own. The
 * record comes last in the list, and the second function relies on that position. A texture that
 * is set but not yet prepared asks for a retry, and one with the wrong sample type is an error.
 */
#include "kelvo/lit_renderer/material/standard_material_bind_group.hpp"

#include <array>
#include <optional>

#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"
#include "kelvo/lit_renderer/material/standard_material_uniform.hpp"

namespace kelvo::lit_renderer {

namespace {

using render::BindGroupPreparationError;

// The pointer to member lets one loop treat all six optional textures alike.
struct TextureField {
  const std::optional<ImageHandle> StandardMaterial::*field;
  std::uint32_t texture_binding;
  std::uint32_t sampler_binding;
};

// Gathering order: the binding order of the list is part of what the
// material system compares between updates.
constexpr std::array<TextureField, 6> GATHER_ORDER = {{
    {&StandardMaterial::depth_map, 11, 12},
    {&StandardMaterial::occlusion_texture, 7, 8},
    {&StandardMaterial::normal_map_texture, 9, 10},
    {&StandardMaterial::metallic_roughness_texture, 5, 6},
    {&StandardMaterial::emissive_texture, 3, 4},
    {&StandardMaterial::base_color_texture, 1, 2},
}};

// Null means either that no texture is set or that its image is not prepared yet. A caller that
// must tell the two apart tests the handle first.
const render::GpuImage* prepared(const MaterialImages& images, const std::optional<ImageHandle>& handle) {
  return handle ? images.images.get(handle->id()) : nullptr;
}

// The sampler goes in before its texture although its binding number is higher: the depth map adds
// 12, then 11.
void append_image(render::UnpreparedBindGroup& out, const TextureField& slot, const render::GpuImage& image) {
  out.bindings.push_back({slot.sampler_binding, render::binding::SamplerResource{render::SamplerBindingType::Filtering,
                                                                                  image.sampler}});
  out.bindings.push_back({slot.texture_binding, render::binding::TextureViewResource{
                                                    gpu_core::TextureViewDimension::D2, image.texture_view}});
}

}  // namespace

fw::Expected<void, BindGroupPreparationError> standard_material_bind_group_resources(
    const StandardMaterial& material, const render::RenderDevice& device, const MaterialImages& images,
    render::UnpreparedBindGroup& out) {
  // Whether a 32-bit float format counts as filterable depends on this device feature, so the same
  // texture can pass the check below on one device and fail on another.
  const fw::TextureFormatFeatures format_features{
      (device.device.features().webgpu & gpu_core::feature::FLOAT32_FILTERABLE) != 0};
  // Appended in place: "[" + name makes GCC 12 at -O3 warn of a false
  // overlap (-Wrestrict) in the string insert.
  std::string expected = "[";
  expected.append(render::sample_type_name(fw::TextureSampleType{})).append("]");
  for (const TextureField& slot : GATHER_ORDER) {
    const std::optional<ImageHandle>& handle = material.*slot.field;
    // The layout declares all six pairs whatever the material sets, so an unset texture still
    // needs a resource at its bindings.
    if (!handle) {
      append_image(out, slot, images.fallback.d2);
      continue;
    }
    const render::GpuImage* image = prepared(images, handle);
    // An early return leaves the pairs gathered so far in the list, so the caller has to drop it
    // on error and start again with an empty one.
    if (image == nullptr) return fw::unexpected(BindGroupPreparationError::retry_next_update());
    const auto sample = fw::sample_type(image->texture_format, std::nullopt, format_features);
    if (sample != fw::TextureSampleType{}) {
      return fw::unexpected(
          BindGroupPreparationError::invalid_sampler_type(slot.sampler_binding, render::sample_type_name(sample), expected));
    }
    append_image(out, slot, *image);
  }
  // The loop has shown that each set texture is prepared, so an empty format here means that the
  // texture is unset.
  PreparedTextureFormats formats;
  if (const auto* normal = prepared(images, material.normal_map_texture)) formats.normal_map = normal->texture_format;
  if (const auto* mr = prepared(images, material.metallic_roughness_texture)) {
    formats.metallic_roughness = mr->texture_format;
  }
  const std::size_t offset = append_gpu_standard_material(gpu_standard_material(material, formats), out.data);
  // Copied in from a named record: moving a temporary binding in made GCC's
  // -O3 follow the variant's move into its Buffer alternative and warn of it
  // as maybe uninitialised.
  const render::OwnedBinding record{0, render::binding::Data{static_cast<std::uint32_t>(offset),
                                                             static_cast<std::uint32_t>(offset + STANDARD_MATERIAL_RECORD_SIZE),
                                                             {}}};
  out.bindings.push_back(record);
  return {};
}

fw::Expected<StandardMaterialBindGroup, BindGroupPreparationError> standard_material_as_bind_group(
    const StandardMaterial& material, const render::BindGroupLayoutDescriptor& layout,
    const render::RenderDevice& device, const render::PipelineCache& pipeline_cache, const MaterialImages& images) {
  // Kept in a named local because the descriptor below stores the address of its object.
  const render::BindGroupLayout gpu_layout = pipeline_cache.get_bind_group_layout(layout);
  render::UnpreparedBindGroup gathered;
  if (auto r = standard_material_bind_group_resources(material, device, images, gathered); !r) {
    return fw::unexpected(r.error());
  }
  // The record is the list's last binding and its only plain data.
  const auto& data = std::get<render::binding::Data>(gathered.bindings.back().resource);
  // The record gets a buffer of its own, cut out of the gathered bytes by the range stored in its
  // binding.
  render::Buffer record = device.create_buffer_with_data(
      "StandardMaterial record", std::span<const std::byte>(gathered.data).subspan(data.start, data.end - data.start),
      gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST);
  // The entries point into the gathered list and the record buffer, so neither may be moved or
  // changed before the bind group is created.
  gpu_api::BindGroupDescriptor d;
  d.label = "StandardMaterial";
  d.layout = &gpu_layout.object;
  // Only texture views, samplers and the record are gathered.
  for (const render::OwnedBinding& b : gathered.bindings) {
    if (const auto* view = std::get_if<render::binding::TextureViewResource>(&b.resource)) {
      d.entries.push_back({b.binding, {&view->view.object}});
    } else if (const auto* sampler = std::get_if<render::binding::SamplerResource>(&b.resource)) {
      d.entries.push_back({b.binding, {&sampler->sampler.object}});
    } else {
      // Offset 0 without a size binds the whole buffer; the range in the gathered bytes no longer
      // applies here.
      d.entries.push_back({b.binding, {gpu_api::BufferBinding{&record.object, 0, std::nullopt}}});
    }
  }
  render::BindGroup group = device.create_bind_group(d);
  return StandardMaterialBindGroup{std::move(gathered).into_owned_bindings(), std::move(group), std::move(record)};
}

}  // namespace kelvo::lit_renderer
