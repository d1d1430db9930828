#pragma once
// The world build: the start-up system that turns the built-in game catalog
// and district index into the running city's shared state, CitySurfaces,
// CityGround and VehicleChoices, and hands the fixture lists to the street
// and window lights.
//
// Every failure is fatal: the city cannot run without its catalogs. Each
// message starts "Invalid Kelvo ...", then ": " and the error's debug form.
//
// The pieces are callable on their own (the tests drive them over small
// catalogs); `build_world` runs them over the built-in texts in order.
//
// The two facade materials and the city surface material (window-interior
// materials) are made when the application has their store; they take the
// city views, made at start-up before the build, as their layered image.
// Step 17 spawns the static collider entity: one
// compound of walls, trunk cylinders, the platform cylinder and the ground
// slab on a fixed body at the identity transform (`StaticCityCollider`).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/game/materials/city_views.hpp"
#include "kelvo/game/materials/interior.hpp"
#include "kelvo/game/records/world_catalog.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/game/scenery/river_material.hpp"
#include "kelvo/game/records/vehicle_spec.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/city_surfaces.hpp"

namespace kelvo::game::world {

// The terrain ledger's budget: 128 MiB of geometry; one texture byte (not
// 0, which the ledger refuses; the cells register none).
inline constexpr std::uint64_t TERRAIN_GEOMETRY_BUDGET = 134217728;
inline constexpr std::uint64_t TERRAIN_TEXTURE_BUDGET = 1;

// Step 1: the game catalog from its text, or stop.
GameCatalog read_game_catalog_or_stop(std::string_view text);

// Steps 10 to 14: the terrain ledger with every game cell, the river map
// (from `rivers`), the district map read from `district_index_text`, and
// the cell index. `catalog.cells` is consumed.
CityGround build_city_ground(GameCatalog& catalog, std::string_view district_index_text, rivers::RiverMap rivers);

// Step 18: the catalog's vehicles, each checked, or the fallback model
// when the list is empty. A wheelbase, radius, mass or 0-to-100 time that
// is not positive and finite stops with "Invalid Kelvo game catalog"
// naming the vehicle and the field.
std::vector<vehicle::VehicleSpec> build_vehicle_list(GameCatalog& catalog);

// One part of the static compound collider.
struct StaticColliderPart {
  enum class Shape : std::uint8_t { Box, Cylinder };
  Shape shape = Shape::Box;
  fw::Vec3 half_extents{};  // box
  float half_height = 0.0f;  // cylinder
  float radius = 0.0f;       // cylinder
  fw::Vec3 centre{};
  fw::Quat rotation = fw::Quat::IDENTITY;
  friend bool operator==(const StaticColliderPart&, const StaticColliderPart&) = default;
};

// Step 17's parts in order: the walls, the trunks, the round platform and
// the ground slab.
std::vector<StaticColliderPart> static_collider_parts(const std::vector<WallRecord>& walls,
                                                      const std::vector<TrunkRecord>& trunks);

// The parts as one compound shape, in the same order (a wall's box, a
// trunk's upright cylinder); sizes the catalog gets wrong stop the program
// with the shape's error.
geometry::SharedShape static_collider_compound(const std::vector<StaticColliderPart>& parts);

// Marks the static collider entity; `parts` counts its compound's parts.
struct StaticCityCollider {
  std::size_t parts = 0;
};

// The whole build over given texts (the start-up system passes the
// built-in ones).
struct WorldTexts {
  std::string_view game_catalog;
  std::string_view district_index;
};
// Where steps 6 and 8 put the window-interior materials (none: they are
// not made) and the layered image they take.
struct WindowMaterialInputs {
  fw::Assets<windows::InteriorMaterial>* materials = nullptr;
  std::optional<ImageHandle> city_views;
};
void build_world_from(const WorldTexts& texts, fw::Commands& commands, fw::Assets<fw::Image>& images,
                      const fw::AssetServer& server, const rivers::RiverMaterialHandle* river_material,
                      bool ray_tracing, const WindowMaterialInputs& windows = {});

// Step 8's material: a window-interior material at roughness 0.29 and
// reflectance 0.48, opaque, black, without standard textures, the
// district-atlas path off and its tint (1, 1, 1, 1) kept.
windows::InteriorMaterial city_surface_material(const std::optional<ImageHandle>& city_views);

// The start-up system; after the city views are set up.
void build_world(fw::Commands commands, fw::ResMut<fw::Assets<fw::Image>> images, fw::Res<fw::AssetServer> server,
                 fw::Option<fw::ResMut<fw::Assets<windows::InteriorMaterial>>> interiors,
                 fw::Option<fw::Res<rivers::RiverMaterialHandle>> river_material,
                 fw::Option<fw::Res<materials::CityViews>> city_views, fw::Option<fw::Res<NativeRaylit>> ray_tracing);

}  // namespace kelvo::game::world
