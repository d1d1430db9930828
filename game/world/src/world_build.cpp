/*
 * Builds the city world from two catalog texts: lamps, lit windows, surface and facade images, the
 * ground catalog with its residency ledger, one fixed collider and the vehicle list. A text that
 * cannot be read or a rejected entry stops the program with a message. The steps share one parsed
 * catalog and two of them move data out of it, so their order matters. Each resource is filled
 * completely before it is handed to the commands.
 */
#include "kelvo/game/world/world_build.hpp"

#include "kelvo/physics/bridge/bridge.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/engine/residency/world_residency.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/materials/scene_asset_factories.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"
#include "kelvo/game/scene_look/street_lights.hpp"
#include "kelvo/game/scenery/window_lights.hpp"
#include "kelvo/game/vehicle/fallback_spec.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"
#include "kelvo/game/world/city_surfaces.hpp"

namespace kelvo::game::world {

namespace {

namespace res = engine::residency;

// Does not return, so callers can use a result's value right after the check.
[[noreturn]] void stop(std::string_view message, const std::string& debug) {
  fw::fatal(std::string(message) + ": " + debug);
}

WorldCellId key_of(const std::array<std::int32_t, 2>& cell) { return WorldCellId{cell[0], cell[1]}; }

std::string float_text(float v) {
  std::string out;
  fw::write_display(out, v);
  return out;
}

// Positive and finite: a zero or negative value ends in a division by zero
// or a NaN in the drive model.
void check_positive(const vehicle::VehicleSpec& spec, std::string_view field, float value) {
  // A NaN or an infinity fails the first test and is reported like a zero.
  if (std::isfinite(value) && value > 0.0f) return;
  fw::fatal("Invalid Kelvo game catalog: vehicle \"" + spec.id + "\": " + std::string(field) + " " +
            float_text(value) + " must be positive and finite");
}

}  // namespace

GameCatalog read_game_catalog_or_stop(std::string_view text) {
  auto catalog = read_game_catalog(text);
  if (!catalog) stop("Invalid Kelvo game catalog", catalog.error().to_string());
  return std::move(catalog).value();
}

// Takes the cells out of the catalog and leaves its other fields, which later steps of
// build_world_from still read. Ledger, bounds and ground catalog are filled in one pass, so all
// three use the same key for a cell.
CityGround build_city_ground(GameCatalog& catalog, std::string_view district_index_text, rivers::RiverMap rivers) {
  CityGround ground;
  // Step 10.
  auto ledger = res::WorldResidency::create(res::ResidencyBudget{TERRAIN_GEOMETRY_BUDGET, TERRAIN_TEXTURE_BUDGET});
  if (!ledger) stop("Invalid Kelvo terrain budget", res::to_string(ledger.error()));
  // Step 11.
  const double s = catalog.size;
  std::vector<res::CellBounds> bounds;
  bounds.reserve(catalog.cells.size());
  std::uint64_t id = 0;
  for (RawCell& cell : catalog.cells) {
    // Asset ids follow catalog order and start at 1.
    ++id;
    if (!(cell.base.bytes <= MAX_FILE_BYTES)) fw::fatal("assertion failed: tile.base.bytes <= MAX_FILE_BYTES");
    // A cell is charged the larger of its two sizes, all of it as geometry: 200000 file bytes with
    // 260000 upload bytes cost 260000.
    const res::ResidencyBytes cost{std::max(cell.base.bytes, cell.base.upload_bytes), 0};
    if (auto r = ledger->register_asset(res::AssetId{id}, cost); !r)
      stop("Invalid Kelvo cell asset", res::to_string(r.error()));
    // The key is taken before the cell is moved into the ground catalog at the end of the pass.
    // The asset is registered first because the cell's entry refers to it by id.
    const WorldCellId key = key_of(cell.cell);
    if (auto r = ledger->register_cell(key, {res::AssetId{id}}); !r) stop("Invalid Kelvo cell", res::to_string(r.error()));
    // With a size of 48, key (-1, 2) covers x from -48 to 0 and z from 96 to 144. Adding 1 after
    // the conversion to double keeps the largest key from overflowing.
    bounds.push_back(res::CellBounds{
        res::GroundRect{{key.x * s, key.z * s}, {(static_cast<double>(key.x) + 1.0) * s, (static_cast<double>(key.z) + 1.0) * s}},
        key});
    ground.ground_catalog.insert_or_assign(key, std::move(cell));
  }
  catalog.cells.clear();
  // Step 12.
  ground.rivers = std::move(rivers);
  // Step 13: a stable sort keeps list order among equal keys, and the map
  // keeps the last of them.
  auto index = read_district_index(district_index_text);
  if (!index) stop("Invalid Kelvo district index", index.error().to_string());
  std::stable_sort(index->cells.begin(), index->cells.end(),
                   [](const DistrictAsset& a, const DistrictAsset& b) { return key_of(a.cell) < key_of(b.cell); });
  // Reading d.cell beside std::move(d) works because std::move is just a cast; the record itself
  // is moved inside insert_or_assign.
  for (DistrictAsset& d : index->cells) ground.district_catalog.insert_or_assign(key_of(d.cell), std::move(d));
  ground.district_cell_size = index->size;
  // Step 14.
  auto cell_index = res::CellSpatialIndex::build(std::move(bounds));
  if (!cell_index) stop("Invalid Kelvo cell bounds", res::to_string(cell_index.error()));
  ground.cell_index = std::move(cell_index).value();
  ground.ground_cell_size = s;
  // The ledger is handed over once all cells are registered, since the loop above still writes to
  // it.
  ground.residency = std::move(ledger).value();
  return ground;
}

// All vehicles are checked before the list is moved out, so one bad value in any of them stops the
// program. Afterwards catalog.vehicles must not be relied on.
std::vector<vehicle::VehicleSpec> build_vehicle_list(GameCatalog& catalog) {
  for (const vehicle::VehicleSpec& spec : catalog.vehicles) {
    check_positive(spec, "wheelbase", spec.wheelbase);
    check_positive(spec, "radius", spec.radius);
    check_positive(spec, "mass", spec.tuning.mass);
    check_positive(spec, "zeroToHundred", spec.tuning.zero_to_hundred);
  }
  return vehicle::choice_list(std::move(catalog.vehicles),
                              vehicle::CatalogCarParts{catalog.car_body, catalog.tire, catalog.wheels});
}

// Lists walls, then trunks, then two fixed parts, which the extra 2 in the reserve accounts for. A
// wall record holds x, z, half length, yaw and height; a trunk record holds x, y, z, radius and
// height.
std::vector<StaticColliderPart> static_collider_parts(const std::vector<WallRecord>& walls,
                                                      const std::vector<TrunkRecord>& trunks) {
  std::vector<StaticColliderPart> parts;
  parts.reserve(walls.size() + trunks.size() + 2);
  for (const WallRecord& w : walls) {
    const float x = w[0], z = w[1], half_length = w[2], yaw = w[3], height = w[4];
    // Raising the centre by half the height stands the wall on height 0: a height of 3 gives a
    // half extent and a centre of 1.5. The quaternion turns about the y axis by yaw, hence the
    // half angles; a quarter turn gives about 0.707 for both y and w.
    parts.push_back(StaticColliderPart{.shape = StaticColliderPart::Shape::Box,
                                       .half_extents = {half_length, height / 2.0f, 0.12f},
                                       .centre = {x, height / 2.0f, z},
                                       .rotation = fw::Quat{0.0f, std::sin(yaw / 2.0f), 0.0f, std::cos(yaw / 2.0f)}});
  }
  // Unlike walls, trunks carry their own base height: a base of 1 and a height of 5 give a half
  // height of 2.5 and a centre at 3.5.
  for (const TrunkRecord& t : trunks)
    parts.push_back(StaticColliderPart{.shape = StaticColliderPart::Shape::Cylinder,
                                       .half_height = t[4] / 2.0f,
                                       .radius = t[3],
                                       .centre = {t[0], t[1] + t[4] / 2.0f, t[2]}});
  // This cylinder reaches from -0.02 to 0.88 in height, so its base lies slightly below 0.
  parts.push_back(StaticColliderPart{.shape = StaticColliderPart::Shape::Cylinder,
                                     .half_height = 0.45f,
                                     .radius = 11.46f,
                                     .centre = {0.7f, 0.43f, -18.4f}});
  // A slab of 384 by 480 with its top at -0.216 + 0.22 = 0.004, just above height 0.
  parts.push_back(StaticColliderPart{
      .shape = StaticColliderPart::Shape::Box, .half_extents = {192.0f, 0.22f, 240.0f}, .centre = {0.0f, -0.216f, 0.0f}});
  return parts;
}

// Builds one compound with a child per part, in the same order. Any shape other than Box becomes a
// cylinder, so a new kind of part needs its own case here.
geometry::SharedShape static_collider_compound(const std::vector<StaticColliderPart>& parts) {
  std::vector<geometry::CompoundPart> out;
  out.reserve(parts.size());
  for (const StaticColliderPart& p : parts) {
    const geometry::Isometry pose{{p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w},
                                  {p.centre.x, p.centre.y, p.centre.z}};
    geometry::SharedShape shape = p.shape == StaticColliderPart::Shape::Box
                                      ? geometry::make_cuboid({p.half_extents.x, p.half_extents.y, p.half_extents.z})
                                      : geometry::make_cylinder(p.half_height, p.radius);
    out.push_back({pose, std::move(shape)});
  }
  return geometry::SharedShape(geometry::Shape(geometry::Compound(std::move(out))));
}

// Fields not set here keep the defaults of the material. An absent city view image is passed on as
// absent.
windows::InteriorMaterial city_surface_material(const std::optional<ImageHandle>& city_views) {
  windows::InteriorMaterial m;
  m.base.perceptual_roughness = 0.29f;
  m.base.reflectance = 0.48f;
  m.base.alpha_mode = lit_renderer::AlphaMode::opaque();
  m.base.emissive = fw::LinearRgba{0.0f, 0.0f, 0.0f, 1.0f};
  m.extension.city_views = city_views;
  m.extension.district_atlas = 0;
  m.extension.reflection_tint = {1.0f, 1.0f, 1.0f, 1.0f};
  return m;
}

// A null river_material leaves the river handle at its default, and null windows.materials leaves
// out the facade and city surface materials; the rest of the world is built either way.
void build_world_from(const WorldTexts& texts, fw::Commands& commands, fw::Assets<fw::Image>& images,
                      const fw::AssetServer& server, const rivers::RiverMaterialHandle* river_material,
                      bool ray_tracing, const WindowMaterialInputs& windows) {
  // 1.
  GameCatalog catalog = read_game_catalog_or_stop(texts.game_catalog);
  // 2.
  std::vector<street_lights::ExtraLamp> leds;
  leds.reserve(catalog.civic_leds.size());
  for (const CivicLed& led : catalog.civic_leds)
    leds.push_back(street_lights::ExtraLamp{{led.position[0], led.position[1], led.position[2]},
                                            {led.direction[0], led.direction[1], led.direction[2]},
                                            led.kind});
  street_lights::parse_layout(commands, leds);
  // 3. The window code reads the fourth and fifth numbers as warmth and size.
  std::vector<windows::WindowSite> sites;
  sites.reserve(catalog.window_lights.size());
  for (const WindowLightRecord& w : catalog.window_lights) sites.push_back({{w[0], w[1], w[2]}, w[3], w[4]});
  windows::spawn_window_lights(commands, std::move(sites));
  // 4.
  CitySurfaces surfaces;
  for (std::uint64_t kind : SURFACE_IMAGE_KINDS) {
    auto [colour, normals] = render_assets::baked_surface_images(static_cast<std::uint32_t>(kind));
    surfaces.surface_images.emplace(kind, std::pair{images.add(std::move(colour)), images.add(std::move(normals))});
  }
  // 5.
  auto [facade_colour, facade_normals, facade_emission] = render_assets::baked_facade_images();
  // The handles are kept because both facade variants share these three images.
  const ImageHandle colour = images.add(std::move(facade_colour));
  const ImageHandle normals = images.add(std::move(facade_normals));
  const ImageHandle emission = images.add(std::move(facade_emission));
  // 6. Without the window-interior store (no material plugin for it) the
  // glass parts go without.
  if (windows.materials) {
    const windows::InteriorImages facade{colour, normals, emission, windows.city_views};
    // The order of insertion is the lookup index: variant 0 is used for kind 23 and variant 1 for
    // kind 20 in window_material_of.
    for (std::uint8_t k = 0; k < 2; ++k)
      surfaces.facade_materials.push_back(windows::interior_material_for_kind(k, facade, *windows.materials));
  }
  // 7.
  std::optional<fw::Image> leaves = render_assets::baked_image(render_assets::BAKED_LEAF_ATLAS_ROW, true, true);
  if (!leaves) fw::fatal("baked Kelvo leaf atlas");
  surfaces.leaf_atlas = images.add(std::move(*leaves));
  // 8.
  if (windows.materials) surfaces.surface_material = windows.materials->add(city_surface_material(windows.city_views));
  // 9.
  if (river_material) surfaces.river_material = river_material->handle;
  surfaces.ray_tracing = ray_tracing;
  commands.insert_resource(std::move(surfaces));
  // 10 to 14.
  CityGround ground = build_city_ground(catalog, texts.district_index, rivers::RiverMap::from_embedded());
  // 15, 16.
  ground.ground_mesh = server.load<CityMesh>(fw::AssetPath(catalog.ground));
  commands.insert_resource(std::move(ground));
  // 17.
  const std::vector<StaticColliderPart> parts = static_collider_parts(catalog.walls, catalog.trunks);
  // The whole static city is one fixed body with one compound shape. The stored count includes the
  // two fixed parts: 10 walls and 20 trunks give 32.
  commands.spawn(fw::Transform::IDENTITY, physics::bridge::BodyType{physics::bridge::BodyKind::Fixed},
                 physics::bridge::ColliderShape{static_collider_compound(parts)}, StaticCityCollider{parts.size()});
  // 18.
  commands.insert_resource(vehicle::VehicleChoices::create(build_vehicle_list(catalog)));
}

void build_world(fw::Commands commands, fw::ResMut<fw::Assets<fw::Image>> images, fw::Res<fw::AssetServer> server,
                 fw::Option<fw::ResMut<fw::Assets<windows::InteriorMaterial>>> interiors,
                 fw::Option<fw::Res<rivers::RiverMaterialHandle>> river_material,
                 fw::Option<fw::Res<materials::CityViews>> city_views, fw::Option<fw::Res<NativeRaylit>> ray_tracing) {
  // Resources that are absent leave their fields at the defaults, which build_world_from treats as
  // not available.
  WindowMaterialInputs windows;
  if (interiors) windows.materials = &(*interiors).write();
  if (city_views) windows.city_views = (*city_views)->image;
  build_world_from(WorldTexts{builtin::world_catalog_json(), builtin::district_catalog_json()}, commands,
                   images.write(), *server, river_material ? &**river_material : nullptr, ray_tracing.has_value(),
                   windows);
}

}  // namespace kelvo::game::world
