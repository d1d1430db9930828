// The venue exteriors: requests the handler drops, the one-a-frame build
// in id order, the awning slats by kind, removal on deselection, the sign
// tint in light steps and the two lit lamps.

#include <gtest/gtest.h>

#include <map>

#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/world.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/game/state/handlers.hpp"
#include "kelvo/game/vehicle_testing/car_world_fake.hpp"
#include "kelvo/game/venues/venue_exteriors.hpp"

namespace kelvo::game::venues {
namespace {

using Material = lit_renderer::StandardMaterial;

std::vector<std::uint8_t> picture(std::size_t bytes = FRONTAGE_PIXEL_BYTES) { return std::vector<std::uint8_t>(bytes, 200); }

void queue(std::uint32_t id, std::uint8_t kind = 2, float x = 0.0f, float yaw = 0.0f) {
  const float place[] = {x, 0.0f, x, 0.0f};
  queue_venue_frontage(id, place, yaw, kind, picture());
}

struct Street {
  fw::World world;
  vehicle::testing::FakeGround ground;
  fw::Assets<fw::Mesh> meshes;
  fw::Assets<Material> materials;
  fw::Assets<fw::Image> images;
  VenueExteriorAssets assets;
  Frontages frontages;
  std::map<fw::Entity, float> intensity;

  Street() {
    // Start from empty slots: other tests of this executable share them.
    VENUE_FRONTAGE_QUEUE.take();
    select_venue_frontages({});
    assets.cube = meshes.add(fw::Mesh{});
    for (auto& m : assets.materials) m = materials.add(Material{});
  }
  ~Street() {
    VENUE_FRONTAGE_QUEUE.take();
    select_venue_frontages({});
  }

  void frame(float light = 0.0f, fw::Vec3 focus = {}) {
    {
      fw::Commands commands = world.commands();
      ExteriorFrame f{commands, ground, assets, focus, light, frontages, materials, images,
                      [&](fw::Entity e, float v) { intensity[e] = v; }};
      update_exteriors(f);
    }
    world.flush_commands();
  }
  std::size_t parts(std::uint32_t id) { return world.get<fw::Children>(frontages.built.at(id).root)->size(); }
};

void select(std::initializer_list<std::uint32_t> ids) {
  const std::vector<std::uint32_t> list(ids);
  select_venue_frontages(list);
}

TEST(VenueExteriors, malformed_or_unselected_requests_are_dropped) {
  Street s;
  select({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const float four[] = {0, 0, 0, 0}, three[] = {0, 0, 0}, five[] = {0, 0, 0, 0, 0};
  queue_venue_frontage(1, four, 0.0f, 4, picture());                        // kind 4
  queue_venue_frontage(2, three, 0.0f, 1, picture());                       // three numbers
  queue_venue_frontage(3, five, 0.0f, 1, picture());                        // five numbers
  queue_venue_frontage(4, four, 0.0f, 1, picture(FRONTAGE_PIXEL_BYTES - 1));  // 147,455 bytes
  queue_venue_frontage(13, four, 0.0f, 1, picture());                       // not selected
  EXPECT_TRUE(VENUE_FRONTAGE_QUEUE.get().entries.empty());
  for (std::uint32_t id = 1; id <= 13; ++id) queue(id == 13 ? 12 : id);  // the thirteenth is dropped
  EXPECT_EQ(VENUE_FRONTAGE_QUEUE.get().entries.size(), 12u);
}

TEST(VenueExteriors, one_build_a_frame_lowest_id_first_and_the_later_request_wins) {
  Street s;
  select({4, 7});
  queue(7, 2, 10.0f);
  queue(4, 2, 0.0f, 0.1f);
  queue(4, 2, 0.0f, 0.7f);  // replaces the first request for 4
  s.frame();
  ASSERT_EQ(s.frontages.built.size(), 1u);
  ASSERT_TRUE(s.frontages.built.contains(4));
  const fw::Transform* root = s.world.get<fw::Transform>(s.frontages.built.at(4).root);
  EXPECT_EQ(root->rotation, fw::Quat::from_rotation_y(0.7f));
  EXPECT_EQ(s.world.get<fw::Name>(s.frontages.built.at(4).root)->as_str(), "Playable venue exterior");
  EXPECT_EQ(s.frontages.pending.size(), 1u);
  s.frame();
  EXPECT_EQ(s.frontages.built.size(), 2u);
  EXPECT_TRUE(s.frontages.pending.empty());
  // A request for a built id is dropped, the exterior is not rebuilt.
  const fw::Entity first = s.frontages.built.at(4).root;
  queue(4, 1);
  s.frame();
  EXPECT_EQ(s.frontages.built.at(4).root, first);
  EXPECT_TRUE(s.frontages.pending.empty());
}

TEST(VenueExteriors, awning_slats_by_kind_and_waiting_for_the_ground) {
  Street s;
  select({1, 2, 3});
  // 30 boxes and the lamp, plus 9, 5 or no slats.
  const std::pair<std::uint8_t, std::size_t> kinds[] = {{0, 40}, {1, 36}, {2, 31}};
  std::uint32_t id = 1;
  for (auto [kind, parts] : kinds) {
    queue(id, kind, static_cast<float>(id) * 20.0f);
    s.frame();
    ASSERT_TRUE(s.frontages.built.contains(id)) << int(kind);
    EXPECT_EQ(s.parts(id), parts) << int(kind);
    ++id;
  }
  // A probe point on unloaded ground waits in pending.
  select({1, 2, 3, 9});
  s.ground.loaded = {-5, -5, 5, 5};
  queue(9, 2, 100.0f);
  s.frame();
  EXPECT_TRUE(s.frontages.pending.contains(9));
  EXPECT_FALSE(s.frontages.built.contains(9));
}

TEST(VenueExteriors, deselecting_removes_root_image_and_material) {
  Street s;
  select({5});
  queue(5);
  s.frame();
  const BuiltFrontage built = s.frontages.built.at(5);
  EXPECT_EQ(s.images.len(), 1u);
  const fw::Image* image = s.images.get(built.sign_image);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 384u);
  EXPECT_EQ(image->texture_descriptor.mip_level_count, 9u);
  select({});
  s.frame();
  EXPECT_TRUE(s.frontages.built.empty());
  EXPECT_FALSE(s.world.get_entity(built.root).has_value());
  EXPECT_FALSE(s.world.get_entity(built.light).has_value());
  EXPECT_EQ(s.images.get(built.sign_image), nullptr);
  EXPECT_EQ(s.materials.get(built.sign_material), nullptr);
}

TEST(VenueExteriors, sign_tint_steps_and_the_two_nearest_lamps) {
  Street s;
  select({1, 2, 3});
  for (std::uint32_t id = 1; id <= 3; ++id) {
    queue(id, 2, 4.0f * static_cast<float>(id));
    s.frame();
  }
  auto glow = [&](std::uint32_t id) { return s.materials.get(s.frontages.built.at(id).sign_material)->emissive; };
  auto light = [&](std::uint32_t id) { return s.intensity[s.frontages.built.at(id).light]; };
  EXPECT_EQ(glow(1), (fw::LinearRgba{0.025f, 0.025f, 0.025f, 1.0f}));
  EXPECT_TRUE(s.frontages.lit.empty());
  s.frame(0.12f, {0, 0, 0});
  EXPECT_TRUE(s.frontages.lit.empty());
  // Just above 0.12: the two nearest within 18 units (ids 1 and 2, at 4
  // and 8), at 7000 L.
  s.frame(0.5f, {0, 0, 0});
  EXPECT_EQ(s.frontages.lit.size(), 2u);
  EXPECT_FLOAT_EQ(light(1), 3500.0f);
  EXPECT_FLOAT_EQ(light(2), 3500.0f);
  EXPECT_EQ(light(3), 0.0f);
  EXPECT_FLOAT_EQ(glow(2).red, 0.025f + 0.58f * 0.5f);
  EXPECT_FLOAT_EQ(glow(2).alpha, 1.5f);
  // A change within the same 1/32 step leaves the signs as they are.
  s.frame(0.51f, {12, 0, 0});
  EXPECT_FLOAT_EQ(glow(2).red, 0.025f + 0.58f * 0.5f);
  // Nearest to x = 12 are ids 3 and 2; id 1 is switched off.
  EXPECT_EQ(light(1), 0.0f);
  EXPECT_FLOAT_EQ(light(3), 7000.0f * 0.51f);
  // Back to daylight: all off, signs at the base glow.
  s.frame(0.0f, {12, 0, 0});
  EXPECT_EQ(light(2), 0.0f);
  EXPECT_EQ(light(3), 0.0f);
  EXPECT_EQ(glow(3), (fw::LinearRgba{0.025f, 0.025f, 0.025f, 1.0f}));
}

}  // namespace
}  // namespace kelvo::game::venues
