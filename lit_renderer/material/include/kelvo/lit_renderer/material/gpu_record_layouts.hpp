#pragma once
// The lit renderer's GPU records as the host lays them out: the standard
// material's uniform record `StandardMaterial` (192 bytes), one row of the
// bindless index table `StandardMaterialBindings` (31 u32, 124 bytes) and the
// per-mesh record `Mesh` (176 bytes). The shaders declare the same structs;
// the layout check holds the two against each other, and every CPU writer
// of these records resolves its slots here, so a field moved on one side
// fails a test instead of shading with garbage.
//
// Built once, on first use; read-only afterwards (safe from any thread).

#include <array>
#include <cstdint>
#include <string_view>

#include "kelvo/gpu_core/layout/layout_set.hpp"

namespace kelvo::lit_renderer {

inline constexpr std::uint32_t STANDARD_MATERIAL_RECORD_SIZE = 192;
inline constexpr std::uint32_t STANDARD_MATERIAL_BINDINGS_SIZE = 124;
inline constexpr std::uint32_t MESH_RECORD_SIZE = 176;

// The 31 entries of a bindless index-table row, in order.
inline constexpr std::array<std::string_view, 31> STANDARD_MATERIAL_BINDINGS_FIELDS = {
    "material",
    "base_color_texture", "base_color_sampler", "emissive_texture", "emissive_sampler",
    "metallic_roughness_texture", "metallic_roughness_sampler", "occlusion_texture", "occlusion_sampler",
    "normal_map_texture", "normal_map_sampler", "depth_map_texture", "depth_map_sampler",
    "anisotropy_texture", "anisotropy_sampler", "specular_transmission_texture", "specular_transmission_sampler",
    "thickness_texture", "thickness_sampler", "diffuse_transmission_texture", "diffuse_transmission_sampler",
    "clearcoat_texture", "clearcoat_sampler", "clearcoat_roughness_texture", "clearcoat_roughness_sampler",
    "clearcoat_normal_texture", "clearcoat_normal_sampler", "specular_texture", "specular_sampler",
    "specular_tint_texture", "specular_tint_sampler"};

// Every record above, in the order StandardMaterial, StandardMaterialBindings, Mesh.
const gpu_core::layout::LayoutSet& lit_gpu_layouts();
const gpu_core::layout::Type* standard_material_record();
const gpu_core::layout::Type* standard_material_bindings_record();
const gpu_core::layout::Type* mesh_record();

}  // namespace kelvo::lit_renderer
