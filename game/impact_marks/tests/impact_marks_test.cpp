// Mark placement, bookkeeping, expiry and budget, window breaks and the
// "impacts" status object.

#include "kelvo/game/impact_marks/impact_marks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "fw/app/app.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/vertex_attribute_values.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "city_assets.hpp"
#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/vehicle/vehicle_parts.hpp"
#include "kelvo/game/world/city_mesh.hpp"

namespace kelvo::game::impact_marks {
namespace {

using fw::Vec3;
using impact_surfaces::SurfaceHit;

SurfaceHit hit_on(fw::Entity e, const fw::Transform& parent, Vec3 point, Vec3 normal, std::uint8_t kind,
                  bool vehicle) {
  SurfaceHit h;
  h.to_local = fw::GlobalTransform::from(parent).value.inverse();
  h.entity = e;
  h.point = point;
  h.normal = normal;
  h.kind = kind;
  h.vehicle = vehicle ? 1 : 0;
  return h;
}

struct Fixture {
  fw::App app;
  fw::World& w = app.world();
  ImpactMarkAssets assets;
  Fixture() {
    w.init_resource<fw::Assets<fw::Mesh>>();
    w.init_resource<ImpactMarks>();
    w.insert_resource(fw::Time<>{});
    for (std::size_t k = 0; k < KIND_COUNT; ++k) {
      assets.decals.emplace_back();
      assets.tints.emplace_back();
    }
  }
  void mark(const SurfaceHit& h, float lifetime, float now) {
    fw::Commands c = w.commands();
    spawn_mark(w.resource_mut<ImpactMarks>().bypass_change_detection(), c, assets, h, lifetime, now);
    w.flush_commands();
  }
  ImpactMarks& marks() { return w.resource_mut<ImpactMarks>().bypass_change_detection(); }
  void at(float seconds) {
    auto& t = w.resource_mut<fw::Time<>>().bypass_change_detection();
    t.advance_by(fw::Duration::from_secs_f64(static_cast<double>(seconds)) - t.elapsed());
  }
  void expire() {
    fw::run_system_once(w, fw::system("expire", &expire_marks));
    w.flush_commands();
  }
  hud::JsonValue status(engine::QualityProfile p) {
    hud::JsonValue out;
    fw::run_system_once(w, fw::system("status", [&](fw::Res<ImpactMarks> m, MarkPositions q) {
      out = write_status(*m, p, q);
    }));
    return out;
  }
};

TEST(ImpactMarks, successive_marks_turn_by_the_golden_angle_and_keep_world_size_under_a_scaled_parent) {
  Fixture f;
  fw::Transform parent = fw::Transform::from_xyz(1, 0, 0);
  parent.scale = {2.0f, 2.0f, 2.0f};
  const fw::Entity wall = f.w.spawn(parent).id();
  const SurfaceHit h = hit_on(wall, parent, {1, 0, 0.5f}, {0, 0, 1}, 0, false);
  f.mark(h, 60.0f, 0.0f);
  f.mark(h, 60.0f, 0.0f);
  ASSERT_EQ(f.marks().marks.size(), 2u);
  const fw::Transform* a = f.w.get<fw::Transform>(f.marks().marks[0].entity);
  const fw::Transform* b = f.w.get<fw::Transform>(f.marks().marks[1].entity);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(a->scale.x, 0.16f / 2.0f, 1e-6f);
  EXPECT_NEAR(a->scale.y, 0.16f / 2.0f, 1e-6f);
  EXPECT_EQ(a->scale.z, 1.0f);
  const Vec3 xa = a->rotation * Vec3{1, 0, 0};
  const Vec3 xb = b->rotation * Vec3{1, 0, 0};
  float turn = std::atan2(xa.cross(xb).z, xa.dot(xb));
  if (turn < 0.0f) turn += 2.0f * std::numbers::pi_v<float>;
  EXPECT_NEAR(turn, GOLDEN_ANGLE, 1e-4f);
  // Lifted off the surface along the normal, in the parent's space.
  EXPECT_GT(a->translation.z, 0.25f);
  EXPECT_EQ(f.w.get<fw::ChildOf>(f.marks().marks[0].entity)->parent, wall);
  EXPECT_TRUE(f.w.contains<Mark>(f.marks().marks[0].entity));
}

TEST(ImpactMarks, water_counts_the_last_hit_only_and_ground_marks_live_at_most_22_seconds) {
  Fixture f;
  const fw::Entity e = f.w.spawn(fw::Transform{}).id();
  f.mark(hit_on(e, {}, {0, 0, 0}, {0, 1, 0}, KIND_WATER, true), 145.0f, 3.0f);
  EXPECT_EQ(f.marks().total, 0u);
  EXPECT_TRUE(f.marks().marks.empty());
  ASSERT_TRUE(f.marks().last_hit.has_value());
  EXPECT_EQ(f.marks().last_hit->surface, KIND_WATER);
  EXPECT_TRUE(f.marks().last_hit->on_vehicle);
  f.mark(hit_on(e, {}, {0, 0, 0}, {0, 1, 0}, KIND_GROUND, false), 145.0f, 3.0f);
  ASSERT_EQ(f.marks().marks.size(), 1u);
  EXPECT_EQ(f.marks().marks[0].expires_at, 25.0f);
  // A parent scaled to zero leaves no decal but the hit counts.
  fw::Transform flat;
  flat.scale = {0.0f, 0.0f, 0.0f};
  f.mark(hit_on(e, flat, {0, 0, 0}, {0, 1, 0}, 0, false), 60.0f, 3.0f);
  EXPECT_EQ(f.marks().total, 2u);
  EXPECT_EQ(f.marks().marks.size(), 1u);
}

TEST(ImpactMarks, expiry_is_at_exactly_expires_at_and_a_lower_profile_trims_the_oldest) {
  Fixture f;
  const fw::Entity e = f.w.spawn(fw::Transform{}).id();
  f.mark(hit_on(e, {}, {0, 0, 0}, {0, 1, 0}, 0, false), 2.0f, 0.0f);
  f.at(1.5f);
  f.expire();
  EXPECT_EQ(f.marks().marks.size(), 1u);
  const fw::Entity first = f.marks().marks[0].entity;
  f.at(2.0f);
  f.expire();
  EXPECT_TRUE(f.marks().marks.empty());
  EXPECT_FALSE(f.w.is_alive(first));

  // Ultra keeps 96; the applied profile falling to Eco keeps the 16 newest.
  for (int i = 0; i < 40; ++i) f.mark(hit_on(e, {}, {0, 0, 0}, {0, 1, 0}, 1, false), 100.0f, 2.0f);
  f.w.insert_resource(engine::DynamicQualityController(engine::QualityProfile::Ultra, engine::QualityProfile::Ultra, 60.0f));
  ASSERT_EQ(f.w.resource<engine::DynamicQualityController>().applied().profile, engine::QualityProfile::Ultra);
  f.expire();
  EXPECT_EQ(f.marks().marks.size(), 40u);
  const fw::Entity oldest_kept = f.marks().marks[24].entity;
  f.w.insert_resource(engine::DynamicQualityController(engine::QualityProfile::Eco, engine::QualityProfile::Eco, 60.0f));
  f.expire();
  ASSERT_EQ(f.marks().marks.size(), 16u);
  EXPECT_EQ(f.marks().marks.front().entity, oldest_kept);
  // An entry whose decal went with its parent is dropped without a despawn.
  f.w.despawn(f.marks().marks.back().entity);
  f.expire();
  EXPECT_EQ(f.marks().marks.size(), 15u);
}

// Two panes side by side that share no corner, plus a third pane sharing a
// corner with the second only to within half a millimetre.
fw::Mesh two_pane_window(bool damaged) {
  std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},            // pane A
                         {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {2.0004f, 1, 0}};    // pane B
  std::vector<std::uint32_t> i = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  if (damaged) {
    i.insert(i.end(), {4, 5, 99});  // an index past the vertex list
    i.insert(i.end(), {0, 1});      // a trailing part triangle
  }
  fw::Mesh m;
  m.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(p)));
  m.insert_indices(fw::Indices::u32(std::move(i)));
  return m;
}

TEST(ImpactMarks, a_window_loses_the_struck_pane_then_hides_with_the_last_and_skips_broken_triangles) {
  for (const bool damaged : {false, true}) {
    Fixture f;
    auto& meshes = f.w.resource_mut<fw::Assets<fw::Mesh>>().bypass_change_detection();
    const fw::Handle<fw::Mesh> original = meshes.add(two_pane_window(damaged));
    const fw::Entity window =
        f.w.spawn(fw::Transform{}, fw::Visibility::Inherited, fw::Mesh3d{original}, vehicle::VehicleWindow{},
                  impact_surfaces::ImpactSurface{nullptr, KIND_GLASS, true})
            .id();
    break_window(f.w, window, {2.5f, 0.6f, 0.1f});
    const fw::Mesh3d* now = f.w.get<fw::Mesh3d>(window);
    ASSERT_NE(now->handle.id(), original.id()) << damaged;
    const fw::Mesh* left = f.w.resource<fw::Assets<fw::Mesh>>().get(now->handle);
    EXPECT_EQ(left->indices()->to_u32(), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3})) << damaged;
    // The shared original is untouched; the hit mesh is rebuilt from pane A.
    EXPECT_EQ(f.w.resource<fw::Assets<fw::Mesh>>().get(original)->indices()->len(), damaged ? 17u : 12u);
    const auto* surface = f.w.get<impact_surfaces::ImpactSurface>(window);
    ASSERT_TRUE(surface && surface->shape);
    EXPECT_EQ(surface->shape->triangles().size(), 2u);
    EXPECT_EQ(f.marks().broken_windows, 1u);
    // The last pane hides the window and it can no longer be hit.
    break_window(f.w, window, {0.5f, 0.5f, 0.0f});
    EXPECT_EQ(*f.w.get<fw::Visibility>(window), fw::Visibility::Hidden);
    EXPECT_FALSE(f.w.contains<impact_surfaces::ImpactSurface>(window));
    EXPECT_EQ(f.marks().broken_windows, 2u);
    // A non-window does nothing and counts nothing.
    const fw::Entity plain = f.w.spawn(fw::Transform{}, fw::Mesh3d{original}).id();
    break_window(f.w, plain, {0, 0, 0});
    EXPECT_EQ(f.marks().broken_windows, 2u);
  }
}

TEST(ImpactMarks, the_glass_of_a_generated_peer_car_mounts_as_a_window_that_a_shot_breaks) {
  // The generated car body, decoded as the game's loader decodes it and
  // mounted the way a peer's car is mounted.
  const std::string name = "sahand-body.ksp";
  const auto file = tools::city_assets::mesh_file(name);
  ASSERT_TRUE(file);
  auto parsed = world::parse_city_mesh(std::as_bytes(std::span(*file)), world::city_mesh_file_role(name));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_TRUE(parsed->asset.responses);
  Fixture f;
  f.w.init_resource<fw::Assets<fw::Image>>();
  f.w.init_resource<fw::Assets<vehicle::VehicleMaterial>>();
  auto& meshes = f.w.resource_mut<fw::Assets<fw::Mesh>>().bypass_change_detection();
  std::vector<fw::Handle<fw::Mesh>> parts;
  for (fw::Mesh& m : parsed->meshes) parts.push_back(meshes.add(std::move(m)));
  vehicle::VehicleMaterials vm;
  const fw::Entity car = f.w.spawn(fw::Transform{}, fw::Visibility::Inherited).id();
  {
    fw::Commands c = f.w.commands();
    vehicle::MountOptions options;
    options.mode = vehicle::MountMode::Peer;
    const vehicle::VehicleMeshSource source{parts, &*parsed->asset.responses, parsed->asset.part_surfaces};
    ASSERT_TRUE(vehicle::mount_vehicle_meshes(
        vm, c, car,
        vehicle::MountAssets{f.w.resource_mut<fw::Assets<fw::Image>>().bypass_change_detection(),
                             f.w.resource_mut<fw::Assets<vehicle::VehicleMaterial>>().bypass_change_detection(),
                             f.w.resource<fw::Assets<fw::Mesh>>()},
        source, options));
  }
  f.w.flush_commands();
  std::optional<fw::Entity> window;
  fw::run_system_once(f.w, fw::system("find", [&](fw::Query<fw::Entity, fw::With<vehicle::VehicleWindow>> q) {
    for (fw::Entity e : q) window = e;
  }));
  ASSERT_TRUE(window) << "no part of the generated body carries the window marker";
  const auto* surface = f.w.get<impact_surfaces::ImpactSurface>(*window);
  ASSERT_TRUE(surface && surface->shape);
  EXPECT_EQ(surface->kind, KIND_GLASS);
  // The break reads the pane's positions on the main-world side.
  const fw::Mesh* mesh = f.w.resource<fw::Assets<fw::Mesh>>().get(f.w.get<fw::Mesh3d>(*window)->handle);
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(mesh->asset_usage.contains(fw::RenderAssetUsages::MAIN_WORLD));
  const auto& positions = *mesh->attribute(fw::mesh_attributes::POSITION)->as<Vec3>();
  const auto tri = mesh->indices()->to_u32();
  const Vec3 on_glass = (positions[tri[0]] + positions[tri[1]] + positions[tri[2]]) / 3.0f;
  f.mark(hit_on(*window, fw::Transform{}, on_glass, {0, 0, 1}, KIND_GLASS, true), 10.0f, 0.0f);
  EXPECT_EQ(f.marks().broken_windows, 1u);
  // The generated pane is one welded box: the shot takes all of it.
  EXPECT_EQ(*f.w.get<fw::Visibility>(*window), fw::Visibility::Hidden);
  EXPECT_FALSE(f.w.contains<impact_surfaces::ImpactSurface>(*window));
}

// A survival shot at a vehicle, as the HUD queues one ("queueCombatEffect"
// [false, 4, 1.3, -20, 12, 1.2, -20, "vehicle", ...]): from the pavement
// through the side window of a peer car.
struct SurvivalShot {
  Vec3 from, to;
};
std::optional<SurvivalShot> survival_vehicle_shot() { return SurvivalShot{{4.0f, 1.3f, -20.0f}, {12.0f, 1.2f, -20.0f}}; }

TEST(ImpactMarks, a_survival_shot_at_a_peer_car_strikes_and_breaks_its_glass) {
  // A peer car ("remote-1", a sahand at (12, 0, -20) turned 0.5), with the
  // body mounted the way peers' cars are, and the shot cast the way combat
  // effects cast it.
  const auto shot = survival_vehicle_shot();
  ASSERT_TRUE(shot);
  const std::string name = "sahand-body.ksp";
  const auto file = tools::city_assets::mesh_file(name);
  ASSERT_TRUE(file);
  auto parsed = world::parse_city_mesh(std::as_bytes(std::span(*file)), world::city_mesh_file_role(name));
  ASSERT_TRUE(parsed.has_value() && parsed->asset.responses);
  Fixture f;
  f.app.add_plugins(fw::TransformPlugin{});
  f.w.init_resource<fw::Assets<fw::Image>>();
  f.w.init_resource<fw::Assets<vehicle::VehicleMaterial>>();
  auto& meshes = f.w.resource_mut<fw::Assets<fw::Mesh>>().bypass_change_detection();
  std::vector<fw::Handle<fw::Mesh>> parts;
  for (fw::Mesh& m : parsed->meshes) parts.push_back(meshes.add(std::move(m)));
  fw::Transform placed = fw::Transform::from_xyz(12, 0, -20);
  placed.rotation = fw::Quat::from_rotation_y(0.5f);
  const fw::Entity root = f.w.spawn(placed, fw::Visibility::Inherited).id();
  const fw::Entity body = f.w.spawn(fw::Transform{}, fw::Visibility::Inherited, fw::ChildOf{root}).id();
  vehicle::VehicleMaterials vm;
  {
    fw::Commands c = f.w.commands();
    vehicle::MountOptions options;
    options.mode = vehicle::MountMode::Peer;
    const vehicle::VehicleMeshSource source{parts, &*parsed->asset.responses, parsed->asset.part_surfaces};
    ASSERT_TRUE(vehicle::mount_vehicle_meshes(
        vm, c, body,
        vehicle::MountAssets{f.w.resource_mut<fw::Assets<fw::Image>>().bypass_change_detection(),
                             f.w.resource_mut<fw::Assets<vehicle::VehicleMaterial>>().bypass_change_detection(),
                             f.w.resource<fw::Assets<fw::Mesh>>()},
        source, options));
  }
  f.w.flush_commands();
  f.app.update();
  const Vec3 span = shot->to - shot->from;
  const float length = span.length();
  SurfaceHit hit;
  fw::run_system_once(f.w, fw::system("cast", [&](impact_surfaces::SurfaceQuery q) {
    // Combat effects reach 1.25 past a vehicle shot's end point.
    hit = impact_surfaces::cast_ray(q, shot->from, span / length, length + 1.25f, true);
  }));
  ASSERT_TRUE(hit.hit()) << "the shot misses the peer car";
  // The shot has to strike the pane itself, above the shell's top: a mark
  // on the painted shell breaks no window.
  EXPECT_EQ(hit.kind, KIND_GLASS);
  EXPECT_TRUE(f.w.contains<vehicle::VehicleWindow>(hit.entity))
      << "the shot strikes a part that is no window, at height " << hit.point.y;
  f.mark(hit, 10.0f, 0.0f);
  EXPECT_EQ(f.marks().broken_windows, 1u);
}

TEST(ImpactMarks, panes_weld_at_the_millimetre) {
  // Corners 0.4 mm apart weld (2.0004 rounds to 2000 mm): both triangles of
  // pane B go; a pane joined through such a corner goes with it.
  const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1.0004f, 1, 0}, {2, 1, 0}, {2, 2, 0}};
  const std::vector<std::uint32_t> i = {0, 1, 2, 3, 4, 5};
  const auto joined = break_pane(p, i, {0.5f, 0.2f, 0.0f});
  ASSERT_TRUE(joined.has_value());
  EXPECT_TRUE(joined->remaining.empty());
  const std::vector<Vec3> q = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1.0006f, 1, 0}, {2, 1, 0}, {2, 2, 0}};
  const auto apart = break_pane(q, i, {0.5f, 0.2f, 0.0f});
  EXPECT_EQ(apart->remaining, (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_FALSE(break_pane(q, std::vector<std::uint32_t>{0, 1}, {0, 0, 0}).has_value());
}

TEST(ImpactMarks, the_status_object_is_written_byte_for_byte) {
  Fixture f;
  EXPECT_EQ(f.status(engine::QualityProfile::Balanced).dump(),
            R"({"active":0,"brokenWindows":0,"budget":32,"lastMaterial":null,"lastOnVehicle":false,"total":0,"vehicleMarks":0,"vehiclePosition":null})");
  const fw::Entity car = f.w.spawn(fw::Transform::from_xyz(4, 0, 0), fw::GlobalTransform::from_xyz(4, 0, 0)).id();
  f.mark(hit_on(car, fw::Transform::from_xyz(4, 0, 0), {4, 1, 0}, {0, 1, 0}, 6, true), 60.0f, 0.0f);
  // The decal's world transform as propagation would leave it.
  const fw::Entity decal = f.marks().marks.back().entity;
  f.w.insert(decal, fw::GlobalTransform::from_xyz(4, 1.009f, 0));
  f.mark(hit_on(car, fw::Transform::from_xyz(4, 0, 0), {4, 0, 0}, {0, 1, 0}, KIND_WATER, false), 60.0f, 0.0f);
  EXPECT_EQ(f.status(engine::QualityProfile::Eco).dump(),
            R"({"active":1,"brokenWindows":0,"budget":16,"lastMaterial":"water","lastOnVehicle":false,"total":1,"vehicleMarks":1,"vehiclePosition":[4.0,)" +
                hud::JsonValue(1.009f).dump() + ",0.0]}");
  // The newest vehicle mark gone: null, though an older one is listed.
  f.mark(hit_on(car, fw::Transform::from_xyz(4, 0, 0), {4, 1, 0}, {0, 1, 0}, 6, true), 60.0f, 0.0f);
  f.w.despawn(f.marks().marks.back().entity);
  EXPECT_EQ(f.status(engine::QualityProfile::Eco).as_object().at("vehiclePosition"), hud::JsonValue(nullptr));
}

}  // namespace
}  // namespace kelvo::game::impact_marks
