// The overview map: its materials and file request, its placement once the
// file has loaded, and the camera blend at the HUD's map-camera values.

#include <gtest/gtest.h>

#include <cmath>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/game/map_overview/overview_map.hpp"

namespace kelvo::game::map_overview {
namespace {

using lit_renderer::AlphaMode;
using lit_renderer::MeshMaterial3d;
using lit_renderer::StandardMaterial;

// Differs from the blended positions the tests expect, so an unequal translation shows that the
// camera was moved.
constexpr fw::Vec3 STREET_CAMERA{10.0f, 200.0f, 30.0f};

TEST(MapBlend, factors_layers_target_and_far_plane) {
  struct Case {
    float blend;
    float visibility;
    fw::RenderLayers layers;
  };
  // Three states: the default layers alone, the default layers plus the map's, and the map's layer
  // alone.
  const fw::RenderLayers street{}, both = fw::RenderLayers{}.with(5), map = fw::RenderLayers::layer(5);
  // The values sit on the edges of the visibility range: 0.52 is its start, 0.7 its middle and
  // 0.88 its end, where (0.88 - 0.52) / 0.36 reaches 1.
  for (const Case& c : {Case{0.0f, 0.0f, street}, Case{0.52f, 0.0f, street}, Case{0.7f, 0.5f, both},
                        Case{0.88f, 1.0f, map}, Case{1.0f, 1.0f, map}}) {
    const MapBlendFactors f = map_blend_factors(c.blend);
    EXPECT_FLOAT_EQ(f.visibility, c.visibility) << c.blend;
    EXPECT_EQ(map_camera_layers(f.visibility), c.layers) << c.blend;
  }
  // At 0.52 the map is still hidden but the camera already moves.
  EXPECT_GT(map_blend_factors(0.52f).position, 0.0f);
  EXPECT_GT(map_blend_factors(0.52f).approach, 0.0f);
  // Position starts at exactly 0.48 and approach is complete at exactly 0.6, hence the exact
  // comparisons.
  EXPECT_EQ(map_blend_factors(0.48f).position, 0.0f);
  EXPECT_EQ(map_blend_factors(0.6f).approach, 1.0f);

  // H = 180 over a focus at y = 0: from 185 to 214, geometrically.
  const MapCameraValues values{.x = 120.0f, .z = -40.0f, .blend = 1.0f, .height = 180.0f};
  // Position 0 gives the street height over the focus, position 1 the map height 180 plus the
  // overview's own 34.
  EXPECT_FLOAT_EQ(map_camera_target({5.0f, 0.0f, 7.0f}, values, 0.0f).translation.y, 185.0f);
  const fw::Transform top = map_camera_target({5.0f, 0.0f, 7.0f}, values, 1.0f);
  EXPECT_FLOAT_EQ(top.translation.y, 214.0f);
  EXPECT_FLOAT_EQ(top.translation.x, 120.0f);
  EXPECT_FLOAT_EQ(top.translation.z, -40.0f);
  // The geometric middle is about 198.97; a linear blend would give 199.5 and fail.
  EXPECT_FLOAT_EQ(map_camera_target({5.0f, 0.0f, 7.0f}, values, 0.5f).translation.y, std::sqrt(185.0f * 214.0f));
  // A focus far below the ground still starts at height 1.
  EXPECT_FLOAT_EQ(map_camera_target({0.0f, -500.0f, 0.0f}, values, 0.0f).translation.y, 1.0f);
  // Straight down, -z at the top of the screen.
  const fw::Vec3 forward = top.rotation * fw::Vec3{0.0f, 0.0f, -1.0f};
  // The camera looks along its local -z with local +y up, so turning these two axes shows its view
  // direction and the top of the screen.
  const fw::Vec3 up = top.rotation * fw::Vec3{0.0f, 1.0f, 0.0f};
  EXPECT_NEAR(forward.y, -1.0f, 1e-6f);
  EXPECT_NEAR(up.z, -1.0f, 1e-6f);

  EXPECT_FLOAT_EQ(map_far_plane(500.0f, 214.0f, true), 556.4f);
  EXPECT_FLOAT_EQ(map_far_plane(700.0f, 214.0f, true), 700.0f);
  EXPECT_FLOAT_EQ(map_far_plane(500.0f, 214.0f, false), 500.0f);
  // A NaN height must not reach the projection; the view range stands in.
  EXPECT_FLOAT_EQ(map_far_plane(500.0f, NAN, true), 500.0f);
}

TEST(MapBlend, slerp_takes_the_shorter_arc_and_mixes_near_equal_rotations) {
  const fw::Quat a = fw::Quat::IDENTITY, b = fw::Quat::from_rotation_y(1.0f);
  const fw::Quat half = slerp_shorter(a, b, 0.5f);
  EXPECT_NEAR(half.angle_between(fw::Quat::from_rotation_y(0.5f)), 0.0f, 1e-5f);
  // The negated end is the same rotation: still the short way round.
  EXPECT_NEAR(slerp_shorter(a, -b, 0.5f).angle_between(fw::Quat::from_rotation_y(0.5f)), 0.0f, 1e-5f);
  EXPECT_EQ(slerp_shorter(a, b, 1.0f).angle_between(b) < 1e-5f, true);
  // The dot product is cos(0.000005), which rounds to 1 in single precision, so this pair takes
  // the linear branch. Its length is checked because a linear mix has to be normalised again.
  const fw::Quat near = fw::Quat::from_rotation_y(1e-5f);
  const fw::Quat mixed = slerp_shorter(a, near, 0.5f);
  EXPECT_TRUE(mixed.is_finite());
  EXPECT_NEAR(mixed.length(), 1.0f, 1e-6f);
}

// A world holding the resources that spawn_overview and blend_map_camera read, filled by hand
// instead of by setup_overview. The geometry handle is reserved without content, so a test decides
// when the file counts as loaded by calling load_geometry.
class MapWorld : public ::testing::Test {
protected:
  // Also called by hand after app_ has been replaced, so it must build everything from an empty
  // App.
  void SetUp() override {
    fw::AssetPlugin plugin;
    plugin.server_settings.inline_tasks = true;
    app_.add_plugins(std::move(plugin));
    fw::init_asset<StandardMaterial>(app_);
    fw::init_asset<fw::Mesh>(app_);
    fw::init_asset<OverviewGeometry>(app_);
    world().insert_resource(ViewFocus{.focus = {5.0f, 0.0f, 7.0f}});
    world().insert_resource(graphics::SceneGraphics{});
    auto& materials = world().resource_mut<fw::Assets<StandardMaterial>>().write();
    OverviewAssets assets{.fade_material = materials.add(StandardMaterial{}),
                          .map_material = materials.add(StandardMaterial{}),
                          .geometry = std::nullopt};
    // The fixture keeps its own handle, because spawn_overview clears the one in OverviewAssets
    // and the tests still need the id afterwards.
    geometry_ = world().resource_mut<fw::Assets<OverviewGeometry>>().write().reserve_handle();
    assets.geometry = geometry_;
    world().insert_resource(std::move(assets));
    // HUD_VIEW lives outside the world and would carry one test's zoom into the next, so it is
    // reset here and in TearDown.
    HUD_VIEW.set(HudView{});
  }
  void TearDown() override { HUD_VIEW.set(HudView{}); }
  fw::World& world() { return app_.world(); }
  // Spawned without render layers, so the tests also cover a camera that lacks the component.
  fw::Entity camera(fw::Projection projection = fw::Projection{.value = fw::PerspectiveProjection{.far = 500.0f}}) {
    return world().spawn(GameCamera{}, fw::Transform::from_translation(STREET_CAMERA), std::move(projection)).id();
  }
  // One triangle over four points, the last unused.
  void load_geometry() {
    OverviewGeometry g;
    g.mesh = fw::Mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::RENDER_WORLD);
    g.mesh.insert_attribute(fw::mesh_attributes::POSITION,
                            fw::VertexAttributeValues::float32x3({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}));
    g.mesh.insert_indices(fw::Indices::u32({0, 1, 2}));
    world().resource_mut<fw::Assets<OverviewGeometry>>().write().insert(geometry_.id(), std::move(g));
  }
  // Sets the HUD values and runs both systems once. Spawning comes first, so a map placed in this
  // frame already gets the material for this blend.
  void frame(float blend, float height = 180.0f) {
    HUD_VIEW.update([&](HudView& v) {
      v.map_x = 120.0f;
      v.map_z = -40.0f;
      v.map_zoom = blend;
      v.map_height = height;
    });
    fw::run_system_once(world(), fw::system("spawn", &spawn_overview));
    fw::run_system_once(world(), fw::system("blend", &blend_map_camera));
  }
  // Collects every match rather than the first, so that a second spawn would be noticed.
  std::vector<fw::Entity> map_entities() {
    auto state = world().query<fw::Entity, fw::With<MapOverview>>();
    fw::Query<fw::Entity, fw::With<MapOverview>> maps(world(), state, {}, world().change_tick());
    std::vector<fw::Entity> found;
    for (fw::Entity e : maps) found.push_back(e);
    return found;
  }
  std::optional<fw::Entity> map_entity() {
    const std::vector<fw::Entity> found = map_entities();
    return found.empty() ? std::nullopt : std::optional(found.front());
  }
  const OverviewAssets& assets() { return world().resource<OverviewAssets>(); }
  // Reads a missing component as the default layers, as set_layers does.
  fw::RenderLayers layers(fw::Entity e) {
    const auto* l = world().get<fw::RenderLayers>(e);
    return l ? *l : fw::RenderLayers{};
  }
  // NaN for a camera without perspective compares unequal to everything, so a far-plane check on
  // it cannot pass by accident.
  float far(fw::Entity e) {
    const auto* p = std::get_if<fw::PerspectiveProjection>(&world().get<fw::Projection>(e)->value);
    return p ? p->far : NAN;
  }
  fw::App app_;
  fw::Handle<OverviewGeometry> geometry_;
};

TEST_F(MapWorld, blend_edge_cases) {
  struct Case {
    float blend;
    fw::RenderLayers layers;
    bool map_material;  // else the fade material
    float fade_alpha;   // NaN: untouched
  };
  const fw::RenderLayers street{}, both = fw::RenderLayers{}.with(5), map = fw::RenderLayers::layer(5);
  // At 0.52 visibility is still 0, which already selects the fade material but leaves its alpha
  // alone, since alpha is written only strictly between 0 and 1.
  for (const Case& c :
       {Case{0.52f, street, false, NAN}, Case{0.7f, both, false, 0.5f}, Case{1.0f, map, true, NAN}}) {
    // Keeps the earlier case's camera and map entity out of this one.
    app_ = fw::App();  // a fresh world per case
    SetUp();
    load_geometry();
    const fw::Entity cam = camera();
    frame(c.blend);
    ASSERT_TRUE(map_entity()) << c.blend;
    EXPECT_EQ(layers(cam), c.layers) << c.blend;
    const auto& material = world().get<MeshMaterial3d<StandardMaterial>>(*map_entity())->handle;
    EXPECT_EQ(material, c.map_material ? assets().map_material : assets().fade_material) << c.blend;
    const StandardMaterial* fade = world().resource<fw::Assets<StandardMaterial>>().get(assets().fade_material);
    if (!std::isnan(c.fade_alpha)) { EXPECT_FLOAT_EQ(fade->base_color.to_srgba().alpha, c.fade_alpha); }
    const fw::Transform& t = *world().get<fw::Transform>(cam);
    EXPECT_NE(t.translation, STREET_CAMERA) << c.blend;  // the camera moves from 0.48 on
    if (c.blend == 1.0f) {
      EXPECT_FLOAT_EQ(t.translation.x, 120.0f);
      EXPECT_FLOAT_EQ(t.translation.y, 214.0f);
      EXPECT_FLOAT_EQ(t.translation.z, -40.0f);
      EXPECT_FLOAT_EQ(far(cam), 556.4f);  // 2.6 x 214 in single precision
    }
  }
}

TEST_F(MapWorld, the_map_entity_is_placed_once_the_file_has_loaded) {
  const fw::Entity cam = camera();
  // Two frames without content: nothing may be spawned, and the handle must survive for the next
  // try.
  frame(1.0f);
  frame(1.0f);
  EXPECT_FALSE(map_entity());
  EXPECT_TRUE(assets().geometry.has_value());
  EXPECT_EQ(world().get_resource<OverviewSize>(), nullptr);
  load_geometry();
  frame(1.0f);
  ASSERT_TRUE(map_entity());
  EXPECT_FALSE(assets().geometry.has_value());
  // The size is kept though the mesh's data may go to the renderer.
  ASSERT_NE(world().get_resource<OverviewSize>(), nullptr);
  // The unused fourth point still counts as a vertex, while three indices make one triangle.
  EXPECT_EQ(world().resource<OverviewSize>(), (OverviewSize{.vertices = 4, .triangles = 1}));
  // The geometry was taken out of its store, and its mesh now lives among the mesh assets.
  EXPECT_FALSE(world().resource<fw::Assets<OverviewGeometry>>().contains(geometry_.id()));
  const fw::Entity e = *map_entity();
  EXPECT_EQ(world().get<fw::Name>(e)->as_str(), "Kelvo city overview");
  EXPECT_EQ(layers(e), fw::RenderLayers::layer(5));
  EXPECT_EQ(world().get<fw::Transform>(e)->translation, (fw::Vec3{0.0f, 34.0f, 0.0f}));
  EXPECT_TRUE(world().resource<fw::Assets<fw::Mesh>>().contains(world().get<fw::Mesh3d>(e)->handle.id()));
  EXPECT_EQ(world().get<MeshMaterial3d<StandardMaterial>>(e)->handle, assets().map_material);
  EXPECT_EQ(layers(cam), fw::RenderLayers::layer(5));
  // Placed once: later frames spawn nothing more.
  frame(0.7f);
  EXPECT_EQ(map_entities().size(), 1u);
  // The same entity goes back to the fade material, since 0.7 shows the map only in part.
  EXPECT_EQ(world().get<MeshMaterial3d<StandardMaterial>>(e)->handle, assets().fade_material);
}

TEST_F(MapWorld, back_to_the_street_resets_the_layers_once_and_leaves_the_camera) {
  load_geometry();
  const fw::Entity cam = camera();
  frame(0.7f);
  const fw::Transform moved = *world().get<fw::Transform>(cam);
  EXPECT_GT(far(cam), 0.0f);
  // 123 is a marker: whether it survives tells if blend_map_camera wrote the projection.
  world().get_mut<fw::Projection>(cam)->write().value = fw::PerspectiveProjection{.far = 123.0f};
  // The camera still carries the map layer from the 0.7 frame, so this run does the reset; its
  // transform is left to whoever else drives the camera.
  frame(0.0f);
  EXPECT_EQ(layers(cam), fw::RenderLayers{});
  EXPECT_EQ(world().get<fw::Transform>(cam)->translation, moved.translation);
  EXPECT_FLOAT_EQ(far(cam), 500.0f);  // the view range
  // Later frames do nothing, not even the far plane.
  world().get_mut<fw::Projection>(cam)->write().value = fw::PerspectiveProjection{.far = 123.0f};
  // With the default layers back and no blend, the system returns before it reaches the far plane.
  frame(0.0f);
  EXPECT_FLOAT_EQ(far(cam), 123.0f);
}

TEST_F(MapWorld, an_orthographic_camera_blends_but_keeps_its_far_plane) {
  load_geometry();
  const fw::Projection ortho{.value = fw::OrthographicProjection{}};
  const fw::Entity cam = camera(ortho);
  frame(1.0f);
  EXPECT_EQ(layers(cam), fw::RenderLayers::layer(5));
  EXPECT_FLOAT_EQ(world().get<fw::Transform>(cam)->translation.y, 214.0f);
  EXPECT_TRUE(std::holds_alternative<fw::OrthographicProjection>(world().get<fw::Projection>(cam)->value));
  // Only a perspective projection is rewritten, so the far plane keeps its initial 1000 although
  // 556.4 was computed.
  EXPECT_EQ(std::get<fw::OrthographicProjection>(world().get<fw::Projection>(cam)->value).far, 1000.0f);
}

TEST(MapSetup, materials_are_unlit_fog_free_and_the_file_is_requested) {
  fw::App app;
  fw::AssetPlugin plugin;
  plugin.server_settings.inline_tasks = true;
  app.add_plugins(std::move(plugin));
  fw::init_asset<StandardMaterial>(app);
  fw::init_asset<OverviewGeometry>(app);
  // No loader is registered here, so the test covers the request and the stored materials, not a
  // finished load.
  fw::run_system_once(app.world(), fw::system("setup", &setup_overview));
  const auto& assets = app.world().resource<OverviewAssets>();
  const auto& store = app.world().resource<fw::Assets<StandardMaterial>>();
  const StandardMaterial* map = store.get(assets.map_material);
  const StandardMaterial* fade = store.get(assets.fade_material);
  // A lookup gives null for an unknown handle, so both are checked before being dereferenced.
  ASSERT_TRUE(map && fade);
  for (const StandardMaterial* m : {map, fade}) {
    EXPECT_TRUE(m->unlit);
    EXPECT_FALSE(m->fog_enabled);
    EXPECT_EQ(m->base_color, fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f));
  }
  EXPECT_EQ(map->alpha_mode, AlphaMode::opaque());
  EXPECT_EQ(fade->alpha_mode, AlphaMode::of(AlphaMode::Kind::Blend));
  ASSERT_TRUE(assets.geometry.has_value());
  // The path is looked up by the handle's id, which shows that the stored handle belongs to the
  // requested file.
  EXPECT_EQ(app.world().resource<fw::AssetServer>().get_path(assets.geometry->untyped_id())->path().generic_string(),
            "city-overview.kom");
}

}  // namespace
}  // namespace kelvo::game::map_overview
