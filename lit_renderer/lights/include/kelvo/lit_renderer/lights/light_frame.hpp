#pragma once
// One frame of light preparation as a pure function: the extracted lights,
// the camera views and the device's limits in; the clustered light list,
// the map from light entity to clustered index, one `Lights` block per
// view and the slot counts out. The render-world system gathers the inputs,
// builds shadow textures and views from the counts, and uploads the bytes.
//
// What it decides, by position in the sorted orders (light_order.hpp):
// shadow maps and volumetric slots for the first lights of each kind, the
// directional slots and cascade layers of each view, and which lights fit
// the uniform-mode list (204 records; the rest keep their index but have
// no record). Cascade matrices stay at their defaults here; the cascade
// views fill them.
//
// Warnings (directional count over 10, rectangle count over 8 in uniform
// mode, more than 4 cascade bounds) are given once per `LightFrameWarnings`,
// which the caller keeps for the life of the system.
//
// Cost: O(n log n) in the lights plus O(views x directional lights); `out`'s
// vectors and map are reused, so a steady frame allocates nothing new.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/math/mat4.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/render_layers.hpp"
#include "kelvo/lit_renderer/lights/cluster_config.hpp"
#include "kelvo/lit_renderer/lights/extracted_lights.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"

namespace kelvo::lit_renderer {

template <class Record>
struct LightInput {
  fw::Entity entity;
  Record light;
  fw::RenderLayers layers{};  // layer 0 when the light has none
};

struct LightFrameView {
  fw::Entity entity;
  ExtractedClusterConfig cluster{};
  fw::Mat4 clip_from_view = fw::Mat4::IDENTITY;
  float viewport_width = 1.0f;
  float viewport_height = 1.0f;
  fw::RenderLayers layers{};
  std::optional<fw::AmbientLight> ambient_override;
};

struct LightFrameInputs {
  std::span<const LightInput<ExtractedPointLight>> point_and_spot_lights;  // in query order
  std::span<const LightInput<ExtractedDirectionalLight>> directional_lights;
  std::span<const LightInput<ExtractedRectLight>> rect_lights;
  std::span<const LightFrameView> views;  // in sorted camera order
  fw::AmbientLight ambient{};
  std::uint32_t max_texture_array_layers = 256;  // the device's array-layer limit L
  bool storage_mode = true;                      // clustered lists in storage buffers
  // Light entity to clustered decal index, when clustered decals exist.
  const std::unordered_map<fw::Entity, std::uint32_t>* decal_indices = nullptr;
  std::optional<GpuGroundGrid> primary_transmission;
  std::optional<GpuGroundGrid> diffuse_irradiance;
};

struct LightFrameWarnings {
  bool directional_count = false;
  bool rect_count = false;
  bool cascade_count = false;
};

struct LightFrameCounts {
  std::uint32_t max_texture_cubes = 0;
  std::uint32_t point_light_count = 0;
  std::uint32_t point_light_shadow_maps_count = 0;
  std::uint32_t point_light_volumetric_enabled_count = 0;
  std::uint32_t spot_light_count = 0;
  std::uint32_t spot_light_shadow_maps_count = 0;
  std::uint32_t spot_light_volumetric_enabled_count = 0;
  std::uint32_t directional_shadow_enabled_count = 0;
  std::uint32_t directional_volumetric_enabled_count = 0;
  std::uint32_t num_directional_cascades_enabled = 0;
  std::int32_t spot_light_shadowmap_offset = 0;
};

struct LightFrame {
  // Positions into the inputs' spans, in sorted order.
  std::vector<std::uint32_t> sorted_point_and_spot;
  std::vector<std::uint32_t> sorted_directional;
  // Storage mode: every light (at least one record); uniform mode: exactly 204.
  std::vector<GpuClusteredLight> clustered_lights;
  std::unordered_map<fw::Entity, std::uint32_t> entity_to_index;
  LightFrameCounts counts{};
  // One per input view, in view order.
  std::vector<ViewLightsUniform> views;
};

void prepare_light_frame(const LightFrameInputs& in, LightFrameWarnings& warnings, LightFrame& out);

// The clustered record of one point or spot light; `flags` carries the
// shadow and volumetric bits decided by position.
GpuClusteredLight clustered_point_or_spot_light(const ExtractedPointLight& light, std::uint32_t slot_flags,
                                                std::uint32_t decal_index);
GpuClusteredLight clustered_rect_light(const ExtractedRectLight& light);

}  // namespace kelvo::lit_renderer
