#pragma once
// The render world's light systems as the lit renderer's set-up registers
// them: extract_lights and extract_clusters in ExtractSchedule,
// prepare_lights in CreateViews after the cameras are sorted,
// prepare_clusters in PrepareResources, the shadow level-of-detail origin
// each extraction, the shadow samplers at start-up, the shadow passes at the
// head of every Core3d view schedule, and the resources they use. The light
// keys, shadow specialisation and shadow queueing are the materials'
// (add_shadow_material_systems, shadow_specialization.hpp).
// The clustered list's form is decided once, at plugin finish, from the
// device.

#include <cstdint>

#include "fw/app/app.hpp"

namespace kelvo::lit_renderer {

// System names, as the schedules know them.
inline constexpr const char* EXTRACT_LIGHTS_SYSTEM = "volmar_pbr::render::light::extract_lights";
inline constexpr const char* PREPARE_LIGHTS_SYSTEM = "volmar_pbr::render::light::prepare_lights";
inline constexpr const char* EXTRACT_CLUSTERS_SYSTEM = "volmar_pbr::cluster::extract_clusters";
inline constexpr const char* PREPARE_CLUSTERS_SYSTEM = "volmar_pbr::cluster::prepare_clusters";
inline constexpr const char* SHADOW_LOD_ORIGIN_SYSTEM = "volmar_pbr::render::light::update_shadow_lod_origin_position";
inline constexpr const char* UPDATE_LIGHT_KEYS_SYSTEM = "volmar_pbr::render::light::update_light_keys";
inline constexpr const char* QUEUE_SHADOWS_SYSTEM = "volmar_pbr::render::light::queue_shadows";
inline constexpr const char* PER_VIEW_EARLY_SHADOW_PASS_SYSTEM = "volmar_pbr::render::light::per_view_early_shadow_pass";
inline constexpr const char* PER_VIEW_LATE_SHADOW_PASS_SYSTEM = "volmar_pbr::render::light::per_view_late_shadow_pass";
inline constexpr const char* SHADOW_SAMPLERS_SYSTEM = "volmar_pbr::render::light::create_shadow_samplers";

// Build step: the systems, LightMeta, the shadow phases (when no phase
// plugin made them), both shadow caches and the summary in both worlds.
void add_light_render_systems(fw::App& app, fw::SubApp& render);

// Observers on `world`: removing a light's PointAndSpotLightViewEntities or
// DirectionalLightViewEntities (its render entity despawned among others)
// despawns every view entity it lists that still exists.
void add_light_view_despawn_observers(fw::World& world);

// Finish step: GlobalClusterableObjectMeta in storage form when the device
// binds at least three storage buffers per shader stage, else uniform form.
void finish_light_render_systems(fw::SubApp& render, std::uint32_t max_storage_buffers_per_shader_stage);

}  // namespace kelvo::lit_renderer
