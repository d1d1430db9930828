/*
 * Tests how a character holds a weapon, from plain functions up to systems run in a small app. The
 * first tests pass numbers to the catalog, animation, placement, hand and view functions. PoseApp
 * then runs update_combat_pose on one character to follow the prop entity through weapon changes.
 * The last test builds a prop hierarchy by hand, triggers the scene event on it and reads the
 * points collected.
 */
#include "kelvo/game/characters/combat_pose.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/light.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"

namespace kelvo::game::combat_pose {
namespace {

namespace sc = digitaltwin::scan_character;

TEST(CombatPose, prop_catalog_and_weapon_classes) {
  ASSERT_EQ(prop_catalog().size(), 25u);
  EXPECT_EQ(prop_catalog().front(), "willow");
  EXPECT_EQ(prop_catalog().back(), "baton");
  EXPECT_TRUE(in_prop_catalog("mist"));
  // Membership goes by the exact id, so a known name with a path in front is refused, as is empty
  // text.
  EXPECT_FALSE(in_prop_catalog("../willow"));
  EXPECT_FALSE(in_prop_catalog(""));
  EXPECT_EQ(weapon_class("willow"), WeaponClass::LongGun);
  EXPECT_EQ(weapon_class("lantern"), WeaponClass::LongGun);
  EXPECT_EQ(weapon_class("spark"), WeaponClass::LongGun);
  EXPECT_EQ(weapon_class("mist"), WeaponClass::LongGun);
  EXPECT_EQ(weapon_class("cedar"), WeaponClass::Handgun);
  EXPECT_EQ(weapon_class("watchtower"), WeaponClass::Handgun);
  EXPECT_EQ(weapon_class("gust"), WeaponClass::Handgun);
  EXPECT_EQ(weapon_class("karambit"), WeaponClass::Melee);
}

TEST(CombatPose, shots_add_to_recoil_up_to_the_cap) {
  CombatAnimation a;
  // At 1.0 a shot, two would give 2.0, but recoil stops at 1.35. A dt of 0 keeps decay out of the
  // result.
  advance_animation(a, {.dt = 0.0f, .shots = 2});
  EXPECT_FLOAT_EQ(a.recoil, 1.35f);
  CombatAnimation b;
  b.recoil = 0.2f;
  advance_animation(b, {.dt = 0.05f, .shots = 1});
  // Decay comes before the new shot: 0.2 falls to about 0.085 and the shot makes it 1.085. Adding
  // first would give about 0.51.
  EXPECT_FLOAT_EQ(b.recoil, 0.2f * std::exp(-17.0f * 0.05f) + 1.0f);
  // A range recoil replaces the value outright; decay alone would leave about 0.46.
  advance_animation(b, {.dt = 0.05f, .range_recoil = 0.4f});
  EXPECT_EQ(b.recoil, 0.4f);
}

TEST(CombatPose, a_reload_part_done_starts_at_its_share) {
  CombatAnimation a;
  // The reload is first seen with half its time left, so the share starts at 1 - 750 / 1500 = 0.5
  // and not at 0.
  advance_animation(a, {.dt = 0.0f, .reload_time = 1500.0f, .reload_remaining = 750.0f});
  EXPECT_FLOAT_EQ(a.reload, 0.5f);
  // From then on the share advances by dt: 0.1 adds 100 of 1500, giving about 0.567. Following the
  // reported 740 would give about 0.507.
  advance_animation(a, {.dt = 0.1f, .reload_time = 1500.0f, .reload_remaining = 740.0f});
  EXPECT_FLOAT_EQ(a.reload, 0.5f + 100.0f / 1500.0f);
  // Without a reload time the share drops straight back to 0.
  advance_animation(a, {.dt = 0.1f});
  EXPECT_EQ(a.reload, 0.0f);
}

TEST(CombatPose, phase_stays_in_one_turn) {
  CombatAnimation a;
  // The range is checked after each step, so a phase that left it for a single frame would fail.
  for (int i = 0; i < 500; ++i) {
    advance_animation(a, {.dt = 0.1f, .walk_speed = 8.0f});
    EXPECT_GE(a.phase, 0.0f);
    EXPECT_LT(a.phase, 2.0f * std::numbers::pi_v<float>);
  }
}

TEST(CombatPose, melee_placement_is_fixed) {
  // Seat, pitch, phase and aim are all non-zero, so a melee placement that used one of them would
  // move. The second call below changes pitch and adds recoil for the same reason.
  PlacementInputs in{.kind = WeaponClass::Melee, .seat = 1.0f, .pitch = 0.7f, .phase = 1.0f, .aim = 1.0f};
  const fw::Transform t = weapon_placement(in);
  EXPECT_EQ(t.translation, (fw::Vec3{-0.25f, 1.03f - 0.53f, 0.19f}));
  EXPECT_EQ(t.rotation, fw::Quat::IDENTITY);
  in.pitch = -0.3f;
  in.recoil = 1.0f;
  EXPECT_EQ(weapon_placement(in).translation, t.translation);
}

TEST(CombatPose, pitch_is_clamped_to_1_36) {
  // 2.0 lies above the limit, so both placements have to be identical; only the upper bound is
  // exercised here.
  PlacementInputs in{.kind = WeaponClass::LongGun, .pitch = 2.0f};
  const fw::Transform high = weapon_placement(in);
  in.pitch = 1.36f;
  const fw::Transform capped = weapon_placement(in);
  EXPECT_EQ(high.translation, capped.translation);
  EXPECT_EQ(high.rotation, capped.rotation);
}

TEST(CombatPose, hands_of_a_melee_weapon_leave_the_support_hand_free) {
  const HandPose melee = hand_pose(WeaponClass::Melee, fw::Transform{}, std::nullopt, 0.0f, std::nullopt, fw::Entity{});
  EXPECT_EQ(melee.targets.right.active, 1u);
  EXPECT_EQ(melee.targets.left.active, 0u);
  EXPECT_EQ(melee.curl.right, 1.04f);
  // The support point is given in weapon space: 0.5 on x plus the weapon's own 1.0 gives 1.5. The
  // aim is a direction, so the translation leaves it alone.
  const HandPose gun = hand_pose(WeaponClass::Handgun, fw::Transform::from_xyz(1.0f, 0.0f, 0.0f), std::nullopt, 1.0f,
                                 std::pair{fw::Vec3{0.5f, 0.0f, 0.0f}, fw::Vec3{0.0f, 1.0f, 0.0f}}, fw::Entity{});
  EXPECT_EQ(gun.targets.left.active, 1u);
  EXPECT_EQ(gun.targets.left.position, (fw::Vec3{1.5f, 0.0f, 0.0f}));
  EXPECT_EQ(gun.targets.left.aim, (fw::Vec3{0.0f, 1.0f, 0.0f}));
  EXPECT_FLOAT_EQ(gun.curl.left, 1.16f);
}

// The player view's table: driving, range open, survival and view modes.
TEST(CombatPose, player_view_follows_range_survival_and_driving) {
  weapons::WeaponRange range;
  // The range leads to "willow" below while the held view carries "cedar", so the expected weapon
  // tells which source was used.
  range.active = true;
  range.selected = 0;
  vehicle::Drive on_foot, driving;
  driving.mode = vehicle::MODE_DRIVING;
  const std::optional<CombatView> held = CombatView{"", "cedar", 0.0f, 0.0f, 0.0f, true};
  // Driving wins over the open range: no weapon and no first person.
  PlayerView v = player_view(held, fw::Quat::IDENTITY, driving, &range, false, 0);
  EXPECT_EQ(v.pose.name, "self");
  EXPECT_TRUE(v.pose.weapon.empty());
  EXPECT_FALSE(v.first_person);
  v = player_view(held, fw::Quat::IDENTITY, on_foot, &range, false, 0);
  EXPECT_EQ(v.pose.weapon, "willow");
  EXPECT_TRUE(v.first_person);
  // Part way into inspection the weapon leaves the hand, yet the view stays in first person.
  range.inspect_blend = 0.5f;
  v = player_view(held, fw::Quat::IDENTITY, on_foot, &range, false, 0);
  EXPECT_TRUE(v.pose.weapon.empty());
  EXPECT_TRUE(v.first_person);
  // Without a range, survival shows the held weapon and the last argument decides the view: 1 is
  // not first person, 2 is.
  v = player_view(held, fw::Quat::IDENTITY, on_foot, nullptr, true, 1);
  EXPECT_EQ(v.pose.weapon, "cedar");
  EXPECT_FALSE(v.first_person);
  v = player_view(held, fw::Quat::IDENTITY, on_foot, nullptr, true, 2);
  EXPECT_TRUE(v.first_person);
  v = player_view(std::nullopt, fw::Quat::from_rotation_x(0.4f), on_foot, nullptr, false, 0);
  EXPECT_TRUE(v.pose.weapon.empty());
  EXPECT_NEAR(v.pose.pitch, 0.4f, 1e-5f);
  EXPECT_FALSE(v.first_person);  // on foot with neither the range nor survival
}

struct PoseApp {
  fw::App app;
  fw::Entity character;
  PoseApp() {
    app.insert_resource(fw::Time<>{});
    app.add_systems(fw::Update{}, fw::system("pose", &update_combat_pose));
    character = app.world().spawn(CombatPose{}, CombatAnimation{}, fw::Transform{}).id();
  }
  // Writes the pose first and then updates, so one call is one whole frame with the new weapon.
  // Calling it again with the same weapon gives a second frame.
  void hold(std::string weapon, std::string name = "peer") {
    CombatPose& p = app.world().get_mut<CombatPose>(character)->write();
    p.weapon = std::move(weapon);
    p.name = std::move(name);
    app.update();
  }
  const CombatAnimation& anim() { return *app.world().get<CombatAnimation>(character); }
};

TEST(CombatPose, switching_spawns_and_despawns_the_prop) {
  PoseApp a;
  a.hold("willow");
  ASSERT_TRUE(a.anim().prop);
  // Copied by value, because the old id is still needed to check that the entity is gone after
  // anim().prop has been emptied.
  const fw::Entity prop = *a.anim().prop;
  EXPECT_EQ(a.app.world().get<fw::ChildOf>(prop)->parent, a.character);
  EXPECT_EQ(a.app.world().get<fw::Transform>(prop)->translation, (fw::Vec3{-0.15f, 1.26f, 0.3f}));
  // Holding the same weapon again has to keep the entity and not spawn a new one.
  a.hold("willow");
  EXPECT_EQ(a.anim().prop, prop);
  EXPECT_TRUE(a.app.world().is_alive(prop));
  // The hand targets of the held prop, then none without a weapon.
  EXPECT_NE(a.app.world().get<sc::ScanHandTargets>(a.character), nullptr);
  a.hold("");
  EXPECT_FALSE(a.anim().prop);
  EXPECT_FALSE(a.app.world().is_alive(prop));
  EXPECT_EQ(a.app.world().get<sc::ScanHandTargets>(a.character), nullptr);
  // Outside the catalog: no prop at all.
  a.hold("../../x");
  EXPECT_FALSE(a.anim().prop);
}

TEST(CombatPose, an_id_outside_the_roster_never_gets_a_detailed_model) {
  PoseApp a;
  engine::DynamicQualityController controller;
  controller.reset_applied_to_profile_row(engine::QualityProfile::Ultra);
  a.app.insert_resource(std::move(controller));
  // Two frames per weapon, so a detail added only after the frame that spawns the prop would still
  // be noticed. "mist" gets a prop but no detail; "willow" below shows that this setup can produce
  // one.
  a.hold("mist", "self");
  a.hold("mist", "self");
  EXPECT_TRUE(a.anim().prop);
  EXPECT_FALSE(a.anim().detail);
  a.hold("willow", "self");
  a.hold("willow", "self");
  EXPECT_TRUE(a.anim().detail);
}

}  // namespace
}  // namespace kelvo::game::combat_pose

namespace kelvo::game::combat_pose {
namespace {

TEST(CombatPose, attachment_points_are_collected_in_prop_space) {
  fw::App app;
  fw::World& w = app.world();
  app.add_observer(&collect_attachment_points);
  // The prop stands at 5 on x, so a point collected in world space would be off by 5.
  const fw::Entity prop = w.spawn(fw::Transform::from_xyz(5.0f, 0.0f, 0.0f), CombatProp{}).id();
  const fw::Entity body = w.spawn(fw::Transform::from_xyz(0.0f, 0.1f, 0.0f), fw::Mesh3d{}, fw::ChildOf{prop}).id();
  w.spawn(fw::Transform::from_xyz(0.0f, 0.0f, 0.5f), fw::Name("muzzle"), fw::ChildOf{body});
  w.spawn(fw::Transform::from_xyz(0.0f, 0.05f, 0.1f), fw::Name("aim-sight"), fw::ChildOf{prop});
  const fw::Entity mag = w.spawn(fw::Transform::from_xyz(0.0f, -0.1f, 0.0f), fw::Name("magazine"),
                                 fw::Aabb::from_min_max({-0.01f, -0.02f, -0.01f}, {0.01f, 0.0f, 0.01f}),
                                 fw::ChildOf{body})
                             .id();
  // Commands queued by the observer are applied by the flush, so the checks have to come after it.
  w.trigger_targets(fw::SceneInstanceReady{prop}, prop);
  w.flush_commands();
  const CombatProp& c = *w.get<CombatProp>(prop);
  ASSERT_TRUE(c.muzzle);
  // Offsets along the chain add up: 0.1 on y from the body and 0.5 on z from the muzzle itself.
  EXPECT_EQ(*c.muzzle, (fw::Vec3{0.0f, 0.1f, 0.5f}));
  ASSERT_TRUE(c.aim_sight);
  EXPECT_FALSE(c.support_hand);
  EXPECT_FALSE(c.ready);  // no support hand
  EXPECT_EQ(c.magazine, mag);
  // The body's 0.1 on y and the magazine's own -0.1 cancel out.
  EXPECT_EQ(c.magazine_position, (fw::Vec3{0.0f, 0.0f, 0.0f}));
  // The box runs from -0.02 to 0 on y, which puts its centre at -0.01.
  EXPECT_NEAR(c.magazine_centre.y, -0.01f, 1e-6f);
  // Leads from prop space into the space of the magazine's parent: the body's origin, 0.1 up in
  // the prop, lands on zero.
  EXPECT_EQ(c.parent_inverse.transform_point3({0.0f, 0.1f, 0.0f}), (fw::Vec3{0.0f, 0.0f, 0.0f}));
  EXPECT_NE(w.get<fw::NotShadowCaster>(body), nullptr);
}

}  // namespace
}  // namespace kelvo::game::combat_pose
