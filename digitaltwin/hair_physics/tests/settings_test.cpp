/*
 * Checks when a set of hair settings counts as valid, what numbers the two built-in sets hold, and
 * what state a motion starts in. Validity covers the numeric fields; the flags play no part in
 * is_valid, though same_as does notice a changed force_cpu. A motion made by from_rest holds the
 * rest points moved into the world by the head pose and starts with no speed.
 */
#include "kelvo/digitaltwin/hair_physics/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// NaN compares false with every number, so a range test must ask whether a value lies inside;
// asking whether it lies outside would let NaN pass.
TEST(HairPhysicsSettings, bounds_are_inclusive_and_nan_fails_every_test) {
  struct Case {
    const char* what;
    std::function<void(HairPhysicsSettings&)> edit;
    bool valid;
  };
  // Many cases sit on a bound or just past it: head radius 0.03 to 0.3, body radius 0.05 to 0.5,
  // gravity 0 to 2. The wind is judged by its length, not by component: 18 and 24 give the root of
  // 324 + 576, which is 30 and still allowed.
  const Case cases[] = {
      {"fallback", [](HairPhysicsSettings&) {}, true},
      {"head radius 0.3", [](HairPhysicsSettings& s) { s.head_radius = 0.3f; }, true},
      {"head radius 0.301", [](HairPhysicsSettings& s) { s.head_radius = 0.301f; }, false},
      {"head radius 0.03", [](HairPhysicsSettings& s) { s.head_radius = 0.03f; }, true},
      {"head radius 0.029", [](HairPhysicsSettings& s) { s.head_radius = 0.029f; }, false},
      {"body radius 0.05", [](HairPhysicsSettings& s) { s.body_radius = 0.05f; }, true},
      {"body radius 0.049", [](HairPhysicsSettings& s) { s.body_radius = 0.049f; }, false},
      {"body radius 0.5", [](HairPhysicsSettings& s) { s.body_radius = 0.5f; }, true},
      {"body radius 0.51", [](HairPhysicsSettings& s) { s.body_radius = 0.51f; }, false},
      {"wind of length 30", [](HairPhysicsSettings& s) { s.wind = fw::Vec3(0.0f, 30.0f, 0.0f); }, true},
      {"wind of length 18/24/0 = 30", [](HairPhysicsSettings& s) { s.wind = fw::Vec3(18.0f, 24.0f, 0.0f); }, true},
      {"wind of length 30.01", [](HairPhysicsSettings& s) { s.wind = fw::Vec3(30.01f, 0.0f, 0.0f); }, false},
      {"wind nan", [](HairPhysicsSettings& s) { s.wind = fw::Vec3(NAN_F, 0.0f, 0.0f); }, false},
      {"wind infinite", [](HairPhysicsSettings& s) { s.wind.z = std::numeric_limits<float>::infinity(); }, false},
      {"head offset nan", [](HairPhysicsSettings& s) { s.head_offset.y = NAN_F; }, false},
      {"head offset far but finite", [](HairPhysicsSettings& s) { s.head_offset = fw::Vec3(5.0f, 5.0f, 5.0f); }, true},
      {"gravity 2", [](HairPhysicsSettings& s) { s.gravity_scale = 2.0f; }, true},
      {"gravity 2.01", [](HairPhysicsSettings& s) { s.gravity_scale = 2.01f; }, false},
      {"gravity 0", [](HairPhysicsSettings& s) { s.gravity_scale = 0.0f; }, true},
      {"gravity negative", [](HairPhysicsSettings& s) { s.gravity_scale = -0.01f; }, false},
      {"damping 1", [](HairPhysicsSettings& s) { s.damping = 1.0f; }, true},
      {"damping nan", [](HairPhysicsSettings& s) { s.damping = NAN_F; }, false},
      {"stretch 1.01", [](HairPhysicsSettings& s) { s.stretch_stiffness = 1.01f; }, false},
      {"bend 0", [](HairPhysicsSettings& s) { s.bend_stiffness = 0.0f; }, true},
      {"bend nan", [](HairPhysicsSettings& s) { s.bend_stiffness = NAN_F; }, false},
      {"flags are not tested", [](HairPhysicsSettings& s) { s.enabled = false; s.force_cpu = true; }, true},
  };
  for (const Case& c : cases) {
    // A fresh set for each case, so that one edit does not carry over to the next.
    HairPhysicsSettings s = HairPhysicsSettings::fallback();
    c.edit(s);
    EXPECT_EQ(s.is_valid(), c.valid) << c.what;
  }
}

TEST(HairPhysicsSettings, fallback_and_attached_sets_hold_their_numbers) {
  const HairPhysicsSettings f = HairPhysicsSettings::fallback();
  // The order of numbers() is part of the check. The two sets differ in places 3 to 6 and in place
  // 10, the head radius: 0.11 here, 0.068 for attached hair.
  const std::array<float, 12> fallback{0.0f, 0.0f, 0.0f, 1.0f, 0.09f, 0.95f, 0.35f, 0.0f, 0.09f, 0.0f, 0.11f, 0.22f};
  EXPECT_EQ(f.numbers(), fallback);
  EXPECT_FALSE(f.force_cpu);
  EXPECT_TRUE(f.enabled);
  const HairPhysicsSettings a = HairPhysicsSettings::attached_hair();
  const std::array<float, 12> attached{0.0f, 0.0f, 0.0f, 0.15f, 0.25f, 0.96f, 0.55f, 0.0f, 0.09f, 0.0f, 0.068f, 0.22f};
  EXPECT_EQ(a.numbers(), attached);
  EXPECT_TRUE(a.is_valid());
  EXPECT_FALSE(a.same_as(f));
  HairPhysicsSettings b = f;
  EXPECT_TRUE(b.same_as(f));
  // The twelve numbers are still equal here, so same_as has to look at the flag itself.
  b.force_cpu = true;
  EXPECT_FALSE(b.same_as(f));
}

TEST(HairGuideMotion, from_rest_moves_positions_by_the_head_and_forces_the_cpu) {
  HairGuideRest rest;
  rest.guides = {{{0.0f, 0.0f, 0.0f}, {0.0f, -0.05f, 0.0f}}, {{0.01f, 0.0f, 0.0f}, {0.01f, -0.04f, 0.0f}, {0.01f, -0.08f, 0.0f}}};
  rest.revision = 42;
  const fw::Mat4 head = fw::Mat4::from_rotation_translation(fw::Quat::from_rotation_y(1.0f), fw::Vec3(1.0f, 1.6f, -2.0f));
  const HairGuideMotion m = HairGuideMotion::from_rest(rest, head, HairGuideStatus::InvalidGuides);
  ASSERT_EQ(m.positions.size(), 2u);
  for (std::size_t g = 0; g < 2; ++g) {
    ASSERT_EQ(m.positions[g].size(), rest.guides[g].size());
    for (std::size_t j = 0; j < rest.guides[g].size(); ++j) {
      const fw::Vec3 want = head.transform_point3(rest.guides[g][j]);
      EXPECT_EQ(m.positions[g][j], want);
      // Previous equals current, which means no speed at the start, while `guides` stays in head
      // space.
      EXPECT_EQ(m.previous[g][j], want);
      EXPECT_EQ(m.guides[g][j], rest.guides[g][j]);
    }
  }
  EXPECT_EQ(m.head_pose, head);
  // The three poses agree, so the first step sees no movement of the head.
  EXPECT_EQ(m.step_pose, head);
  EXPECT_EQ(m.prev_step_pose, head);
  // Set without being asked for. must_start_afresh treats a flag unlike the one in the settings as
  // a change, so a motion that is to carry on must hold the settings' value instead.
  EXPECT_TRUE(m.force_cpu);
  EXPECT_FALSE(m.proxies.has_value());
  EXPECT_FALSE(m.gpu_latency_ms.has_value());
  EXPECT_EQ(m.active_guides, 0u);
  EXPECT_EQ(m.gpu_results, 0u);
  EXPECT_EQ(m.accumulator, 0.0f);
  EXPECT_EQ(m.revision, 42u);
  EXPECT_EQ(m.status, HairGuideStatus::InvalidGuides);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::hair_physics
