// The world build over small catalogs: the fatal stops with their exact
// tails, the district order, the vehicle list and its checks, the static
// collider parts, and a whole build over the built-in catalogs.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/scene_look/street_lights.hpp"
#include "kelvo/game/scenery/window_lights.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/game/world/world_build.hpp"

namespace kelvo::game::world {
namespace {

// The two sizes differ by default, so a test can tell which of them was used. Every cell names the
// same asset, which the build accepts; only a repeated cell key is refused.
std::string cell(int x, int z, std::uint64_t bytes = 10, std::uint64_t upload = 20) {
  return "{\"cell\":[" + std::to_string(x) + "," + std::to_string(z) + "],\"asset\":\"c.ksp\",\"bytes\":" +
         std::to_string(bytes) + ",\"uploadBytes\":" + std::to_string(upload) + "}";
}

// The size is text rather than a number so that values such as 1e999 reach the parser as written.
// Text in extra lands right after the last field and must bring its own leading comma.
std::string catalog(const std::string& cells, const std::string& size = "48", const std::string& extra = "") {
  return "{\"size\":" + size + ",\"cells\":[" + cells + "],\"walls\":[],\"ground\":\"ground-v11.ksp\"" + extra + "}";
}

// The entries are out of key order and name (2, 0) twice, so that sorting and the handling of a
// repeated key both show in the result.
constexpr std::string_view DISTRICTS = R"({"size":320,"cells":[
  {"cell":[2,0],"asset":"second","bytes":1,"uploadBytes":2},
  {"cell":[-1,5],"asset":"first","bytes":1,"uploadBytes":2},
  {"cell":[2,0],"asset":"later","bytes":3,"uploadBytes":4}]})";

// Reading and building are two steps, and either can stop the program. Running both here lets one
// EXPECT_FATAL cover the stops of both.
CityGround ground_of(const std::string& text, std::string_view districts = DISTRICTS) {
  GameCatalog c = read_game_catalog_or_stop(text);
  return build_city_ground(c, districts, rivers::RiverMap{});
}

TEST(WorldBuild, fatal_stops_name_the_step_and_the_error) {
  struct Case {
    const char* what;
    std::string catalog;
    std::string_view districts;
    std::string message;
  };
  std::string many;
  // 4,097 cells fill 64 rows of 64 and put one more at (0, 64). No key repeats, so the stop comes
  // from the number of cells and not from a duplicate.
  for (int i = 0; i < 4097; ++i) {
    if (i) many += ',';
    many += cell(i % 64, i / 64);
  }
  // Each row spoils one thing and leaves the rest valid, since the first stop hides any later one.
  // The repeated key has another cell between its two uses, so comparing neighbours would not find
  // it. No cells and too many cells share the error name CatalogBound but stop at different steps,
  // which the text before the colon tells apart. Column 12 in the last row is the closing brace of
  // the index text.
  const Case cases[] = {
      {"bytes one past the cap", catalog(cell(0, 0, 20971521, 20971521)), DISTRICTS,
       "assertion failed: tile.base.bytes <= MAX_FILE_BYTES"},
      {"both sizes zero", catalog(cell(0, 0, 0, 0)), DISTRICTS, "Invalid Kelvo cell asset: InvalidAsset"},
      {"a repeated key", catalog(cell(1, -2) + "," + cell(0, 0) + "," + cell(1, -2)), DISTRICTS,
       "Invalid Kelvo cell: DuplicateCell(WorldCellId { x: 1, z: -2 })"},
      {"4,097 cells", catalog(many), DISTRICTS, "Invalid Kelvo cell: CatalogBound"},
      {"no cells", catalog(""), DISTRICTS, "Invalid Kelvo cell bounds: CatalogBound"},
      {"size beyond 1e12", catalog(cell(0, 0), "1e300"), DISTRICTS, "Invalid Kelvo cell bounds: InvalidRegion"},
      {"negative size", catalog(cell(0, 0), "-48"), DISTRICTS, "Invalid Kelvo cell bounds: InvalidRegion"},
      {"broken district index", catalog(cell(0, 0)), "{\"size\":320}",
       "Invalid Kelvo district index: missing field `cells` at line 1 column 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FATAL(ground_of(c.catalog, c.districts), c.message);
  }
  // A catalog without its cells field already stops in the reader, before there is anything to
  // build from.
  EXPECT_FATAL(read_game_catalog_or_stop("{\"size\":48}"), "Invalid Kelvo game catalog: missing field `cells` at line 1 column 11");
  // A size of exactly the cap passes.
  const CityGround exact = ground_of(catalog(cell(0, 0, 20971520, 0)));
  // The cost is the larger of the two sizes: with an upload size of 0, the file size of 20971520
  // counts.
  EXPECT_EQ(exact.residency->asset_cost({1})->geometry, 20971520u);
}

TEST(WorldBuild, a_non_finite_size_stops_at_the_bounds) {
  // JSON has no infinity; a size that overflows to it reads as a number.
  EXPECT_FATAL(ground_of(catalog(cell(0, 0), "1e999")), "Invalid Kelvo cell bounds: InvalidRegion");
}

TEST(WorldBuild, ground_holds_cells_districts_and_the_ledger) {
  // In one cell the upload size is the larger and in the other the file size, so the costs below
  // are 70 and 90. Asset numbers start at 1 and follow the order of the text: (1, -2) is number 1
  // although (-3, 4) has the smaller x.
  const CityGround g = ground_of(catalog(cell(1, -2, 50, 70) + "," + cell(-3, 4, 90, 10)));
  EXPECT_EQ(g.ground_cell_size, 48.0);
  EXPECT_EQ(g.ground_catalog.size(), 2u);
  EXPECT_EQ(g.residency->asset_count(), 2u);
  EXPECT_EQ(g.residency->asset_cost({1})->geometry, 70u);
  EXPECT_EQ(g.residency->asset_cost({2})->geometry, 90u);
  EXPECT_EQ(g.residency->budget().geometry, TERRAIN_GEOMETRY_BUDGET);
  EXPECT_TRUE(g.cell_index.has_value());
  EXPECT_EQ(g.district_cell_size, 320.0f);
  // Three entries leave two districts, because the last entry for (2, 0) replaces the one before
  // it. The map is ordered by key, so (-1, 5) comes first although the text lists it second.
  ASSERT_EQ(g.district_catalog.size(), 2u);
  EXPECT_EQ(g.district_catalog.begin()->second.asset, "first");
  EXPECT_EQ(g.district_catalog.at({2, 0}).asset, "later");
  EXPECT_EQ(g.district_plan_inputs.travelling, 0xFFFFFFFFu);
  EXPECT_TRUE(g.ground_cells.empty());
  EXPECT_FALSE(g.ground_failed);
}

TEST(WorldBuild, vehicle_list_checks_and_fallback) {
  // This catalog lists no vehicles, so the list is made of one vehicle put together from the
  // catalog's own car body, tire and wheels. The list is therefore not empty even then.
  GameCatalog none = read_game_catalog_or_stop(
      catalog(cell(0, 0), "48", R"(,"carBody":"fallback-body.ksp","tire":"t.ksp","wheels":[{"asset":"w.ksp","at":[0.8,0.3,1.2],"front":true}])"));
  const auto fallback = build_vehicle_list(none);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].body, "fallback-body.ksp");
  EXPECT_EQ(fallback[0].tire, "t.ksp");
  ASSERT_EQ(fallback[0].wheels.size(), 1u);

  GameCatalog builtin_catalog = read_game_catalog_or_stop(builtin::world_catalog_json());
  const std::size_t count = builtin_catalog.vehicles.size();
  // The damage below goes to vehicles.back(), which needs at least one vehicle; an empty built-in
  // catalog ends the test here.
  ASSERT_GT(count, 0u);
  EXPECT_EQ(build_vehicle_list(builtin_catalog).size(), count);

  struct Case {
    const char* field;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*damage)(vehicle::VehicleSpec&);
    std::string tail;
  };
  // Zero, a negative value and NaN are all refused. NaN needs care in the check itself: both x <=
  // 0 and x > 0 are false for it, so a test for x <= 0 alone would let it through.
  const Case cases[] = {
      {"wheelbase", [](vehicle::VehicleSpec& s) { s.wheelbase = 0.0f; }, "wheelbase 0 must be positive and finite"},
      {"radius", [](vehicle::VehicleSpec& s) { s.radius = -0.3f; }, "radius -0.3 must be positive and finite"},
      {"mass", [](vehicle::VehicleSpec& s) { s.tuning.mass = 0.0f; }, "mass 0 must be positive and finite"},
      {"zeroToHundred", [](vehicle::VehicleSpec& s) { s.tuning.zero_to_hundred = NAN; },
       "zeroToHundred NaN must be positive and finite"},
  };
  for (const Case& c : cases) {
    // The catalog is read anew for each case; otherwise the damage of an earlier case would stay
    // in and stop the build first.
    GameCatalog damaged = read_game_catalog_or_stop(builtin::world_catalog_json());
    // Damaging the last vehicle shows that the check reaches the end of the list, and the message
    // must carry that vehicle's id.
    c.damage(damaged.vehicles.back());
    SCOPED_TRACE(c.field);
    EXPECT_FATAL(build_vehicle_list(damaged),
                 "Invalid Kelvo game catalog: vehicle \"" + damaged.vehicles.back().id + "\": " + c.tail);
  }
}

TEST(WorldBuild, static_collider_parts_in_order) {
  const float yaw = 1.0f;
  // The wall gives x, z, half length, yaw and height, the trunk x, y, z, radius and height. The
  // two parts after them are fixed and come with every catalog, so one wall and one trunk make
  // four parts.
  const auto parts = static_collider_parts({{10, 20, 3, yaw, 4}}, {{1, 2, 3, 0.25f, 6}});
  ASSERT_EQ(parts.size(), 4u);
  using Shape = StaticColliderPart::Shape;
  EXPECT_EQ(parts[0].shape, Shape::Box);
  // The height of 4 becomes a half extent of 2, and the centre is raised by the same 2 so that the
  // wall stands on the ground plane.
  EXPECT_EQ(parts[0].half_extents, (fw::Vec3{3, 2, 0.12f}));
  EXPECT_EQ(parts[0].centre, (fw::Vec3{10, 2, 20}));
  // A quaternion holds half the angle: a yaw of 1 about the y axis gives sin 0.5 and cos 0.5.
  EXPECT_EQ(parts[0].rotation, (fw::Quat{0, std::sin(0.5f), 0, std::cos(0.5f)}));
  // The trunk's y is its foot: 2 plus the half height 3 puts the centre at 5 and the top at 8.
  EXPECT_EQ(parts[1], (StaticColliderPart{.shape = Shape::Cylinder, .half_height = 3, .radius = 0.25f, .centre = {1, 5, 3}}));
  EXPECT_EQ(parts[2], (StaticColliderPart{.shape = Shape::Cylinder, .half_height = 0.45f, .radius = 11.46f,
                                          .centre = {0.7f, 0.43f, -18.4f}}));
  EXPECT_EQ(parts[3], (StaticColliderPart{.shape = Shape::Box, .half_extents = {192, 0.22f, 240}, .centre = {0, -0.216f, 0}}));
  // The compound: a ray down onto the slab meets its top 0.004 above the
  // ground plane; onto the trunk, the trunk's top.
  const geometry::SharedShape shape = static_collider_compound(parts);
  // The point (50, 50) is clear of the other three parts, so the ray can meet only the slab. Its
  // top is at -0.216 + 0.22 = 0.004, which the ray reaches after 9.996.
  const auto slab = shape->cast_local_ray({{50, 10, 50}, {0, -1, 0}}, 100, true);
  ASSERT_TRUE(slab.has_value());
  EXPECT_NEAR(10.f - slab->time_of_impact, 0.004f, 1e-6f);
  // The ray runs 0.1 beside the trunk's axis, inside its radius of 0.25, and meets the top at 8
  // after a fall of 12. The sub-shape number it reports is the trunk's place in the parts list.
  const auto trunk = shape->cast_local_ray({{1.1f, 20, 3}, {0, -1, 0}}, 100, true);
  ASSERT_TRUE(trunk.has_value());
  EXPECT_NEAR(20.f - trunk->time_of_impact, 8.f, 1e-5f);
  EXPECT_EQ(trunk->sub_shape, 1u);
  // A trunk of negative radius is a catalog the program cannot run with.
  EXPECT_FATAL((void)static_collider_compound(static_collider_parts({}, {{0, 0, 0, -0.5f, 2}})),
               "radius must be finite and non-negative, got -0.5");
}

// An application with the stores and the city-mesh loader the build uses.
void add_build_stores(fw::App& app) {
  fw::AssetPlugin plugin;
  plugin.server_settings.inline_tasks = true;
  app.add_plugins(std::move(plugin));
  fw::init_asset<fw::Image>(app);
  fw::init_asset<fw::Mesh>(app);
  fw::init_asset<CityMesh>(app);
  fw::register_asset_loader(app, CityMeshLoader{});
}

TEST(WorldBuild, the_whole_build_over_the_built_in_catalogs) {
  fw::App app;
  add_build_stores(app);
  // This app has neither a store for InteriorMaterial nor a CityViews resource, and the build
  // still has to finish. The last test adds both.
  fw::run_system_once(app.world(), fw::system("build", &build_world));
  const fw::World& w = app.world();
  const auto& ground = w.resource<CityGround>();
  GameCatalog c = read_game_catalog_or_stop(builtin::world_catalog_json());
  EXPECT_EQ(ground.ground_catalog.size(), c.cells.size());
  EXPECT_EQ(ground.residency->cell_count(), c.cells.size());
  EXPECT_TRUE(ground.ground_mesh.has_value());
  EXPECT_FALSE(ground.district_catalog.empty());
  const auto& surfaces = w.resource<CitySurfaces>();
  EXPECT_EQ(surfaces.surface_images.size(), 12u);
  EXPECT_FALSE(surfaces.ray_tracing);
  EXPECT_TRUE(surfaces.part_materials.empty());
  // The sum is 28: two images for each of the twelve surfaces, three for the facades and one more.
  EXPECT_EQ(w.resource<fw::Assets<fw::Image>>().len(), 12u * 2 + 3 + 1);
  EXPECT_EQ(w.resource<windows::WindowSites>().sites.size(), c.window_lights.size());
  EXPECT_GT(w.resource<street_lights::StreetLampIndex>().lamp_count, 0u);
  // A catalog without vehicles still gives the one fallback vehicle, hence the lower limit of 1.
  EXPECT_EQ(w.resource<vehicle::VehicleChoices>().specs.size(), std::max<std::size_t>(c.vehicles.size(), 1));
  // Step 17: one fixed compound at the identity transform.
  fw::World& mw = app.world();
  const std::vector<fw::Entity> colliders = physics::bridge::entities_with<StaticCityCollider>(mw);
  ASSERT_EQ(colliders.size(), 1u);
  const fw::Entity e = colliders[0];
  EXPECT_EQ(mw.get<StaticCityCollider>(e)->parts, c.walls.size() + c.trunks.size() + 2);
  EXPECT_EQ(mw.get<physics::bridge::BodyType>(e)->kind, physics::bridge::BodyKind::Fixed);
  EXPECT_EQ(*mw.get<fw::Transform>(e), fw::Transform::IDENTITY);
  const auto* compound = mw.get<physics::bridge::ColliderShape>(e)->shape->as<geometry::Compound>();
  ASSERT_NE(compound, nullptr);
  ASSERT_EQ(compound->parts().size(), c.walls.size() + c.trunks.size() + 2);
  // Trunks follow the walls, so this is the first trunk. With no trunks it would be the fixed
  // cylinder, so the check holds for such a catalog too.
  EXPECT_NE(compound->parts()[c.walls.size()].shape->as<geometry::Cylinder>(), nullptr);
  EXPECT_NE(compound->parts().back().shape->as<geometry::Cuboid>(), nullptr);
}

TEST(WorldBuild, makes_the_two_facade_materials_and_the_surface_material_with_the_city_views) {
  fw::App app;
  add_build_stores(app);
  fw::init_asset<windows::InteriorMaterial>(app);
  // The image is empty because only its handle matters: the materials below must carry this same
  // handle.
  const fw::Handle<fw::Image> views = app.world().resource_mut<fw::Assets<fw::Image>>().write().add(fw::Image{});
  app.world().insert_resource(materials::CityViews{views});
  fw::run_system_once(app.world(), fw::system("build", &build_world));
  const fw::World& w = app.world();
  const auto& surfaces = w.resource<CitySurfaces>();
  const auto& store = w.resource<fw::Assets<windows::InteriorMaterial>>();
  // Two facade materials and one surface material share the store.
  EXPECT_EQ(store.len(), 3u);
  ASSERT_EQ(surfaces.facade_materials.size(), 2u);
  // The order is fixed: index 0 is the opaque facade and index 1 the masked one. The references
  // point into the store, so nothing may be added to it while they are in use.
  const windows::InteriorMaterial& opaque = *store.get(surfaces.facade_materials[0]);
  const windows::InteriorMaterial& masked = *store.get(surfaces.facade_materials[1]);
  EXPECT_EQ(opaque.base.alpha_mode, lit_renderer::AlphaMode::opaque());
  EXPECT_EQ(masked.base.alpha_mode, lit_renderer::AlphaMode::mask(0.47f));
  EXPECT_EQ(opaque.extension.city_views, views);
  EXPECT_EQ(opaque.extension.district_atlas, 1u);
  // The facade images are the three added after the twelve surface pairs.
  ASSERT_TRUE(opaque.base.base_color_texture && opaque.base.normal_map_texture && opaque.base.emissive_texture);
  EXPECT_NE(w.resource<fw::Assets<fw::Image>>().get(*opaque.base.emissive_texture), nullptr);
  ASSERT_TRUE(surfaces.surface_material.has_value());
  const windows::InteriorMaterial& surface = *store.get(*surfaces.surface_material);
  EXPECT_FLOAT_EQ(surface.base.perceptual_roughness, 0.29f);
  EXPECT_FLOAT_EQ(surface.base.reflectance, 0.48f);
  EXPECT_EQ(surface.base.alpha_mode, lit_renderer::AlphaMode::opaque());
  EXPECT_EQ(surface.base.emissive, (fw::LinearRgba{0.0f, 0.0f, 0.0f, 1.0f}));
  // The surface material carries no textures of its own, and its district_atlas is 0 where the
  // opaque facade has 1.
  EXPECT_FALSE(surface.base.base_color_texture || surface.base.normal_map_texture || surface.base.emissive_texture);
  EXPECT_EQ(surface.extension.district_atlas, 0u);
  EXPECT_EQ(surface.extension.reflection_tint, fw::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(surface.extension.city_views, views);
}

}  // namespace
}  // namespace kelvo::game::world
