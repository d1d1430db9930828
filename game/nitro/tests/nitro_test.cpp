// The flame mesh, the jet entities and the per-jet pose of the animation.

#include "kelvo/game/nitro/nitro.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/vertex_attribute_values.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game::nitro {
namespace {

using fw::Vec3;

// The counts are literals, worked out as 2 x 24 x 12 vertices and 2 x 23 x 12 x 2 triangles, so a
// changed constant in the header shows up here.
TEST(FlameMesh, has_two_tubes_of_576_vertices_and_1104_triangles_that_taper_and_fade_at_the_tip) {
  const fw::Mesh mesh = flame_mesh();
  ASSERT_EQ(mesh.count_vertices(), 576u);
  ASSERT_NE(mesh.indices(), nullptr);
  EXPECT_EQ(mesh.indices()->len(), 1104u * 3u);
  // An index past the last vertex would make the strip at a ring or layer border point outside the
  // mesh.
  for (std::size_t i = 0; i < mesh.indices()->len(); ++i) EXPECT_LT((*mesh.indices())[i], 576u);
  const auto& pos = *mesh.attribute(fw::mesh_attributes::POSITION)->as<Vec3>();
  const auto& col = *mesh.attribute(fw::mesh_attributes::COLOR)->as<fw::Vec4>();
  // Ring 0 of the outer layer sits at the outlet with radius 0.76; the last
  // ring of each layer is a point on the axis at -L, fully transparent.
  EXPECT_FLOAT_EQ(pos[0].z, 0.0f);
  // At v = 0 the ripple has no weight and the sine term here is 0, so the expected radius is
  // exactly 0.76.
  EXPECT_NEAR(std::hypot(pos[0].x, pos[0].y), 0.76f * (0.12f * std::sin(0.0f) + 1.0f), 1e-6f);
  // 288 is 24 x 12, the first vertex of the core layer.
  for (const std::size_t first : {std::size_t{0}, std::size_t{288}}) {
    const float length = first == 0 ? 1.0f : 0.66f;
    for (std::size_t i = 0; i < 12; ++i) {
      // Skips 23 rings to reach the last one. Only y and z are checked there, because the sideways
      // sway shifts the tip's x to 0.3 sin(10), about -0.163.
      const std::size_t tip = first + 23 * 12 + i;
      EXPECT_FLOAT_EQ(pos[tip].z, -length);
      EXPECT_NEAR(pos[tip].y, 0.0f, 1e-6f);
      EXPECT_EQ(col[tip].w, 0.0f);
    }
  }
  // The core is hotter than 1 in blue at the outlet (HDR colours).
  EXPECT_GT(col[288].z, 1.0f);
  // The fade is 1 at the outlet, so the core's full alpha remains.
  EXPECT_NEAR(col[288].w, 0.42f, 1e-6f);
}

TEST(FlameMaterial, is_unlit_additive_white) {
  const auto m = flame_material();
  EXPECT_TRUE(m.unlit);
  EXPECT_EQ(m.alpha_mode.kind, lit_renderer::AlphaMode::Kind::Add);
  EXPECT_FALSE(m.base_color_texture.has_value());
}

// One port has a zero direction and the other points straight down, which covers both branches of
// `jet_rotation`.
TEST(Jets, spawn_a_hidden_dark_light_with_the_flame_as_its_child_and_no_turn_for_a_zero_direction) {
  fw::App app;
  fw::World& w = app.world();
  w.init_resource<fw::Assets<fw::Mesh>>();
  w.init_resource<fw::Assets<lit_renderer::StandardMaterial>>();
  // Must follow the two asset stores, since `from_world` adds to both.
  w.init_resource<ExhaustFx>();
  const fw::Entity car = w.spawn(fw::Transform{}).id();
  const vehicle::ExhaustPort level{{-0.5f, 0.2f, -2.0f}, {0.0f, 0.0f, 0.0f}, 0.023f};
  const vehicle::ExhaustPort down{{0.5f, 0.2f, -2.0f}, {0.0f, -1.0f, 0.0f}, 0.02f};
  {
    fw::Commands c = w.commands();
    spawn_jet(c, car, w.resource<ExhaustFx>(), level);
    spawn_jet(c, car, w.resource<ExhaustFx>(), down);
  }
  // The spawns are only queued until this point; the queries below would find nothing without it.
  w.flush_commands();
  std::size_t jets = 0;
  // The flame query filters on `NotShadowCaster`, so fetching the flame also proves that it was
  // spawned shadowless.
  fw::run_system_once(w, fw::system("jets", [&](fw::Query<std::tuple<fw::Entity, const Jet&, const fw::Transform&,
                                                                     const fw::Visibility&, const fw::PointLight&,
                                                                     const fw::ChildOf&>> q,
                                                 fw::Query<std::tuple<const fw::ChildOf&, const fw::Mesh3d&>,
                                                           fw::With<fw::NotShadowCaster>> flames) {
    for (auto [e, jet, t, vis, light, parent] : q) {
      ++jets;
      EXPECT_EQ(parent.parent, car);
      EXPECT_EQ(vis, fw::Visibility::Hidden);
      EXPECT_EQ(light.intensity, 0.0f);
      EXPECT_FALSE(jet.lit);
      auto flame = flames.get(jet.flame);
      ASSERT_TRUE(flame);
      EXPECT_EQ(std::get<0>(*flame).parent, e);
      // The port identifies the jet, so the test does not depend on query order.
      if (jet.port == level) {
        EXPECT_EQ(t.rotation, fw::Quat::IDENTITY);
      } else {
        const Vec3 axis = t.rotation * Vec3{0, 0, -1};
        EXPECT_NEAR(axis.y, -1.0f, 1e-5f);
      }
    }
  }));
  // The checks inside the loop pass trivially when no jet matches; this count rules that out.
  EXPECT_EQ(jets, 2u);
}

// The first row sits exactly on the threshold and must stay dark, as the comparison is strict. The
// last two rows have full boost and fail on mode alone and on the lock alone.
TEST(Jets, are_active_above_the_boost_threshold_while_driving_with_input_unlocked) {
  struct Case {
    float boost;
    std::uint8_t mode;
    bool locked;
    bool active;
  } cases[] = {
      {0.025f, vehicle::MODE_DRIVING, false, false},
      {0.0251f, vehicle::MODE_DRIVING, false, true},
      {1.0f, vehicle::MODE_ON_FOOT, false, false},
      {1.0f, vehicle::MODE_DRIVING, true, false},
  };
  for (const Case& c : cases) {
    int asked = 0;
    // The callback counts its calls, so the test sees the short-circuit as well as the result.
    EXPECT_EQ(jets_active(c.boost, c.mode, [&] { ++asked; return c.locked; }), c.active) << c.boost;
    // The HUD slot is read only when boost and mode allow.
    EXPECT_EQ(asked, c.boost > 0.025f && c.mode != vehicle::MODE_ON_FOOT ? 1 : 0);
  }
}

// Raises the car visual to y = 10 over flat ground, so a port at y 0.2 has its outlet at 10.2.
// `dents` stays null, which means no offset.
JetFrame frame_at(float elapsed, float boost, Vec3 velocity, float ground) {
  JetFrame f;
  f.elapsed = elapsed;
  f.boost = boost;
  f.velocity = velocity;
  f.visual = fw::Transform::from_translation({0.0f, 10.0f, 0.0f});
  f.ground_height = [ground](Vec3) { return ground; };
  return f;
}

TEST(JetPose, wet_flames_are_11_percent_shorter_and_speed_stops_growing_them_above_34) {
  const vehicle::ExhaustPort port{{0.0f, 0.2f, -2.0f}, {0.0f, 0.0f, -1.0f}, 0.023f};
  const fw::Quat r = jet_rotation(port);
  // Ground at 0 leaves a room of about 507 for this level jet, so the length formula decides and
  // not the ground limit.
  JetFrame dry = frame_at(0.0f, 1.0f, {0, 0, 20}, 0.0f);
  JetFrame wet = dry;
  wet.wet = true;
  const JetPose a = jet_pose(dry, port, r), b = jet_pose(wet, port, r);
  // At t = 0: I = 0.86, L = (0.08 + 0.62) 0.86.
  EXPECT_FLOAT_EQ(a.flame_scale.z, (0.004f * 20.0f + 0.1f + 0.52f) * 0.86f);
  EXPECT_FLOAT_EQ(b.flame_scale.z, a.flame_scale.z * 0.89f);
  // Rain acts on length alone; width and light must match exactly.
  EXPECT_EQ(a.flame_scale.x, b.flame_scale.x);
  EXPECT_EQ(a.intensity, b.intensity);
  EXPECT_FLOAT_EQ(a.intensity, 108.0f * 0.86f);
  // The speed term stops at 0.004 x 34 = 0.136, so 34 and 90 give the same length.
  const JetPose fast = jet_pose(frame_at(0.0f, 1.0f, {0, 0, 34}, 0.0f), port, r);
  const JetPose faster = jet_pose(frame_at(0.0f, 1.0f, {0, 0, 90}, 0.0f), port, r);
  EXPECT_EQ(fast.flame_scale.z, faster.flame_scale.z);
}

TEST(JetPose, an_outlet_below_the_ground_clearance_keeps_the_least_flame_and_a_level_jet_divides_by_two_hundredths) {
  const vehicle::ExhaustPort port{{0.0f, 0.2f, -2.0f}, {0.0f, 0.0f, -1.0f}, 0.023f};
  const fw::Quat r = jet_rotation(port);
  // Outlet at y 10.2 with the ground at 10.5: no room, 0.035 is kept.
  EXPECT_FLOAT_EQ(jet_pose(frame_at(0.0f, 1.0f, {}, 10.5f), port, r).flame_scale.z, 0.035f);
  // Ground at 10.199: room = (10.2 - 10.199 - 2W) / 0.02, still above L? W = 0.023 x 1.3 x 0.86.
  const float w = 0.023f * 1.3f * 0.86f;
  // The ground is placed so that 0.005 remains after the clearance of two widths. A level jet
  // divides that by 0.02 and gets 0.25, below the unshortened 0.62 x 0.86 = 0.533, so the room
  // decides.
  const JetPose p = jet_pose(frame_at(0.0f, 1.0f, {}, 10.2f - 2.0f * w - 0.005f), port, r);
  EXPECT_NEAR(p.flame_scale.z, 0.005f / 0.02f, 1e-4f);
  // A dent at the outlet moves the jet with the body.
  std::array<vehicle::Dent, 4> dents{};
  // Centred on the outlet and pushing towards +z. Only the direction of the move is checked below,
  // not its amount.
  dents[0] = {{0.0f, 0.2f, -2.0f}, {0.0f, 0.0f, 0.3f}, {1.0f, 1.0f, 1.0f}, 1.0f};
  JetFrame dented = frame_at(0.0f, 1.0f, {}, 0.0f);
  dented.dents = &dents;
  EXPECT_GT(jet_pose(dented, port, r).translation.z, -2.0f);
}

}  // namespace
}  // namespace kelvo::game::nitro

namespace kelvo::game::nitro {
namespace {

// The animation system on one car with one jet.
struct JetRig {
  fw::App app;
  fw::Entity jet, flame;
  // Builds the inputs `animate_jets` requires, since it returns early without `Drive`, `Weather`,
  // the ground or a car visual. The asset stores come before `ExhaustFx`, and the flush before the
  // lookup of the spawned entities.
  JetRig() {
    // `HUD_VIEW` is global and outlives the rig, so it is reset in case an earlier test left the
    // walk input locked.
    HUD_VIEW.set({});
    fw::World& w = app.world();
    w.init_resource<fw::Assets<fw::Mesh>>();
    w.init_resource<fw::Assets<lit_renderer::StandardMaterial>>();
    w.init_resource<ExhaustFx>();
    app.insert_resource(fw::Time<>{});
    app.insert_resource(vehicle::Drive{});
    app.insert_resource(Weather::Daylight);
    app.insert_resource(world::CityGround{});
    const fw::Entity car = w.spawn(CarVisual{}, fw::Transform::from_translation({0, 1, 0})).id();
    {
      fw::Commands c = w.commands();
      spawn_jet(c, car, w.resource<ExhaustFx>(), {{0.0f, 0.2f, -2.0f}, {0.0f, 0.0f, -1.0f}, 0.023f});
    }
    w.flush_commands();
    // `spawn_jet` returns nothing, so the ids are read back: the light from the query and the
    // flame from its `Jet`.
    fw::run_system_once(w, fw::system("find", [&](fw::Query<std::tuple<fw::Entity, const Jet&>> q) {
                          for (auto [e, j] : q) {
                            jet = e;
                            flame = j.flame;
                          }
                        }));
    app.add_systems(fw::Update{}, fw::system("kelvo::vehicle::update_dents_and_ground", &animate_jets));
  }
  // Fetches the resource anew on each call, so no reference is held across `app.update()`.
  vehicle::Drive& drive() { return app.world().resource_mut<vehicle::Drive>().write(); }
};

// Runs the system three times on one rig: boosting, boost gone, then boosting with the input
// locked. Each stage starts from the state the previous one left.
TEST(AnimateJets, show_and_light_while_boosting_and_hide_dark_in_the_frame_boosting_stops) {
  JetRig r;
  r.drive().mode = vehicle::MODE_DRIVING;
  r.drive().boost_level = 0.8f;
  r.app.update();
  fw::World& w = r.app.world();
  EXPECT_EQ(*w.get<fw::Visibility>(r.jet), fw::Visibility::Inherited);
  EXPECT_GT(w.get<fw::PointLight>(r.jet)->intensity, 0.0f);
  const fw::Vec3 scale = w.get<fw::Transform>(r.flame)->scale;
  EXPECT_GT(scale.z, 0.0f);
  // Elapsed time is 0 here, so flicker is 0.86 and the width is 0.023 x 1.21 x 0.86, about 0.0239.
  EXPECT_FLOAT_EQ(scale.x, 0.023f * (0.85f + 0.45f * 0.8f) * 0.86f);
  r.drive().boost_level = 0.0f;
  r.app.update();
  EXPECT_EQ(*w.get<fw::Visibility>(r.jet), fw::Visibility::Hidden);
  EXPECT_EQ(w.get<fw::PointLight>(r.jet)->intensity, 0.0f);
  EXPECT_EQ(w.get<fw::Transform>(r.flame)->scale, scale);  // kept, hidden with its parent
  // The walk input lock keeps them dark while boosting.
  r.drive().boost_level = 0.8f;
  // Boost and mode both allow the jets again, so the lock alone must keep them hidden.
  HUD_VIEW.update([](HudView& v) { v.walk_ui[vehicle::WALK_UI_LOCKED] = true; });
  r.app.update();
  EXPECT_EQ(*w.get<fw::Visibility>(r.jet), fw::Visibility::Hidden);
  // Clears the lock for tests that run later in the same process.
  HUD_VIEW.set({});
}

}  // namespace
}  // namespace kelvo::game::nitro
