#pragma once
// What the game's five materials put into the lit renderer's material
// framework: their bind-group layouts, the bytes of their uniforms, the
// gathering of their resources and their preparation.
//
//   Reflections (ExtendedMaterial over StandardMaterial), label "Reflections":
//     the standard entries, then 102 cube-array texture, 103 sampler (VF),
//     100 blend, 101 response, 104 optics, 105 probe_layers (16 bytes, VFC)
//   Interior, label "Interior": the standard entries, then 102, 103 (VF),
//     100 look (16), 101 district_atlas (4), 104 reflection_blend,
//     105 reflection_tint, 106 reflection_layers (16, VFC)
//   CloudMaterial: 0 uniform 80 bytes (VFC), 1 3D texture, 2 sampler (VF)
//   RainMaterial: 0 uniform 32 bytes; RiverMaterial: 0 uniform 64 bytes
//
// Every type is bound per material (no bindless slab): one bind group per
// material asset. Uniforms are gathered as plain data; the allocator packs a
// material's ranges into one buffer at the device's offset alignment.
//
// Failure: an image not prepared yet asks for a retry (the material waits,
// tried every frame); an image that does not sample as a filterable float
// is an error naming the sampler's binding (103, or 2 for the cloud
// image) and both sample types. A missing allocator stops the program.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fw/core/expected.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/game/clouds/clouds.hpp"
#include "kelvo/game/materials/interior.hpp"
#include "kelvo/game/rain/rain.hpp"
#include "kelvo/game/scenery/river_material.hpp"
#include "kelvo/game/vehicle/reflections.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/material/standard_material_bind_group.hpp"
#include "kelvo/render/render_resource/bind_group.hpp"
#include "kelvo/render/render_resource/bind_group_preparation_error.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::game::materials {

using ReflectionsMaterial = vehicle::VehicleMaterial;
using windows::InteriorMaterial;
using clouds::CloudMaterial;
using rain::RainMaterial;
using rivers::RiverMaterial;

// ---------------------------------------------------------------- layouts

std::vector<render::BindGroupLayoutEntry> reflections_layout_entries();
std::vector<render::BindGroupLayoutEntry> interior_layout_entries();
std::vector<render::BindGroupLayoutEntry> cloud_material_layout_entries();
std::vector<render::BindGroupLayoutEntry> rain_material_layout_entries();
std::vector<render::BindGroupLayoutEntry> river_material_layout_entries();

// ---------------------------------------------------------------- uniform bytes

// Little-endian 32-bit values without gaps.
std::array<std::byte, 16> vec4_bytes(const fw::Vec4& v);
std::array<std::byte, 4> u32_bytes(std::uint32_t v);
std::array<std::byte, 80> cloud_uniform_bytes(const CloudMaterial& m);
std::array<std::byte, 32> rain_uniform_bytes(const RainMaterial& m);
std::array<std::byte, 64> river_uniform_bytes(const RiverMaterial& m);

// ---------------------------------------------------------------- gathering

using GatherResult = fw::Expected<void, render::BindGroupPreparationError>;
using lit_renderer::MaterialImages;

// Each appends (binding, resource) pairs to `out`; the extended ones the
// standard material's first. Uniforms are plain-data ranges of `out.data`.
GatherResult reflections_bind_group_resources(const ReflectionsMaterial& m, const render::RenderDevice& device,
                                              const MaterialImages& images, render::UnpreparedBindGroup& out);
GatherResult interior_bind_group_resources(const InteriorMaterial& m, const render::RenderDevice& device,
                                           const MaterialImages& images, render::UnpreparedBindGroup& out);
GatherResult cloud_material_bind_group_resources(const CloudMaterial& m, const render::RenderDevice& device,
                                                 const MaterialImages& images, render::UnpreparedBindGroup& out);
GatherResult rain_material_bind_group_resources(const RainMaterial& m, const render::RenderDevice& device,
                                                render::UnpreparedBindGroup& out);
GatherResult river_material_bind_group_resources(const RiverMaterial& m, const render::RenderDevice& device,
                                                 render::UnpreparedBindGroup& out);

// A bind group made directly from gathered resources on the pipeline
// cache's layout, labelled with the type's label.
render::BindGroup material_bind_group(const std::string& label, const render::BindGroupLayoutDescriptor& layout,
                                      const render::UnpreparedBindGroup& gathered, const render::RenderDevice& device,
                                      const render::PipelineCache& pipeline_cache);

// ---------------------------------------------------------------- properties

// The type's part of its prepared record (layout, draw functions, shaders
// and specialise entries are added by the preparation). The extended
// materials take the base's alpha mode, phase, depth bias and method with
// shadows and prepass on; rain blends (transparent, forward), clouds are
// premultiplied at depth bias -1600 with no prepass, the river is opaque
// and forward.
lit_renderer::MaterialRenderProperties reflections_material_properties(const ReflectionsMaterial& m,
                                                                       lit_renderer::OpaqueRendererMethod renderer_default);
lit_renderer::MaterialRenderProperties interior_material_properties(const InteriorMaterial& m,
                                                                    lit_renderer::OpaqueRendererMethod renderer_default);
lit_renderer::MaterialRenderProperties cloud_material_properties();
lit_renderer::MaterialRenderProperties rain_material_properties();
lit_renderer::MaterialRenderProperties river_material_properties();

}  // namespace kelvo::game::materials
