#pragma once
// Vehicle reflections: the baked city views and the street surfaces that
// reflect them.
//
//   app.add_plugins(vehicle_reflections::VehicleReflectionPlugin{});
//
// VehicleReflectionPlugin registers "vehicle_surface.wesl" and
// "ray_surface.wesl" under fixed handles, adds the material plugin of
// Reflections, builds the city views once at start-up and, every frame
// after the update, gives newly added street parts a Reflections material
// shared by every street of the same standard material, rewriting those
// shared materials only when the packed street state changes.
//
// Threads: main world. Cost: an idle frame computes one site key and
// compares ten bytes. Failure: a refused shader or image insertion stops
// the program; a street whose standard material is not loaded yet is
// skipped and never visited again.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/game/materials/city_views.hpp"
#include "kelvo/game/materials/material_bindings.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/world/part_entities.hpp"

namespace kelvo::game::vehicle_reflections {

using materials::CityViews;
using materials::ReflectionsMaterial;
using world::StreetSurface;

// ---------------------------------------------------------------- city views

// The embedded texel block (its size is materials::CITY_VIEW_BYTES).
std::span<const std::uint8_t> city_views_texels();
// The block as an image: 64 × 64, 90 layers, 7 mips, linear RGBA8, viewed
// as a cube array, linear clamped sampling, render world only.
fw::Image city_views_image(std::span<const std::uint8_t> texels);

// Start-up: adds the image and queues the CityViews resource.
void setup_city_views(fw::Commands commands, fw::ResMut<fw::Assets<fw::Image>> images);

// ---------------------------------------------------------------- street parameters

// 0.57 after rain, 1 in rain, else 0.
float street_wetness(Weather weather);

// Whether the baked reflections are on for the streets, and the
// screen-space mode (1 when the camera draws screen-space reflections).
struct StreetMode {
  bool enable = false;
  std::uint8_t screen_space = 0;
  friend bool operator==(const StreetMode&, const StreetMode&) = default;
};
StreetMode street_mode(const graphics::SceneGraphics& scene, float wetness);

// The four vectors of a street's Reflections material and the render
// method its base copy takes (none: the source material's).
struct StreetParameters {
  fw::Vec4 blend{}, response{}, optics{}, probe_layers{};
  std::optional<lit_renderer::OpaqueRendererMethod> method;
};
StreetParameters street_parameters(std::uint64_t key, float wetness, bool enable, bool ray_traced);

// The packed state the shared materials were last written with.
struct StreetReflectionState {
  std::uint8_t screen_space = 0;
  std::array<std::uint8_t, 6> key{};
  std::uint8_t wetness_percent = 0;
  std::uint8_t detail_level = 0;
  bool ray_traced = false;
  friend bool operator==(const StreetReflectionState&, const StreetReflectionState&) = default;
};
StreetReflectionState street_state(const StreetMode& mode, std::uint64_t key, float wetness, std::uint8_t detail_level,
                                   bool ray_traced);

// What the street system keeps between frames: the last state (none
// before the first frame) and one Reflections material per standard
// material, never removed; plus counts for the run summary.
struct StreetReflections {
  std::optional<StreetReflectionState> applied;
  std::map<fw::AssetId<lit_renderer::StandardMaterial>, fw::Handle<ReflectionsMaterial>> cache;
  std::uint64_t materials_written = 0;
  std::uint64_t streets_converted = 0;
};

// What one frame reads.
struct StreetInputs {
  Weather weather = Weather::Daylight;
  graphics::SceneGraphics scene{};
  std::uint8_t detail_level = 0;
  fw::Vec3 focus{};
};

// One frame without the world: rewrites the cached materials when the
// state changed and returns the material each new street entity gets
// (streets whose standard material is missing get none).
std::vector<std::pair<fw::Entity, fw::Handle<ReflectionsMaterial>>> update_street_reflections(
    const StreetInputs& in, StreetReflections& state, const fw::Assets<lit_renderer::StandardMaterial>& standard,
    fw::Assets<ReflectionsMaterial>& reflections, const std::optional<fw::Handle<fw::Image>>& city_views,
    std::span<const std::pair<fw::Entity, world::StandardMaterialHandle>> added);

// Resource for the run summary.
struct StreetReflectionCounts {
  std::uint64_t materials_written = 0;
  std::uint64_t streets_converted = 0;
};

// The post-update system.
void apply_street_reflections(fw::Commands commands, fw::Res<Weather> weather,
                              fw::Res<graphics::SceneGraphics> scene, fw::Res<ViewFocus> focus,
                              fw::Option<fw::Res<CityViews>> city_views,
                              fw::Res<fw::Assets<lit_renderer::StandardMaterial>> standard,
                              fw::ResMut<fw::Assets<ReflectionsMaterial>> reflections,
                              fw::Query<std::tuple<fw::Entity, const StreetSurface&>, fw::Added<StreetSurface>> added,
                              fw::Option<fw::ResMut<StreetReflectionCounts>> counts,
                              fw::Local<StreetReflections> state);

// ---------------------------------------------------------------- plugin

class VehicleReflectionPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  std::string name() const override { return "kelvo_game::vehicle_reflections::VehicleReflectionPlugin"; }
};

}  // namespace kelvo::game::vehicle_reflections
