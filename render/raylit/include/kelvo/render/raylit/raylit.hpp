#pragma once
// The ray-traced lighting package: what a renderer that traces rays needs
// from the main world, and the two plugins that bring it in.
//
//   app.add_plugins(raylit::RaylitPlugins{});
//
// `RaytracingScenePlugin` gathers every entity that carries both a
// `RaytracingMesh3d` and a standard material into the render world's
// `RaytracingSceneBindings` each frame. `RealtimeLightingPlugin` stores the
// two real-time lighting shader files ("no_restir.wesl", "restir.wesl") in
// the embedded-asset registry under `REALTIME_SHADER_FOLDER`, where a game
// may patch them before the application runs.
//
// Threads: the gathering runs in the extract schedule. Cost: one pass over
// the traced entities a frame. Failure: the GPU front end builds no
// acceleration structure, so `RaytracingSceneBindings::built` stays false
// and nothing is traced; a device is fit for the path only when it offers
// every feature of `REQUIRED_FEATURES`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/app/plugin_group.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::render::raylit {

// The mesh traced rays hit for this entity (positions, normals and indices
// are what the tracer reads). It is never drawn by raster passes.
struct RaytracingMesh3d {
  fw::Handle<fw::Mesh> handle;
  friend bool operator==(const RaytracingMesh3d&, const RaytracingMesh3d&) = default;
};

// One traced instance: the main-world entity with its mesh and material.
struct RaytracingInstance {
  fw::Entity entity = fw::Entity::PLACEHOLDER;
  fw::AssetId<fw::Mesh> mesh;
  fw::AssetId<lit_renderer::StandardMaterial> material;
  friend bool operator==(const RaytracingInstance&, const RaytracingInstance&) = default;
};

// Render-world resource: this frame's traced instances, in entity order.
// `built` tells whether an acceleration structure over them exists.
struct RaytracingSceneBindings {
  std::vector<RaytracingInstance> instances;
  bool built = false;
};

// The world cache of the global illumination.
struct RaylitWorldCache {
  float max_temporal_samples = 32.0f;
  std::uint32_t direct_light_sample_count = 32;
  float max_gi_ray_distance = 50.0f;
  std::uint32_t cell_update_soft_target = 40000;
  float base_cell_size = 0.15f;
  float lod_scale = 15.0f;
  friend bool operator==(const RaylitWorldCache&, const RaylitWorldCache&) = default;
};

// Camera component: the camera's lighting is traced with these settings.
struct RaylitLighting {
  bool restir = false;
  float confidence_weight_cap = 8.0f;
  std::uint32_t primary_di_samples = 8;
  std::uint32_t secondary_di_samples = 4;
  std::uint32_t max_bounces = 3;
  RaylitWorldCache world_cache{};
  bool reset = true;  // drop the temporal history on the next frame
  friend bool operator==(const RaylitLighting&, const RaylitLighting&) = default;
};

// The features the tracer needs, all of them in the front end's own word.
inline constexpr gpu_core::Features REQUIRED_FEATURES{
    .native = gpu_core::feature::TEXTURE_BINDING_ARRAY | gpu_core::feature::BUFFER_BINDING_ARRAY |
              gpu_core::feature::SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING |
              gpu_core::feature::PARTIALLY_BOUND_BINDING_ARRAY | gpu_core::feature::EXPERIMENTAL_RAY_QUERY,
    .webgpu = 0};
inline bool has_required_features(const gpu_core::Features& f) { return f.contains(REQUIRED_FEATURES); }

// Where the real-time lighting shader files live in the embedded-asset
// registry ("embedded://volmar_raylit/realtime/restir.wesl").
inline constexpr std::string_view SHADER_CRATE = "volmar_raylit";
inline constexpr std::string_view REALTIME_SHADER_FOLDER = "volmar_raylit/realtime";
inline constexpr std::string_view NO_RESTIR_SHADER = "no_restir.wesl";
inline constexpr std::string_view RESTIR_SHADER = "restir.wesl";
// The one line each file ends its lighting output with.
inline constexpr std::string_view EXPOSURE_LINE = "pixel_color *= view.exposure;";

// The shipped texts of the two files.
std::string_view no_restir_source();
std::string_view restir_source();
// "volmar_raylit/realtime/" + file.
std::string realtime_shader_path(std::string_view file);

// Render world (extract schedule): rebuilds the instance list from the
// main world's traced entities; `built` stays false (no acceleration
// structures in the front end).
void extract_raytracing_scene(
    fw::Extract<fw::Query<std::tuple<fw::Entity, const RaytracingMesh3d&,
                                     const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&>>>
        traced,
    fw::ResMut<RaytracingSceneBindings> bindings);

class RaytracingScenePlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_raylit::scene::RaytracingScenePlugin"; }
};

class RealtimeLightingPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "volmar_raylit::realtime::RealtimeLightingPlugin"; }
};

// The scene plugin, then the lighting plugin.
struct RaylitPlugins : fw::PluginGroup {
  fw::PluginGroupBuilder build() override;
};

}  // namespace kelvo::render::raylit
