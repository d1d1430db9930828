// The food vans: the 180-unit reach, the loaded-and-clear test per spot,
// one build per run, and the pieces of each van.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/game/vehicle_testing/car_world_fake.hpp"
#include "kelvo/game/venues/food_vans.hpp"
#include "kit_fixture.hpp"

namespace kelvo::game::venues {
namespace {

// One world with fake ground. The flags live beside it and carry over from frame to frame, which
// is what the build-once test relies on.
struct Vans {
  testing::KitFixture fx;
  fw::World world;
  vehicle::testing::FakeGround ground;
  FoodVanFlags flags;

  // Runs one build at this focus and returns how many vans it made. The flush makes the queued
  // entities visible to the checks that follow.
  std::size_t frame(fw::Vec3 focus) {
    std::size_t n = 0;
    {
      fw::Commands commands = world.commands();
      n = build_food_vans(commands, fx.kit, ground, focus, flags);
    }
    world.flush_commands();
    return n;
  }
};

// The limit is inclusive: van 0 stands at z = -38, and 142 + 38 is exactly 180. From (0, -70) the
// vans are about 40 and 57 units away, so there only the ground decides. In the last case the
// loaded area ends at x = 0, short of van 0 at x = 24.
TEST(FoodVans, reach_and_ground_decide_which_van_is_built) {
  struct Case {
    const char* what;
    fw::Vec3 focus;
    vehicle::testing::FakeRect loaded;
    std::array<bool, 2> built;
  } cases[] = {
      {"exactly 180 units from van 0", {26.0f, 0.0f, 142.0f}, {-300, -300, 300, 300}, {true, false}},
      {"just beyond 180 units", {26.0f, 0.0f, 142.01f}, {-300, -300, 300, 300}, {false, false}},
      {"both in reach the same frame", {0.0f, 0.0f, -70.0f}, {-300, -300, 300, 300}, {true, true}},
      {"van 0's ground not clear: only van 1", {0.0f, 0.0f, -70.0f}, {-100, -300, 0, 300}, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture per case, since flags already set would hide a missing build.
    Vans v;
    v.ground.loaded = c.loaded;
    v.frame(c.focus);
    EXPECT_EQ(v.flags.built, c.built);
  }
}

TEST(FoodVans, a_van_is_built_once_with_its_collider_and_body_material) {
  Vans v;
  v.ground.level = 0.25f;
  EXPECT_EQ(v.frame({0.0f, 0.0f, -70.0f}), 2u);
  EXPECT_EQ(v.frame({0.0f, 0.0f, -70.0f}), 0u);
  // Going far away and coming back must not build again: the flags outlast the distance.
  EXPECT_EQ(v.frame({500.0f, 0.0f, 500.0f}), 0u);
  EXPECT_EQ(v.frame({0.0f, 0.0f, -70.0f}), 0u);
  std::map<std::string, int> named;
  auto state = v.world.query<std::tuple<fw::Entity, const fw::Name&, const fw::Transform&>>();
  for (auto [e, name, t] :
       fw::Query<std::tuple<fw::Entity, const fw::Name&, const fw::Transform&>>(v.world, state, {}, v.world.change_tick())) {
    ++named[name.as_str()];
    if (name.as_str() == "Food van collision") {
      // The collider has no parent, so its translation is a world position: ground level 0.25 plus
      // 1.
      EXPECT_EQ(v.world.get<fw::ChildOf>(e), nullptr);
      EXPECT_EQ(v.world.get<engine::CollisionLayers>(e)->memberships, 1u);
      // 14 is binary 1110, bits 1 to 3, so the collider's own membership bit 0 is not among them.
      EXPECT_EQ(v.world.get<engine::CollisionLayers>(e)->filters, 14u);
      EXPECT_EQ(v.world.get<engine::PhysicsBody>(e)->kind, engine::PhysicsBody::Static);
      EXPECT_EQ(t.translation.y, 1.25f);
    }
    if (name.as_str() != "Kelvo street-food van") continue;
    // The query order is not assumed; x tells the two vans apart, and 24 is exact in a float.
    const bool first = t.translation.x == 24.0f;
    EXPECT_EQ(t.translation, first ? (fw::Vec3{24.0f, 0.25f, -38.0f}) : (fw::Vec3{-33.0f, 0.25f, -116.0f}));
    // 10 boxes, 4 wheels, 2 headlights, 5 jars; the body pieces in the
    // spot's material (7 for van 0, 6 for van 1).
    const fw::Children* children = v.world.get<fw::Children>(e);
    ASSERT_NE(children, nullptr);
    EXPECT_EQ(children->size(), 21u);
    int body = 0;
    for (fw::Entity c : *children) {
      const auto* m = v.world.get<lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>>(c);
      ASSERT_NE(m, nullptr);
      // Adds 1 for each child in this van's body material, so a swapped material shows up as a
      // wrong count.
      body += *v.fx.index_of(*m) == (first ? 7 : 6);
      EXPECT_EQ(*v.world.get<fw::RenderLayers>(c), fw::RenderLayers::layer(0));
    }
    EXPECT_EQ(body, 4);
  }
  // The checks in the loop pass unnoticed if nothing matches a name; these counts rule that out.
  EXPECT_EQ(named["Kelvo street-food van"], 2);
  EXPECT_EQ(named["Food van collision"], 2);
}

}  // namespace
}  // namespace kelvo::game::venues
