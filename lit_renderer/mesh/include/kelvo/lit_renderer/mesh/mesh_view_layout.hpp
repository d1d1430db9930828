#pragma once
// The mesh view bind-group layouts: group 0 (view, lights, shadows,
// clusters, probes, prepass textures, effect settings, lookup tables) and
// group 1 (the probes' texture arrays) of every lit draw, for one
// `MeshViewLayoutKey`. Descriptors only: the pipeline cache's layout cache
// turns equal descriptors into one GPU layout.
//
// `MeshViewLayoutParams` holds what the device decides (array counts, the
// cluster and visibility-range buffer forms, whether order-independent
// transparency can run); it is built once and shared read-only, so any
// number of threads may build layouts at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kelvo/gpu_core/types.hpp"
#include "kelvo/lit_renderer/lightmap/binding_arrays.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

// Sizes of the shader records the view layout names as minimum binding sizes.
namespace mesh_view_sizes {
inline constexpr std::uint64_t VIEW = 784;
inline constexpr std::uint64_t LIGHTS = 6656;
inline constexpr std::uint64_t LIGHT_PROBES = 1840;
inline constexpr std::uint64_t FOG = 64;
inline constexpr std::uint64_t SSR_SETTINGS = 44;
inline constexpr std::uint64_t CONTACT_SHADOWS_SETTINGS = 12;
inline constexpr std::uint64_t OIT_SETTINGS = 12;
inline constexpr std::uint64_t CLUSTERED_LIGHT = 80;
inline constexpr std::uint64_t CLUSTERED_LIGHTS_UNIFORM = 16320;  // 204 lights
inline constexpr std::uint64_t INDEX_LIST_WORD = 4;
inline constexpr std::uint64_t INDEX_LISTS_UNIFORM = 16384;
inline constexpr std::uint64_t OFFSETS_AND_COUNTS = 32;
inline constexpr std::uint64_t OFFSETS_AND_COUNTS_UNIFORM = 16384;
inline constexpr std::uint64_t GLOBALS = 12;
inline constexpr std::uint64_t VISIBILITY_RANGE = 16;
inline constexpr std::uint64_t ATMOSPHERE = 96;
}  // namespace mesh_view_sizes

// The per-view binding arrays (environment maps, irradiance volumes) hold
// this many textures where the device has texture binding arrays.
inline constexpr std::uint32_t MESH_VIEW_BINDING_ARRAY_COUNT = 8;
// A device needs MIN_BINDING_ARRAY_ELEMENTS binding-array elements per
// stage to use them (binding_arrays.hpp).

// A buffer entry of a layout: its kind, dynamic offset and minimum size.
render::BindGroupLayoutEntry buffer_layout_entry(std::uint32_t binding, std::uint32_t visibility,
                                                 gpu_core::BindingKind kind, bool dynamic,
                                                 std::optional<std::uint64_t> min_binding_size);

// texture_binding_arrays_supported: the lightmap module's, below this one.

// Whether order-independent transparency can run on the device: the
// transparency passes' own check (fragment-writable storage and enough
// storage buffers per stage), asked without its warning. Without an adapter
// (worlds made of a device alone) it counts as unusable. Where it is
// unusable the view layouts never hold bindings 26 to 30 (a view asking for
// it keeps the flag in its label only).
bool mesh_view_oit_usable(const render::RenderAdapter* adapter, const render::RenderDevice& device);

struct MeshViewLayoutParams {
  // Group-1 bindings 0, 1, 2 and 3, 4 (their binding numbers are set when
  // appended): cube textures and a sampler, a 3D texture and a sampler.
  std::vector<render::BindGroupLayoutEntry> environment_map_entries;
  std::vector<render::BindGroupLayoutEntry> irradiance_volume_entries;
  bool oit_usable = false;
  gpu_core::BindingKind cluster_buffer_binding_type = gpu_core::BindingKind::UniformBuffer;
  gpu_core::BindingKind visibility_ranges_binding_type = gpu_core::BindingKind::UniformBuffer;
};

// From plain capabilities (tests, and the device form below).
MeshViewLayoutParams mesh_view_layout_params(bool binding_arrays, bool oit_usable,
                                             std::uint32_t max_storage_buffers_per_shader_stage);
std::shared_ptr<const MeshViewLayoutParams> init_mesh_view_layout_params(const render::RenderDevice& device,
                                                                        const render::RenderAdapter* adapter);

struct MeshViewLayoutSet {
  render::BindGroupLayoutDescriptor main;
  render::BindGroupLayoutDescriptor binding_array;
  render::BindGroupLayoutDescriptor empty;
};

MeshViewLayoutSet build_mesh_view_layout(const MeshViewLayoutParams& params, MeshViewLayoutKey key);

}  // namespace kelvo::lit_renderer
