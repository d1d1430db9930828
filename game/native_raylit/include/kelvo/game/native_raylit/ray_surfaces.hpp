#pragma once
// Surfaces the traced rays see besides plain standard-material meshes.
//
//   ray_surfaces::install(app);   // from native_raylit::install
//
// The install patches the package's two real-time lighting shaders so that
// bright traced highlights roll off before temporal reconstruction
// (`kelvo_ray_highlights`), keeps the ray-traced camera's prepasses, logs
// what the traced lighting receives, and, while ray-traced reflections are
// on, swaps building glass for a reflective pane (`RayPane`) and gives
// every visible deferred `Reflections` or `Interior` surface (and every
// `Interior` the city look marks with `ray_traced_reflections`) a traced
// stand-in child (`RayChild`) with a plain standard material.
//
// Threads: main world; the ray-input log in the render world's clean-up
// set. Cost: the surface systems visit changed entities and entities while
// the flag changes; the patch runs once. Failure: a shader file missing or
// without exactly one exposure line is left as shipped with a warning; a
// material or mesh that is not loaded is retried on a later frame.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/asset/asset_event.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "kelvo/game/materials/city_views.hpp"
#include "kelvo/game/materials/interior.hpp"
#include "kelvo/game/materials/material_bindings.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/uploads/stream_budget.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"
#include "kelvo/render/raylit/raylit.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/render_passes/prepass/prepass_textures.hpp"

namespace kelvo::game::ray_surfaces {

inline constexpr std::string_view LOG_TARGET = "kelvo_game::ray_surfaces";

using materials::ReflectionsMaterial;
using windows::InteriorMaterial;

// On a building-glass entity while its pane is swapped in: the entity's own
// mesh (taken off it) and the child that draws it now.
struct RayPane {
  fw::Handle<fw::Mesh> mesh;
  fw::Entity pane = fw::Entity::PLACEHOLDER;
};

// On a Reflections or Interior entity: the child that stands for it in the
// traced scene.
struct RayChild {
  fw::Entity child = fw::Entity::PLACEHOLDER;
};

// ---------------------------------------------------------------- shader patch

// The appended WGSL function (759 bytes, from a newline and a comment on).
std::string_view highlights_function();
inline constexpr std::string_view PATCHED_EXPOSURE_LINE =
    "pixel_color = kelvo_ray_highlights(pixel_color, view.exposure);";

// The C++ model of the function, in the shader's order of operations.
fw::Vec3 kelvo_ray_highlights(fw::Vec3 radiance, float exposure);

enum class PatchOutcome : std::uint8_t { Patched, Missing, NoExposureLine };
// Patches one file of the real-time lighting folder in the registry, with
// the warnings of a missing file or of a file without exactly one exposure
// line (then stored back unchanged).
PatchOutcome patch_lighting_shader(const fw::EmbeddedAssetRegistry& registry, std::string_view file);

// ---------------------------------------------------------------- prepasses and inputs

void ensure_raylit_prepasses(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, fw::Has<render_passes::DepthPrepass>, fw::Has<render_passes::DeferredPrepass>,
                         fw::Has<render_passes::MotionVectorPrepass>>,
              fw::With<render::raylit::RaylitLighting>>
        cameras);

// One view's dimensions: viewport (x, y, w, h), main texture (w, h) and the
// main-pass resolution override (w, h) when there is one.
struct ViewDimensions {
  std::array<std::uint32_t, 4> viewport{};
  std::array<std::uint32_t, 2> main_texture{};
  std::optional<std::array<std::uint32_t, 2>> resolution_override;
  friend bool operator==(const ViewDimensions&, const ViewDimensions&) = default;
};
struct RayInputFlags {
  bool scene = false, gbuffer = false, depth = false, motion = false;
  friend bool operator==(const RayInputFlags&, const RayInputFlags&) = default;
};
// What the log keeps between runs; the flags start unset, so the first run
// always logs them.
struct RayInputLog {
  std::vector<ViewDimensions> dimensions;
  std::optional<RayInputFlags> flags;
  // Logs what changed and keeps it. Returns (dimensions logged, flags logged).
  std::pair<bool, bool> observe(std::vector<ViewDimensions> now, RayInputFlags flags_now);
};
std::string dimensions_text(const std::vector<ViewDimensions>& dims);

void log_ray_inputs(fw::Query<std::tuple<const render::ExtractedView&, fw::Option<const render::ViewTarget&>,
                                         fw::Option<const fw::MainPassResolutionOverride&>,
                                         fw::Option<const render_passes::ViewPrepassTextures&>>>
                        views,
                    fw::Option<fw::Res<render::raylit::RaytracingSceneBindings>> scene, fw::Local<RayInputLog> log);

// ---------------------------------------------------------------- glass panes

// The pane material of a glass material.
ReflectionsMaterial pane_material(const lit_renderer::StandardMaterial& glass,
                                  const std::optional<fw::Handle<fw::Image>>& city_views);

struct PaneCache {
  std::map<fw::AssetId<lit_renderer::StandardMaterial>, fw::Handle<ReflectionsMaterial>> materials;
};

void swap_glass_panes(fw::Commands commands, fw::Res<graphics::SceneGraphics> scene,
                      fw::Option<fw::Res<materials::CityViews>> city_views,
                      fw::Res<fw::Assets<lit_renderer::StandardMaterial>> standard,
                      fw::ResMut<fw::Assets<ReflectionsMaterial>> reflections,
                      fw::MessageReader<fw::AssetEvent<lit_renderer::StandardMaterial>> standard_events,
                      fw::Query<std::tuple<fw::Entity, const world::ArchitecturalGlass&, fw::Option<const fw::Mesh3d&>,
                                           fw::Option<const RayPane&>>>
                          glass,
                      fw::Local<PaneCache> cache);

// ---------------------------------------------------------------- reflection geometry

enum class SurfaceClass : std::uint8_t { Paint, CarGlass, BuildingGlass, WetGround };
// The class of a Reflections surface (an Interior one is building glass).
SurfaceClass reflection_class(const vehicle::Reflections& r);

struct SurfaceCounts {
  std::uint32_t paint = 0, car_glass = 0, building_glass = 0, wet_ground = 0;
  std::uint32_t total() const { return paint + car_glass + building_glass + wet_ground; }
  void count(SurfaceClass c);
};

struct ReflectionGeometry {
  // The substitute standard material of each source material, one map per
  // family (Reflections, Interior); removed sources drop theirs.
  std::map<fw::AssetId<ReflectionsMaterial>, fw::Handle<lit_renderer::StandardMaterial>> reflection_substitutes;
  std::map<fw::AssetId<InteriorMaterial>, fw::Handle<lit_renderer::StandardMaterial>> interior_substitutes;
  bool previous_flag = false;
  SurfaceCounts last;  // the classes counted on the last frame that counted any
};

using ReflectionSurfaces =
    fw::Query<std::tuple<fw::Entity, const fw::Mesh3d&, fw::Option<const lit_renderer::MeshMaterial3d<ReflectionsMaterial>&>,
                         fw::Option<const lit_renderer::MeshMaterial3d<InteriorMaterial>&>,
                         fw::Option<const fw::InheritedVisibility&>, fw::Option<const RayChild&>>,
              fw::Or<fw::With<lit_renderer::MeshMaterial3d<ReflectionsMaterial>>,
                     fw::With<lit_renderer::MeshMaterial3d<InteriorMaterial>>>>;
using ChangedSurfaces =
    fw::Query<fw::Entity, fw::Or<fw::Changed<fw::Mesh3d>, fw::Changed<lit_renderer::MeshMaterial3d<ReflectionsMaterial>>,
                                 fw::Changed<lit_renderer::MeshMaterial3d<InteriorMaterial>>,
                                 fw::Changed<fw::InheritedVisibility>>>;

void register_reflection_geometry(
    fw::Commands commands, fw::Res<graphics::SceneGraphics> scene, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
    fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> standard, fw::Res<fw::Assets<ReflectionsMaterial>> reflections,
    fw::Res<fw::Assets<InteriorMaterial>> interiors, fw::MessageReader<fw::AssetEvent<ReflectionsMaterial>> reflection_events,
    fw::MessageReader<fw::AssetEvent<InteriorMaterial>> interior_events,
    fw::MessageReader<fw::AssetEvent<fw::Mesh>> mesh_events, fw::Option<fw::ResMut<uploads::StreamMeshBudget>> budget,
    ReflectionSurfaces surfaces, ChangedSurfaces changed, fw::Local<ReflectionGeometry> state);

// ---------------------------------------------------------------- install

void install(fw::App& app);

}  // namespace kelvo::game::ray_surfaces
