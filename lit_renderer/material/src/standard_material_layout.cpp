#include "kelvo/lit_renderer/material/standard_material_layout.hpp"

#include <array>

#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr std::array<MaterialTextureSlot, 6> TEXTURE_SLOTS = {{
    {"base_color_texture", 1, 2},
    {"emissive_texture", 3, 4},
    {"metallic_roughness_texture", 5, 6},
    {"occlusion_texture", 7, 8},
    {"normal_map_texture", 9, 10},
    {"depth_map", 11, 12},
}};

constexpr std::uint32_t ALL_STAGES = shader_stages::VERTEX | shader_stages::FRAGMENT | shader_stages::COMPUTE;
constexpr std::uint32_t DRAW_STAGES = shader_stages::VERTEX | shader_stages::FRAGMENT;

MaterialLayoutEntry texture(std::uint32_t binding) {
  return {binding, DRAW_STAGES, MaterialBindingKind::FilterableTexture2d, std::nullopt, std::nullopt};
}
MaterialLayoutEntry sampler(std::uint32_t binding) {
  return {binding, DRAW_STAGES, MaterialBindingKind::FilteringSampler, std::nullopt, std::nullopt};
}

}  // namespace

gpu_core::BindGroupLayoutEntry MaterialLayoutEntry::to_core() const {
  gpu_core::BindGroupLayoutEntry e;
  e.binding = binding;
  e.visibility = visibility;
  switch (kind) {
    case MaterialBindingKind::UniformBuffer: e.kind = gpu_core::BindingKind::UniformBuffer; break;
    case MaterialBindingKind::ReadOnlyStorageBuffer: e.kind = gpu_core::BindingKind::ReadOnlyStorageBuffer; break;
    case MaterialBindingKind::FilterableTexture2d: e.kind = gpu_core::BindingKind::Texture; break;
    case MaterialBindingKind::FilteringSampler: e.kind = gpu_core::BindingKind::Sampler; break;
  }
  e.count = count;
  return e;
}

std::span<const MaterialTextureSlot> standard_material_texture_slots() { return TEXTURE_SLOTS; }

BindlessCapabilities bindless_capabilities(const gpu_core::Features& features, const gpu_core::Limits& limits) {
  return {(features.native & gpu_core::feature::TEXTURE_BINDING_ARRAY) != 0,
          limits.max_storage_buffers_per_shader_stage, limits.max_binding_array_elements_per_shader_stage};
}

bool standard_material_uses_bindless(const BindlessCapabilities& caps, bool force_non_bindless) {
  return caps.texture_binding_arrays && caps.max_storage_buffers_per_shader_stage >= 1 &&
         caps.max_binding_array_sampler_elements_per_shader_stage >= BINDLESS_MIN_SAMPLER_ELEMENTS &&
         !force_non_bindless;
}

std::vector<MaterialLayoutEntry> standard_material_non_bindless_entries() {
  // The order is part of the layout's identity: the normal-map pair comes
  // before the occlusion pair.
  return {
      {0, ALL_STAGES, MaterialBindingKind::UniformBuffer, STANDARD_MATERIAL_RECORD_SIZE, std::nullopt},
      texture(1), sampler(2), texture(3), sampler(4), texture(5), sampler(6),
      texture(9), sampler(10), texture(7), sampler(8), texture(11), sampler(12),
  };
}

std::vector<MaterialLayoutEntry> standard_material_bindless_entries() {
  // The index table, the sampler and 2D texture arrays (what the render
  // core's bindless builder yields for this material's resource kinds), then
  // the record array.
  return {
      {0, ALL_STAGES, MaterialBindingKind::ReadOnlyStorageBuffer, STANDARD_MATERIAL_BINDINGS_SIZE, std::nullopt},
      {1, ALL_STAGES, MaterialBindingKind::FilteringSampler, std::nullopt, BINDLESS_SLAB_SIZE},
      {5, ALL_STAGES, MaterialBindingKind::FilterableTexture2d, std::nullopt, BINDLESS_SLAB_SIZE},
      {10, ALL_STAGES, MaterialBindingKind::ReadOnlyStorageBuffer, STANDARD_MATERIAL_RECORD_SIZE, std::nullopt},
  };
}

std::vector<MaterialLayoutEntry> standard_material_layout_entries(const BindlessCapabilities& caps,
                                                                  bool force_non_bindless) {
  return standard_material_uses_bindless(caps, force_non_bindless) ? standard_material_bindless_entries()
                                                                   : standard_material_non_bindless_entries();
}

}  // namespace kelvo::lit_renderer
