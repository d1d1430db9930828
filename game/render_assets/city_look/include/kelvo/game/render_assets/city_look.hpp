#pragma once
// The city look: `update_city_surfaces` keeps the city's surface settings,
// its baked images and every cached part material in step with the quality
// state and the weather, and derives the window-interior look from the
// place of the view focus among the city's captured views.
//
//   app.add_systems(fw::Update{}, fw::system("kelvo::render_assets::update_city_surfaces",
//                                            &render_assets::update_city_surfaces));
//
// Threads: main world only; the only writer of `surface_settings`,
// `terrain_map`, `response_images` and `depth_images` after the world build.
//
// Cost: an idle frame is a few comparisons, one light-level evaluation and
// one site-key evaluation (fifteen square roots); nothing is written and no
// material is marked changed. A change of the settings decodes each baked
// image once (they are kept for the life of `CitySurfaces`, also when the
// level drops again) and rewrites every cached part material of the
// adjusted kinds.
//
// Failure: a baked terrain lighting or surface depth row missing from the
// pack is a broken build and stops the program ("baked Kelvo terrain
// lighting", "baked Kelvo surface depth"; a missing response row stops it
// in `collect_surface_response_images`).
//
// The three window-interior materials of `CitySurfaces` (the surface
// material and the two facade variants) get `window_interior_look` when
// `window_look_due` says so, and are not touched otherwise, so the
// renderer does not prepare them again every frame.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "fw/asset/assets.hpp"
#include "fw/ecs/change_detection.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::render_assets {

// The part kinds that take baked surface detail, in the order their images
// are made.
inline constexpr std::array<std::uint64_t, 10> RELIEF_KINDS{2, 19, 4, 6, 7, 9, 10, 11, 21, 22};
// The part kinds whose cached materials follow the surface settings.
inline constexpr std::array<std::uint64_t, 18> ADJUSTED_KINDS{2,  4,  6,  7,  8,  9,  10, 11, 12,
                                                              13, 14, 15, 16, 19, 21, 22, 24, 25};

// The quality figures the look depends on (see DynamicQualityController).
struct QualityFigures {
  std::uint8_t tier = 0;        // 0 lowest .. 3 highest
  float tier_scale = 1.0f;      // 0.7, 0.85, 1, 1 by tier
  float pressure_scale = 1.0f;  // 0.5 from the second pressure step
  float pressure_limit = 80.0f; // 40 from the first pressure step
};
QualityFigures quality_figures(const engine::DynamicQualityController& controller);

// 0..3: how much baked surface detail the city gets. A small tier scale
// gives none; the second pressure step at most 1, the first at most 2.
std::uint8_t surface_level(const QualityFigures& q);

// The artificial light level scaled to 0..120, rounded (half away from
// zero) and clamped to 0..255; NaN gives 0.
std::uint8_t light_level_of(float artificial_light);

// (lights on at tier 3, relief mode = level, weather code, emission level).
world::SurfaceSettings city_surface_settings(std::uint8_t tier, std::uint8_t level, Weather weather,
                                             std::uint8_t light_level);

// The part kinds that get a surface depth image at a level, in image order.
std::span<const std::uint64_t> depth_kinds(std::uint8_t level);

// How the captured city views are mixed at the place and weather a
// reflection key names (bytes: weather, lower site, higher site, weight in
// 40ths, proximity and sky level in 20ths): the two cubes' weights and the
// captured share, the tint of the captured light, the cube indices and
// the level-of-detail bias. Shared by the windows and the streets.
struct CityViewReflection {
  std::array<float, 4> blend{};   // (1 - b, b, 0, share); share 0 with one site or key 0
  std::array<float, 3> tint{};    // (r, g, b)
  std::array<float, 4> layers{};  // (site 1, site 2, 0, bias)
};
CityViewReflection city_view_reflection(std::uint64_t reflection_key);

// What the window-interior materials are given.
struct WindowInteriorLook {
  std::array<float, 4> look{};               // (L / 120, tier 3, wetness, mist)
  std::array<float, 4> reflection_blend{};   // (1 - b, b, 0, captured share)
  std::array<float, 4> reflection_tint{};    // (r, g, b, 0)
  std::array<float, 4> reflection_layers{};  // (site 1, site 2, 0, level-of-detail bias)
  float perceptual_roughness = 0.29f;
  bool ray_traced_reflections = false;
  friend bool operator==(const WindowInteriorLook&, const WindowInteriorLook&) = default;
};
WindowInteriorLook window_interior_look(std::uint8_t light_level, bool tier3, Weather weather,
                                        std::uint64_t reflection_key, bool ray_traced_reflections,
                                        engine::QualityProfile scene_quality);

// The window look as last applied: bytes 0..5 of the reflection key and
// the ray-traced reflection flag (2 before the first run, a value the flag
// never takes, so the first run always applies).
struct WindowLookState {
  std::array<std::uint8_t, 6> key{};
  std::uint8_t ray_traced = 2;
};
// True when the window materials must be written: the settings, the key's
// bytes or the flag differ from what was applied. Records the new key and
// flag when it returns true.
bool window_look_due(WindowLookState& state, const world::SurfaceSettings& next,
                     const world::SurfaceSettings& stored, std::uint64_t reflection_key, bool ray_traced);

// Writes `look` (its four vectors, the roughness and the ray-traced flag)
// on the surface material and the two facade materials; handles that no
// longer resolve are skipped. Returns how many were written.
std::size_t write_window_materials(const WindowInteriorLook& look, const world::CitySurfaces& surfaces,
                                   fw::Assets<windows::InteriorMaterial>& materials);

// What one run reads.
struct CityLookInputs {
  QualityFigures quality;
  Weather weather = Weather::Daylight;
  std::uint8_t light_level = 0;
  std::uint64_t reflection_key = 0;
  bool ray_traced_reflections = false;
  engine::QualityProfile scene_quality = engine::QualityProfile::Balanced;  // SceneGraphics' tier
};

// Resource, for the run summary: window-interior material writes so far.
struct WindowLookWrites {
  std::uint64_t materials = 0;
};

// A baked pack row as an image (row, sRGB, clamp); the built-in pack's
// `baked_image` in the game, a stand-in in tests.
using BakedRows = std::function<std::optional<fw::Image>(std::uint32_t row, bool srgb, bool clamp)>;

// One run without the world. Returns true when the surface settings
// changed (and the part materials were rewritten). The window materials
// are written into `interiors` when given and due; `window_writes` counts
// them.
bool update_city_look(const CityLookInputs& in, WindowLookState& windows, world::CitySurfaces& surfaces,
                      fw::Assets<fw::Image>& images, fw::Assets<lit_renderer::StandardMaterial>& materials,
                      const BakedRows& baked, fw::Assets<windows::InteriorMaterial>* interiors = nullptr,
                      std::size_t* window_writes = nullptr);

// The system. It waits for the world build (no `CitySurfaces` yet: nothing
// to do).
void update_city_surfaces(fw::Res<engine::DynamicQualityController> controller, fw::Res<Weather> weather,
                          fw::Res<graphics::SceneGraphics> scene, fw::Res<ViewFocus> focus,
                          fw::Option<fw::ResMut<world::CitySurfaces>> surfaces,
                          fw::ResMut<fw::Assets<fw::Image>> images,
                          fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                          fw::Option<fw::ResMut<fw::Assets<windows::InteriorMaterial>>> interiors,
                          fw::Option<fw::ResMut<WindowLookWrites>> writes, fw::Local<WindowLookState> windows);

}  // namespace kelvo::game::render_assets
