#pragma once
// The standard material's bind-group layout: one bind group per material
// (13 entries: the 192-byte uniform and six texture/sampler pairs), or the
// bindless form shared by a slab of materials (the index table, the arrays
// of 2048 filtering samplers and 2D textures, and the record array at
// binding 10) when the device can index binding arrays.
//
// Entries are the render core's layout entries, stating what the shader
// library's bindings declare. The texture/sampler pairs of every material
// texture keep their numbers in both forms (the bindless form uses them as
// index-table slots).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kelvo/gpu_core/types.hpp"
#include "kelvo/render/render_resource/bindless.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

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
// Slots of a material's row in the bindless index table (13 to 30 belong to
// textures the standard material does not have).
inline constexpr std::uint32_t STANDARD_MATERIAL_INDEX_TABLE_LENGTH = 31;
inline constexpr std::uint32_t STANDARD_MATERIAL_RECORD_ARRAY_BINDING = 10;

// What the bindless decision reads of the device.
struct BindlessCapabilities {
  bool texture_binding_arrays = false;
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint32_t max_binding_array_sampler_elements_per_shader_stage = 0;
};
// The device's features and limits. The GPU core has one binding-array
// element limit for every kind, which stands for the sampler limit here.
BindlessCapabilities bindless_capabilities(const gpu_core::Features& features, const gpu_core::Limits& limits);
BindlessCapabilities bindless_capabilities(const render::RenderDevice& device);

bool standard_material_uses_bindless(const BindlessCapabilities& caps, bool force_non_bindless);

// The resource kinds of index-table slots 0 to 12: the material record, then
// 2D texture and filtering sampler for each of the six textures.
std::span<const render::BindlessResourceKind> standard_material_bindless_kinds();

// What the render core's bindless allocator needs of the standard material:
// the kinds above by position, the record as 192-byte plain data at position
// 0 bound as the record array (binding 10), and one index table over the
// whole 31-slot row at binding 0 (the shader's StandardMaterialBindings, so
// rows are 124 bytes apart). None when the device binds it per material.
std::optional<render::MaterialBindlessDescriptor> standard_material_bindless_descriptor(const BindlessCapabilities& caps);
std::optional<render::MaterialBindlessDescriptor> standard_material_bindless_descriptor(const render::RenderDevice& device);

// The entries of the chosen form, in order.
std::vector<render::BindGroupLayoutEntry> standard_material_layout_entries(const BindlessCapabilities& caps,
                                                                          bool force_non_bindless);
std::vector<render::BindGroupLayoutEntry> standard_material_layout_entries(const render::RenderDevice& device,
                                                                          bool force_non_bindless);
std::vector<render::BindGroupLayoutEntry> standard_material_non_bindless_entries();
// The render core's bindless entries for the kinds above, then the record
// array at binding 10.
std::vector<render::BindGroupLayoutEntry> standard_material_bindless_entries();

}  // namespace kelvo::lit_renderer
