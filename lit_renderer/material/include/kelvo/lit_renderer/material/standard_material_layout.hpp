#pragma once
// The standard material's bind-group layout: one bind group per material
// (13 entries: the 192-byte uniform and six texture/sampler pairs), or the
// bindless form shared by a slab of materials (the index table, the arrays
// of 2048 filtering samplers and 2D textures, and the record array at
// binding 10) when the device can index binding arrays.
//
// Entries are plain records stating what the shader library's bindings
// declare; to_core() gives the GPU core's entry. The texture/sampler pairs of
// every material texture keep their numbers in both forms (the bindless form
// uses them as index-table slots).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kelvo/gpu_core/types.hpp"

namespace kelvo::lit_renderer {

namespace shader_stages {
inline constexpr std::uint32_t VERTEX = 1;
inline constexpr std::uint32_t FRAGMENT = 2;
inline constexpr std::uint32_t COMPUTE = 4;
}  // namespace shader_stages

enum class MaterialBindingKind : std::uint8_t {
  UniformBuffer,
  ReadOnlyStorageBuffer,
  FilterableTexture2d,  // 2D, filterable float, single-sampled
  FilteringSampler,
};

struct MaterialLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // shader_stages bits
  MaterialBindingKind kind = MaterialBindingKind::UniformBuffer;
  std::optional<std::uint64_t> min_binding_size;  // buffers
  std::optional<std::uint32_t> count;             // binding arrays
  friend bool operator==(const MaterialLayoutEntry&, const MaterialLayoutEntry&) = default;

  gpu_core::BindGroupLayoutEntry to_core() const;
};

// A material texture: its field, and its texture and sampler binding numbers.
struct MaterialTextureSlot {
  std::string_view field;
  std::uint32_t texture_binding;
  std::uint32_t sampler_binding;
};
// base_color 1/2, emissive 3/4, metallic_roughness 5/6, occlusion 7/8,
// normal_map 9/10, depth_map 11/12.
std::span<const MaterialTextureSlot> standard_material_texture_slots();

inline constexpr std::uint32_t BINDLESS_SLAB_SIZE = 2048;
inline constexpr std::uint32_t BINDLESS_MIN_SAMPLER_ELEMENTS = 24576;

// What the bindless decision reads of the device.
struct BindlessCapabilities {
  bool texture_binding_arrays = false;
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint32_t max_binding_array_sampler_elements_per_shader_stage = 0;
};
// The device's features and limits. The GPU core has one binding-array
// element limit for every kind, which stands for the sampler limit here.
BindlessCapabilities bindless_capabilities(const gpu_core::Features& features, const gpu_core::Limits& limits);

bool standard_material_uses_bindless(const BindlessCapabilities& caps, bool force_non_bindless);

// The entries of the chosen form, in order.
std::vector<MaterialLayoutEntry> standard_material_layout_entries(const BindlessCapabilities& caps,
                                                                  bool force_non_bindless);
std::vector<MaterialLayoutEntry> standard_material_non_bindless_entries();
std::vector<MaterialLayoutEntry> standard_material_bindless_entries();

}  // namespace kelvo::lit_renderer
