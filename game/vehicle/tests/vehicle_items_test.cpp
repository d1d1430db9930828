/*
 * Checks the vehicle geometry helpers by handing them small callbacks instead of a physics world.
 * The callbacks return a known offset, spot or surface name, and some record the points they are
 * asked about, so both the result and the order of the questions can be compared. The last test
 * uses a real asset server, but it compares handles only and never runs the app.
 */
#include "kelvo/game/vehicle/vehicle_items.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kelvo::game::vehicle {
namespace {

using fw::Vec3;

void expect_near(Vec3 a, Vec3 b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST(DeformVertex, offsets_and_normals) {
  // A uniform push keeps the normal (up to sign and rounding).
  auto push = [](Vec3) { return Vec3{0, -0.1f, 0}; };
  const auto flat = deform_vertex({1, 2, 3}, {0, 1, 0}, push);
  expect_near(flat.position, {1, 1.9f, 3});
  EXPECT_NEAR(std::fabs(flat.normal.y), 1.0f, 1e-4f);
  // A dent sloping along x tilts the normal toward +x or -x.
  auto slope = [](Vec3 p) { return Vec3{0, -0.5f * p.x, 0}; };
  const auto tilted = deform_vertex({0, 0, 0}, {0, 1, 0}, slope);
  // Height falls by 0.5 per unit of x, so the normal is (0.5, 1, 0) divided by its length
  // sqrt(1.25), which makes x about 0.447. Only the size is compared, as the sign may differ.
  EXPECT_NEAR(std::fabs(tilted.normal.x), 0.5f / std::sqrt(1.25f), 1e-3f);
  // Offsets that collapse the neighbours give no normal: the rest one stays.
  auto collapse = [](Vec3 p) { return Vec3{-p.x, -p.y, -p.z}; };
  // Each point moves to the origin, so its neighbours no longer span a surface.
  const auto kept = deform_vertex({0, 0, 0}, {0, 0, -1}, collapse);
  EXPECT_EQ(kept.normal, (Vec3{0, 0, -1}));
}

TEST(ExitSpot, sideways_first_then_lengthwise) {
  const fw::Quat turned = fw::Quat::from_rotation_y(std::numbers::pi_v<float> / 2);
  std::vector<Vec3> asked;
  const std::vector<float> distances = {1.5f, 3.0f};
  auto none = find_exit_spot<int>({10, 0, 0}, turned, distances, [&](Vec3 p) -> std::optional<int> {
    asked.push_back(p);
    return std::nullopt;
  });
  EXPECT_FALSE(none);
  // Two distances by four directions; the four at 1.5 are asked before the first at 3.0.
  ASSERT_EQ(asked.size(), 8u);
  expect_near(asked[0], {10, 0, -1.5f});  // the car's +x turned a quarter about y
  expect_near(asked[2], {11.5f, 0, 0});
  expect_near(asked[4], {10, 0, -3});
  int calls = 0;
  auto third = find_exit_spot<int>({0, 0, 0}, fw::Quat::IDENTITY, distances, [&](Vec3 p) -> std::optional<int> {
    ++calls;
    if (p.z > 0) return 7;
    return std::nullopt;
  });
  EXPECT_EQ(third, 7);
  // Without rotation the two sideways points keep z at 0; the third, at +z, is accepted and ends
  // the search.
  EXPECT_EQ(calls, 3);
}

TEST(WheelSurfaces, four_wheels_at_their_heights) {
  // Five wheels but four heights: the fifth gets no name.
  const std::vector<Vec3> wheels = {{1, 0, 2}, {-1, 0, 2}, {1, 0, -2}, {-1, 0, -2}, {0, 0, 0}};
  std::vector<Vec3> asked;
  const auto names = wheel_surfaces({5, 9, 5}, fw::Quat::IDENTITY, wheels, {0.1f, 0.2f, 0.3f, 0.4f}, [&](Vec3 p) {
    asked.push_back(p);
    return p.x > 5 ? std::string("road") : std::string("grass");
  });
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "road");
  EXPECT_EQ(names[1], "grass");
  // The height replaces y instead of adding to it: the fourth wheel gives x = 5 - 1, z = 5 - 2 and
  // y = 0.4, not 9.4.
  expect_near(asked[3], {4, 0.4f, 3});
}

}  // namespace
}  // namespace kelvo::game::vehicle

#include "fw/app/app.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/scene/mesh.hpp"

namespace kelvo::game::vehicle {
namespace {

TEST(WheelMeshes, WheelThenOptionalUpright) {
  fw::App app;
  app.add_plugins(fw::AssetPlugin{});
  fw::init_asset<fw::Mesh>(app);
  const std::vector<WheelPlacement> wheels = {{.asset = "wheels/a.ksp", .upright = "wheels/hub.ksp"},
                                              {.asset = "wheels/a.ksp", .upright = {}}};
  const auto& server = app.world().resource<fw::AssetServer>();
  const auto loaded = load_wheel_meshes<fw::Mesh>(server, wheels);
  ASSERT_EQ(loaded.size(), 2u);
  ASSERT_TRUE(loaded[0].second);
  EXPECT_FALSE(loaded[1].second);
  EXPECT_EQ(loaded[0].first.id(), loaded[1].first.id());  // one asset per path
  EXPECT_NE(loaded[0].first.id(), loaded[0].second->id());
  ASSERT_NE(loaded[0].first.path(), nullptr);
}

}  // namespace
}  // namespace kelvo::game::vehicle
