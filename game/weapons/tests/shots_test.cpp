// Shot resolution against range targets and impact surfaces, and the
// shot's effects.

#include "kelvo/game/weapons/shots.hpp"

#include <gtest/gtest.h>

#include "combat_fixture.hpp"
#include "fw/scene/visibility.hpp"

namespace kelvo::game::weapons {
namespace {

using fw::Vec3;
using testing::CombatFixture;

// A unit square facing +x (its plane x = 0 locally).
impact_surfaces::ImpactSurface wall(std::uint8_t kind) {
  // The corners run from -1 to 1 in y and z, so a wall covers one unit each way around the point
  // where it is placed. The two triangles share the diagonal from corner 0 to corner 2.
  const std::vector<Vec3> p = {{0, -1, -1}, {0, -1, 1}, {0, 1, 1}, {0, 1, -1}};
  const std::vector<std::uint32_t> i = {0, 1, 2, 0, 2, 3};
  return {impact_surfaces::make_part_surface_mesh(p, i), kind, false};
}

TEST(Shots, start_up_makes_nine_hidden_view_models_and_three_hidden_targets) {
  CombatFixture f;
  std::size_t views = 0;
  fw::run_system_once(f.w, fw::system("views", [&](fw::Query<std::tuple<fw::Entity, const ViewModel&, const fw::ChildOf&,
                                                                      const fw::Visibility&, const fw::Children&>> q) {
    for (auto [e, v, parent, vis, kids] : q) {
      ++views;
      EXPECT_EQ(parent.parent, f.camera);
      EXPECT_EQ(vis, fw::Visibility::Hidden);
      // Each view model starts with a single child, the plain prop for its own weapon. No detail
      // model is shown yet, which matches shown_detail being NO_WEAPON below.
      ASSERT_EQ(kids.size(), 1u);
      const ReferenceProp* prop = f.w.get<ReferenceProp>(kids[0]);
      ASSERT_NE(prop, nullptr);
      EXPECT_FALSE(prop->detail);
      EXPECT_EQ(prop->weapon, v.weapon);
    }
  }));
  EXPECT_EQ(views, 9u);
  const auto targets = f.targets();
  ASSERT_EQ(targets.size(), 3u);
  for (const auto& [e, at] : targets) {
    EXPECT_EQ(*f.w.get<fw::Visibility>(e), fw::Visibility::Hidden);
    EXPECT_EQ(f.w.get<fw::Children>(e)->size(), 6u);
  }
  EXPECT_EQ(f.w.resource<impact_marks::ImpactMarkAssets>().decals.size(), 10u);
  EXPECT_EQ(f.w.resource<WeaponAssets>().shown_detail, NO_WEAPON);
}

TEST(Shots, a_shot_straight_along_z_never_hits_a_target_and_still_counts) {
  CombatFixture f;
  // The target discs lie in planes of constant x. A ray along z never crosses such a plane, so no
  // target can be hit wherever the camera stands.
  f.look({25.0f, 1.67f, 0.0f}, {0, 0, -1});
  f.fire();
  EXPECT_EQ(f.range().shots, 1u);
  EXPECT_EQ(f.range().hits, 0u);
  // The event has been used up, so running the system again without a new one would not repeat the
  // shot.
  EXPECT_EQ(f.range().event, EVENT_NONE);
  EXPECT_EQ(f.marks().total, 0u);
  // No impact: flash and tracer only (tier 1: no rich effects).
  EXPECT_EQ(f.pulses(PULSE_FLASH), 1u);
  EXPECT_EQ(f.pulses(PULSE_STREAK), 1u);
  EXPECT_EQ(f.pulses(PULSE_SPARK), 0u);
}

TEST(Shots, hits_on_one_target_count_again_only_after_0_7_seconds) {
  CombatFixture f;
  // This height and depth line the camera up with one target, so a ray along +x meets its disc.
  f.look({20.0f, 1.67f, -23.22f}, {1, 0, 0});
  f.fire();
  EXPECT_EQ(f.range().hits, 1u);
  EXPECT_EQ(f.marks().total, 1u);
  ASSERT_TRUE(f.marks().last_hit.has_value());
  EXPECT_EQ(f.marks().last_hit->surface, impact_marks::KIND_TARGET);
  EXPECT_EQ(f.pulses(PULSE_SPARK), 4u);
  f.at(0.5f);
  f.fire();
  // Only 0.5 s have passed since the counted hit, so this one adds to the shots but not to the
  // hits.
  EXPECT_EQ(f.range().hits, 1u);
  // 1.3 s is more than 0.7 s after both the counted hit at 0 and the uncounted one at 0.5.
  f.at(1.3f);
  f.fire();
  EXPECT_EQ(f.range().hits, 2u);
  EXPECT_EQ(f.range().shots, 3u);
  // Every drawn shot leaves the targets visible.
  for (const auto& [e, at] : f.targets()) EXPECT_EQ(*f.w.get<fw::Visibility>(e), fw::Visibility::Inherited);
}

TEST(Shots, a_target_behind_a_nearer_surface_is_not_hit) {
  CombatFixture f;
  // The wall stands 2 units in front of the camera, between it and the target. It is given its
  // world transform directly, because the fixture runs no system that would derive one.
  f.w.spawn(wall(2), fw::GlobalTransform::from_xyz(22.0f, 1.67f, -23.22f));
  f.look({20.0f, 1.67f, -23.22f}, {1, 0, 0});
  f.fire();
  EXPECT_EQ(f.range().hits, 0u);
  // The recorded kind is the wall's 2 and not KIND_TARGET, and the total of 1 shows that the shot
  // marked the nearer surface alone.
  EXPECT_EQ(f.marks().last_hit->surface, 2);
  EXPECT_EQ(f.marks().total, 1u);
}

TEST(Shots, holstering_hides_the_targets_in_the_same_frame) {
  CombatFixture f;
  f.fire();
  for (const auto& [e, at] : f.targets()) EXPECT_EQ(*f.w.get<fw::Visibility>(e), fw::Visibility::Inherited);
  f.range().active = false;
  // There is no flush before the check, so the system has to write the visibility directly; a
  // change queued as a command would not show yet.
  fw::run_system_once(f.w, fw::system("shots", &resolve_shots));
  for (const auto& [e, at] : f.targets()) EXPECT_EQ(*f.w.get<fw::Visibility>(e), fw::Visibility::Hidden);
}

TEST(Shots, the_tracer_is_skipped_when_the_impact_is_within_0_12_of_the_origin) {
  CombatFixture f;
  // The wall is 0.1 from the camera, inside the 0.12 limit. Only the tracer is dropped: the
  // flashes and the sparks still appear.
  f.w.spawn(wall(0), fw::GlobalTransform::from_xyz(0.1f, 0.0f, 0.0f));
  f.look({0, 0, 0}, {1, 0, 0});
  f.quality(engine::QualityProfile::Ultra);
  f.fire();
  EXPECT_EQ(f.pulses(PULSE_STREAK), 0u);
  EXPECT_EQ(f.pulses(PULSE_FLASH), 2u);  // the flash and, on tier 3, its core
  EXPECT_EQ(f.pulses(PULSE_SPARK), 8u);
}

TEST(Shots, the_muzzle_is_the_first_visible_prop_of_the_named_character_with_one) {
  CombatFixture f;
  CombatPose own_pose;
  own_pose.name = "self";
  CombatPose peer_pose;
  peer_pose.name = "peer";
  const fw::Entity self = f.w.spawn(own_pose).id();
  const fw::Entity peer = f.w.spawn(peer_pose).id();
  CombatProp prop;
  prop.muzzle = Vec3{0, 0, 0.5f};
  // Neither of the first two props may serve "self": this one has a muzzle but is hidden, and the
  // next is shown but has no muzzle.
  f.w.spawn(prop, fw::ChildOf{self}, fw::GlobalTransform::from_xyz(1, 2, 3), fw::Visibility::Hidden);
  f.w.spawn(CombatProp{}, fw::ChildOf{self}, fw::GlobalTransform::from_xyz(9, 9, 9), fw::Visibility::Inherited);
  f.w.spawn(prop, fw::ChildOf{peer}, fw::GlobalTransform::from_xyz(4, 0, 0), fw::Visibility::Inherited);
  std::optional<Vec3> own, other, nobody;
  auto look = [&] {
    fw::run_system_once(f.w, fw::system("muzzle", [&](PropQuery props, PoseQuery poses) {
      own = find_muzzle(props, poses, "self");
      other = find_muzzle(props, poses, "peer");
      // A prefix of "self", to show that names are compared whole.
      nobody = find_muzzle(props, poses, "sel");
    }));
  };
  look();
  EXPECT_FALSE(own.has_value());  // hidden, or without a muzzle
  ASSERT_TRUE(other.has_value());
  // The muzzle offset is carried through the prop's world transform: (4, 0, 0) plus (0, 0, 0.5).
  EXPECT_EQ(*other, Vec3(4, 0, 0.5f));
  EXPECT_FALSE(nobody.has_value());
  f.w.spawn(prop, fw::ChildOf{self}, fw::GlobalTransform::from_xyz(1, 2, 3), fw::Visibility::Visible);
  look();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, Vec3(1, 2, 3.5f));
}

TEST(Shots, first_target_takes_the_nearest_disc_before_the_limit) {
  // The third target is nearest in x but lies 1.0 off the ray, outside its disc. The second is 0.3
  // off and still inside, so it wins over the centred one at 10.
  const std::vector<Vec3> targets = {{10, 0, 0}, {5, 0, 0.3f}, {3, 0, 1.0f}};
  const auto hit = first_target(targets, {0, 0, 0}, {1, 0, 0}, 85.0f);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->index, 1u);
  // The disc's face is 0.095 in front of the target's centre, so the ray meets it at 4.905. That
  // is also why the limit of 4 below finds nothing.
  EXPECT_NEAR(hit->t, 5.0f - 0.095f, 1e-6f);
  EXPECT_FALSE(first_target(targets, {0, 0, 0}, {1, 0, 0}, 4.0f).has_value());
  // The ray is almost parallel to the discs: reaching even the plane at 4.905 would take t = 9810,
  // far past the limit of 85.
  EXPECT_FALSE(first_target(targets, {0, 0, 0}, {0.0005f, 0, -1}, 85.0f).has_value());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Comparisons with NaN are false, so a direction holding one must end as no hit and not slip
  // through a range test.
  EXPECT_FALSE(first_target(targets, {0, 0, 0}, {nan, 0, 0}, 85.0f).has_value());
}

}  // namespace
}  // namespace kelvo::game::weapons
