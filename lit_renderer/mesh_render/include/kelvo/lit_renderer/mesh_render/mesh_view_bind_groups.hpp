#pragma once
// Every view's MeshViewBindGroup: group 0 (view, lights, shadows, clusters,
// probes, effect settings, prepass textures, lookup tables), group 1 (the
// probes' textures) and the empty group, rebuilt each frame.
//
// One decision: the groups take the view's key from the view key cache,
// the same key its pipelines were specialised with, so group and pipeline
// layouts always agree. A view whose key asks for a feature that has no
// prepared resource this frame (fog uniforms, reflection or contact-shadow
// settings, ambient-occlusion or atmosphere textures, transparency buffers,
// prepass textures) gets no MeshViewBindGroup, so its lit draws skip; one
// warning per view and feature. A view whose cluster bindings lack a buffer,
// or that has no key yet, is skipped the same way. Lookup tables (tonemapping,
// DFG) and the transmission texture fall back to placeholder images.
//
// Until all six base buffers exist (view uniforms, lights, clusterable
// objects, globals, light probes, visibility ranges) no view gets a group.
//
// Threads: one exclusive render-world system in PrepareBindGroups.

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* VIEW_FEATURE_MISSING =
    "view {} asks for {} but has no prepared resource for it this frame; its lit draws are skipped";

// What one view's groups are made of. Pointers are null where the view or
// the render world has none.
struct MeshViewSources {
  // The six base buffers.
  const render::Buffer* view_uniforms = nullptr;
  const render::Buffer* lights = nullptr;
  const render::Buffer* clusterable_objects = nullptr;
  const render::Buffer* globals = nullptr;
  const render::Buffer* light_probes = nullptr;
  const render::Buffer* visibility_ranges = nullptr;
  // The view's required parts.
  std::uint32_t view_offset = 0, lights_offset = 0, light_probes_offset = 0;
  const render::TextureView* point_shadows = nullptr;
  const render::TextureView* directional_shadows = nullptr;
  const render::Sampler* point_sampler = nullptr;
  const render::Sampler* directional_sampler = nullptr;
  const render::Buffer* cluster_index_lists = nullptr;
  const render::Buffer* cluster_offsets_and_counts = nullptr;
  // Features, each with its offset or resources.
  std::optional<std::uint32_t> fog_offset;
  const render::Buffer* fog = nullptr;
  std::optional<std::uint32_t> reflections_offset;
  const render::Buffer* reflections = nullptr;
  std::optional<std::uint32_t> contact_shadows_offset;
  const render::Buffer* contact_shadows = nullptr;
  std::optional<std::uint32_t> oit_offset;
  std::array<const render::Buffer*, 5> oit{};  // settings, nodes capacity, nodes, heads, atomic counter
  const render::TextureView* atmosphere_transmittance = nullptr;
  const render::Sampler* atmosphere_sampler = nullptr;
  const render::Buffer* atmosphere = nullptr;
  const render::TextureView* tonemapping_lut = nullptr;
  const render::Sampler* tonemapping_sampler = nullptr;
  const render::TextureView* ambient_occlusion = nullptr;
  const render::TextureView* transmission = nullptr;  // the view's or the zero fallback
  const render::Sampler* transmission_sampler = nullptr;
  std::array<const render::TextureView*, 4> prepass{};  // depth, normal, motion vectors, deferred
  const render::TextureView* dfg = nullptr;  // the table's or the 2D fallback
  const render::Sampler* dfg_sampler = nullptr;
  const EnvironmentMapBindings* environment_maps = nullptr;
  const IrradianceVolumeBindings* irradiance_volumes = nullptr;
};

struct MeshViewEntries {
  std::vector<gpu_api::BindGroupEntry> main;
  std::vector<gpu_api::BindGroupEntry> binding_array;
  std::vector<std::uint32_t> offsets;
};

// The names of the six base buffers that are missing (empty: all exist).
std::vector<std::string_view> missing_base_buffers(const MeshViewSources& s);

// The entries for `key`, or the names of the features the key asks for
// without a resource ("cluster bindings" for a missing cluster buffer).
// Transparency bindings exist only where `oit_usable`, as in the layout.
std::variant<MeshViewEntries, std::vector<std::string_view>> mesh_view_entries(const MeshViewSources& s,
                                                                                 MeshViewLayoutKey key,
                                                                                 bool oit_usable);

void prepare_mesh_view_bind_groups(fw::World& render);

}  // namespace kelvo::lit_renderer
