/*
 * Describes the standard material's bindings in two forms: one binding for each resource, or
 * bindless, with an index table and an array of records. The device's features and limits are
 * first reduced to a BindlessCapabilities value, and one predicate on it picks the form. The
 * layout entries and the bindless descriptor both go through that predicate, so they agree as long
 * as nobody forces the non-bindless form. The overloads that take a device only derive the
 * capabilities and forward them.
 */
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"

#include <array>

#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"

namespace kelvo::lit_renderer {

namespace {

// Slot i has its texture at binding 2i + 1 and its sampler right after: slot 3, occlusion, has 7
// and 8. The bind-group gathering and the non-bindless entries repeat these numbers, so all three
// must change together.
constexpr std::array<MaterialTextureSlot, 6> TEXTURE_SLOTS = {{
    {"base_color_texture", 1, 2},
    {"emissive_texture", 3, 4},
    {"metallic_roughness_texture", 5, 6},
    {"occlusion_texture", 7, 8},
    {"normal_map_texture", 9, 10},
    {"depth_map", 11, 12},
}};

using render::BindlessResourceKind;
// The position in this list equals the non-bindless binding number: 0 is the record, 7 the
// occlusion texture and 8 its sampler. Reordering it would break that match.
constexpr std::array<BindlessResourceKind, 13> BINDLESS_KINDS = {
    BindlessResourceKind::DataBuffer,
    BindlessResourceKind::Texture2d, BindlessResourceKind::SamplerFiltering,
    BindlessResourceKind::Texture2d, BindlessResourceKind::SamplerFiltering,
    BindlessResourceKind::Texture2d, BindlessResourceKind::SamplerFiltering,
    BindlessResourceKind::Texture2d, BindlessResourceKind::SamplerFiltering,
    BindlessResourceKind::Texture2d, BindlessResourceKind::SamplerFiltering,
    BindlessResourceKind::Texture2d, BindlessResourceKind::SamplerFiltering,
};

// Of the entries built directly in this code, only the material record is visible to compute as
// well; textures and samplers use DRAW_STAGES.
constexpr std::uint32_t ALL_STAGES = render::shader_stage::VERTEX | render::shader_stage::FRAGMENT |
                                     render::shader_stage::COMPUTE;
constexpr std::uint32_t DRAW_STAGES = render::shader_stage::VERTEX | render::shader_stage::FRAGMENT;

// The defaults of a layout entry are what the standard material binds: 2D
// filterable-float textures, filtering samplers, no arrays.
render::BindGroupLayoutEntry texture(std::uint32_t binding) {
  return render::layout_entry(binding, DRAW_STAGES, gpu_core::BindingKind::Texture);
}
render::BindGroupLayoutEntry sampler(std::uint32_t binding) {
  return render::layout_entry(binding, DRAW_STAGES, gpu_core::BindingKind::Sampler);
}

}  // namespace

std::span<const MaterialTextureSlot> standard_material_texture_slots() { return TEXTURE_SLOTS; }

BindlessCapabilities bindless_capabilities(const gpu_core::Features& features, const gpu_core::Limits& limits) {
  return {(features.native & gpu_core::feature::TEXTURE_BINDING_ARRAY) != 0,
          limits.max_storage_buffers_per_shader_stage, limits.max_binding_array_elements_per_shader_stage};
}

BindlessCapabilities bindless_capabilities(const render::RenderDevice& device) {
  return bindless_capabilities(device.device.features(), device.device.limits());
}

// All conditions must hold at once. At least one storage buffer is needed because the bindless
// form reads its records from a storage array instead of a uniform buffer.
bool standard_material_uses_bindless(const BindlessCapabilities& caps, bool force_non_bindless) {
  return caps.texture_binding_arrays && caps.max_storage_buffers_per_shader_stage >= 1 &&
         caps.max_binding_array_sampler_elements_per_shader_stage >= BINDLESS_MIN_SAMPLER_ELEMENTS &&
         !force_non_bindless;
}

std::span<const render::BindlessResourceKind> standard_material_bindless_kinds() { return BINDLESS_KINDS; }

std::optional<render::MaterialBindlessDescriptor> standard_material_bindless_descriptor(const BindlessCapabilities& caps) {
  // An empty result means the non-bindless form. The force flag is fixed to false here, so a
  // caller that forces the non-bindless layout must not pair it with this descriptor.
  if (!standard_material_uses_bindless(caps, false)) return std::nullopt;
  render::MaterialBindlessDescriptor d;
  d.resources.assign(BINDLESS_KINDS.begin(), BINDLESS_KINDS.end());
  // Size and binding are those of the storage entry in standard_material_bindless_entries, and the
  // table length below is also the one passed there. Descriptor and layout have to stay in step.
  d.buffers = {render::BindlessBufferSpec{STANDARD_MATERIAL_RECORD_SIZE, STANDARD_MATERIAL_RECORD_ARRAY_BINDING, 0}};
  d.index_tables = {render::BindlessIndexTableSpec{0, STANDARD_MATERIAL_INDEX_TABLE_LENGTH, 0}};
  return d;
}

std::optional<render::MaterialBindlessDescriptor> standard_material_bindless_descriptor(const render::RenderDevice& device) {
  return standard_material_bindless_descriptor(bindless_capabilities(device));
}

std::vector<render::BindGroupLayoutEntry> standard_material_non_bindless_entries() {
  render::BindGroupLayoutEntry record = render::layout_entry(0, ALL_STAGES, gpu_core::BindingKind::UniformBuffer);
  // Stating the minimum size lets a buffer too small for one record be refused when the bind group
  // is created.
  record.min_binding_size = STANDARD_MATERIAL_RECORD_SIZE;
  // The order is part of the layout's identity: the normal-map pair comes
  // before the occlusion pair.
  return {
      record,     texture(1), sampler(2),  texture(3), sampler(4),  texture(5),  sampler(6),
      texture(9), sampler(10), texture(7), sampler(8), texture(11), sampler(12),
  };
}

std::vector<render::BindGroupLayoutEntry> standard_material_bindless_entries() {
  // The helper makes the entries for the index table and the resource kinds; the record array is
  // added after them.
  std::vector<render::BindGroupLayoutEntry> out = render::bindless_layout_entries(
      STANDARD_MATERIAL_INDEX_TABLE_LENGTH, BINDLESS_SLAB_SIZE, 0, BINDLESS_KINDS);
  render::BindGroupLayoutEntry records =
      render::layout_entry(STANDARD_MATERIAL_RECORD_ARRAY_BINDING, ALL_STAGES, gpu_core::BindingKind::ReadOnlyStorageBuffer);
  // The minimum is a single record, since the length of the array is not part of the layout.
  records.min_binding_size = STANDARD_MATERIAL_RECORD_SIZE;
  out.push_back(records);
  return out;
}

std::vector<render::BindGroupLayoutEntry> standard_material_layout_entries(const BindlessCapabilities& caps,
                                                                          bool force_non_bindless) {
  return standard_material_uses_bindless(caps, force_non_bindless) ? standard_material_bindless_entries()
                                                                   : standard_material_non_bindless_entries();
}

std::vector<render::BindGroupLayoutEntry> standard_material_layout_entries(const render::RenderDevice& device,
                                                                          bool force_non_bindless) {
  return standard_material_layout_entries(bindless_capabilities(device), force_non_bindless);
}

}  // namespace kelvo::lit_renderer
