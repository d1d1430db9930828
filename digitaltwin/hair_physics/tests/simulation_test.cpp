/*
 * Runs simulate_hair_guides on small worlds without GPU records and tests the helpers behind its
 * decisions. A character brings rest guides and a head bone, and the outcome is read from the
 * status and points of its HairGuideMotion. Index, visibility and budget decide who is simulated,
 * bad guides or settings give a status of their own, and a large jump of the head restarts the
 * motion from rest. The clock is set by hand and stays put between runs, so each run sees the same
 * delta until a test replaces it.
 */
#include "kelvo/digitaltwin/hair_physics/simulation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/scan_character/digital_human.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {
namespace {

using fw::Entity;
using fw::Mat4;
using fw::Transform;
using fw::Vec3;
using scan_character::DigitalHuman;
using scan_character::DigitalHumanBone;
using scan_character::HumanBone;

// The three arguments let a test sit on either side of a limit. Points go straight down, so the
// distance between neighbours is `spacing` up to rounding.
HairGuideRest guides(std::size_t count = 3, std::size_t points = 3, float spacing = 0.03f) {
  HairGuideRest rest;
  rest.revision = 77;
  for (std::size_t g = 0; g < count; ++g) {
    std::vector<Vec3> pts;
    for (std::size_t j = 0; j < points; ++j) pts.push_back(Vec3(0.01f * g, 0.1f - spacing * j, 0.12f));
    rest.guides.push_back(pts);
  }
  return rest;
}

DigitalHuman human() {
  DigitalHuman h;
  h.bones = {DigitalHumanBone{"root", std::nullopt}, DigitalHumanBone{"head", 0}};
  h.index_bone_names();
  return h;
}

struct Fixture {
  fw::World world;

  Fixture() {
    fw::Time<> time;
    time.advance_by(fw::Duration::from_secs_f64(0.02));  // one solver step
    world.insert_resource(time);
  }

  // A character at `at` with a head bone 1.6 m above it, found by name.
  Entity character(Vec3 at = {}, HairGuideRest rest = guides()) {
    Transform t;
    t.translation = at;
    const Entity c = world.spawn(t, human(), std::move(rest)).id();
    Transform head;
    head.translation = Vec3(0.0f, 1.6f, 0.0f);
    world.spawn(head, fw::ChildOf{c}, HumanBone{1, c});
    world.flush();
    return c;
  }

  const HairGuideMotion& motion(Entity e) {
    const HairGuideMotion* m = world.get<HairGuideMotion>(e);
    EXPECT_NE(m, nullptr);
    return *m;
  }
  HairGuideStatus status(Entity e) { return motion(e).status; }
};

// Higher indices rank first and four characters are simulated, so with five the lowest one is left
// over. Its guides stay equal to the rest guides.
TEST(HairSimulation, of_five_characters_the_lowest_index_rests) {
  Fixture f;
  std::vector<Entity> cs;
  for (int i = 0; i < 5; ++i) cs.push_back(f.character(Vec3(2.0f * i, 0.0f, 0.0f)));
  simulate_hair_guides(f.world);
  const Entity lowest = *std::min_element(cs.begin(), cs.end(), [](Entity a, Entity b) { return a.index() < b.index(); });
  for (Entity c : cs) EXPECT_EQ(f.status(c), c == lowest ? HairGuideStatus::Rest : HairGuideStatus::Cpu);
  EXPECT_EQ(f.motion(lowest).guides, f.world.get<HairGuideRest>(lowest)->guides);
}

TEST(HairSimulation, hidden_hair_ranks_last_and_gets_no_budget) {
  Fixture f;
  std::vector<Entity> cs;
  for (int i = 0; i < 5; ++i) cs.push_back(f.character(Vec3(2.0f * i, 0.0f, 0.0f)));
  // The highest index would be simulated first; hidden hair sends it last.
  const Entity top = *std::max_element(cs.begin(), cs.end(), [](Entity a, Entity b) { return a.index() < b.index(); });
  // The other four then fill the places, including the lowest index, which rests in the test
  // above.
  f.world.insert(top, HairAttachment{.visible = false});
  simulate_hair_guides(f.world);
  EXPECT_EQ(f.status(top), HairGuideStatus::Rest);
  for (Entity c : cs) {
    if (c != top) {
      EXPECT_EQ(f.status(c), HairGuideStatus::Cpu);
    }
  }
  EXPECT_EQ(guide_budget(3000, &*f.world.get<HairAttachment>(top), nullptr), 0u);
}

TEST(HairSimulation, budgets_follow_the_quality_tier_and_the_wardrobe_cap) {
  struct Case {
    HairQuality quality;
    std::uint64_t want;
  };
  // Auto yields the 3000 passed in. A wardrobe cap can lower a tier but not raise it: Balanced
  // drops from 128 to 40, while Eco stays at 0.
  for (const Case& c : {Case{HairQuality::Auto, 3000}, Case{HairQuality::Eco, 0}, Case{HairQuality::Balanced, 128},
                        Case{HairQuality::Power, 1000}, Case{HairQuality::Ultra, 3000}}) {
    const HairAttachment a{.quality = c.quality};
    EXPECT_EQ(guide_budget(3000, &a, nullptr), c.want);
    const HairGuideBudget cap{40};
    EXPECT_EQ(guide_budget(3000, &a, &cap), std::min<std::uint64_t>(c.want, 40));
  }
  EXPECT_EQ(guide_budget(AUTO_GUIDE_BUDGET, nullptr, nullptr), 128u);
  Fixture f;
  const Entity c = f.character();
  f.world.insert(c, HairAttachment{.quality = HairQuality::Eco});
  // A budget of zero leaves the character at rest; it is not an error status.
  simulate_hair_guides(f.world);
  EXPECT_EQ(f.status(c), HairGuideStatus::Rest);
}

TEST(HairSimulation, rest_guide_limits) {
  // The gap is worked out again from rounded coordinates, so 0.15 and 0.001 need not come back
  // exactly, yet both must pass. Sixteen points are also what a 48-word block of the GPU buffers
  // holds.
  EXPECT_TRUE(rest_guides_valid(guides(2, 16, 0.15f)));
  EXPECT_FALSE(rest_guides_valid(guides(2, 17, 0.03f)));
  EXPECT_FALSE(rest_guides_valid(guides(2, 3, 0.151f)));
  EXPECT_FALSE(rest_guides_valid(guides(2, 3, 0.0009f)));
  EXPECT_TRUE(rest_guides_valid(guides(2, 3, 0.001f)));
  EXPECT_FALSE(rest_guides_valid(guides(2, 1, 0.03f)));
  EXPECT_FALSE(rest_guides_valid(guides(3001, 2, 0.03f)));
  HairGuideRest bad = guides();
  bad.guides[1][2].z = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(rest_guides_valid(bad));

  // The same limits through the whole system: refused guides still get a motion, whose status
  // tells why.
  Fixture f;
  const Entity ok = f.character({}, guides(2, 16, 0.15f));
  const Entity long_guide = f.character(Vec3(3.0f, 0.0f, 0.0f), guides(2, 17, 0.03f));
  const Entity far_points = f.character(Vec3(6.0f, 0.0f, 0.0f), guides(2, 3, 0.151f));
  simulate_hair_guides(f.world);
  EXPECT_EQ(f.status(ok), HairGuideStatus::Cpu);
  EXPECT_EQ(f.status(long_guide), HairGuideStatus::InvalidGuides);
  EXPECT_EQ(f.status(far_points), HairGuideStatus::InvalidGuides);
}

TEST(HairSimulation, bad_settings_and_a_missing_head_get_their_statuses) {
  Fixture f;
  const Entity bad = f.character();
  HairPhysicsSettings s;
  s.head_radius = 0.301f;
  f.world.insert(bad, s);
  Transform t;
  // Bone 1 is named head in the skeleton, but no entity carries it, so there is no transform to
  // take a pose from.
  const Entity headless = f.world.spawn(t, human(), guides()).id();
  const Entity off = f.character(Vec3(4.0f, 0.0f, 0.0f));
  HairPhysicsSettings disabled;
  disabled.enabled = false;
  f.world.insert(off, disabled);
  const Entity forced = f.character(Vec3(8.0f, 0.0f, 0.0f));
  HairPhysicsSettings cpu;
  cpu.force_cpu = true;
  f.world.insert(forced, cpu);
  simulate_hair_guides(f.world);
  EXPECT_EQ(f.status(bad), HairGuideStatus::InvalidSettings);
  EXPECT_EQ(f.status(headless), HairGuideStatus::NoHeadBone);
  EXPECT_EQ(f.status(off), HairGuideStatus::Rest);
  EXPECT_EQ(f.status(forced), HairGuideStatus::CpuForced);
}

TEST(HairSimulation, the_fallback_settings_pull_with_full_gravity) {
  Fixture f;
  HairGuideRest level;
  level.revision = 1;
  // A level segment, so the fall is across it and the length hardly changes.
  level.guides = {{{0.0f, 0.1f, 0.12f}, {0.03f, 0.1f, 0.12f}}};
  const Entity c = f.character({}, level);
  simulate_hair_guides(f.world);
  const HairGuideMotion& m = f.motion(c);
  ASSERT_EQ(m.status, HairGuideStatus::Cpu);
  // One step: the level tip falls 9.81 h^2 and four point-one pulls of
  // 0.35 leave 0.65^4 of it (the stretch only takes back the tiny length
  // gain); zero settings would leave it at rest.
  const float drop = 9.81f / 3600.0f * std::pow(0.65f, 4.0f);
  EXPECT_NEAR(m.positions[0][1].y, 1.7f - drop, 2e-5f);
}

TEST(HairSimulation, removing_the_rest_guides_removes_the_motion) {
  Fixture f;
  const Entity c = f.character();
  simulate_hair_guides(f.world);
  ASSERT_NE(f.world.get<HairGuideMotion>(c), nullptr);
  f.world.remove<HairGuideRest>(c);
  // Run again, since it is the simulation that clears a motion left without rest guides.
  simulate_hair_guides(f.world);
  EXPECT_EQ(f.world.get<HairGuideMotion>(c), nullptr);
}

TEST(HairSimulation, a_large_head_jump_or_turn_starts_afresh) {
  const HairGuideRest rest = guides();
  const HairPhysicsSettings s;
  const Mat4 h0 = Mat4::from_translation(Vec3(0.0f, 1.6f, 0.0f));
  HairGuideMotion prev = HairGuideMotion::from_rest(rest, h0, HairGuideStatus::Cpu);
  // from_rest sets the flag to true, which differs from the default settings and would make every
  // case start afresh.
  prev.force_cpu = false;
  struct Case {
    const char* what;
    Mat4 head;
    bool afresh;
  };
  // The cases lie on both sides of the limits: 0.5 m of travel is still accepted, the turn limit
  // is between 1.19 and 1.21 rad, and the scale limit on an axis between 1.09 and 1.11.
  const Case cases[] = {
      {"same head", h0, false},
      {"0.5 m", Mat4::from_translation(Vec3(0.5f, 1.6f, 0.0f)), false},
      {"0.51 m", Mat4::from_translation(Vec3(0.51f, 1.6f, 0.0f)), true},
      {"1.19 rad", Mat4::from_rotation_translation(fw::Quat::from_rotation_y(1.19f), Vec3(0.0f, 1.6f, 0.0f)), false},
      {"1.21 rad", Mat4::from_rotation_translation(fw::Quat::from_rotation_y(1.21f), Vec3(0.0f, 1.6f, 0.0f)), true},
      {"scale 1.11", Mat4::from_scale_rotation_translation(Vec3(1.11f, 1.0f, 1.0f), fw::Quat::IDENTITY, Vec3(0.0f, 1.6f, 0.0f)), true},
      {"scale 1.09", Mat4::from_scale_rotation_translation(Vec3(1.0f, 1.09f, 1.0f), fw::Quat::IDENTITY, Vec3(0.0f, 1.6f, 0.0f)), false},
  };
  for (const Case& c : cases) EXPECT_EQ(must_start_afresh(&prev, rest, s, c.head), c.afresh) << c.what;
  EXPECT_TRUE(must_start_afresh(nullptr, rest, s, h0));
  HairPhysicsSettings forced = s;
  forced.force_cpu = true;
  EXPECT_TRUE(must_start_afresh(&prev, rest, forced, h0)) << "force_cpu changed";
  // With these statuses the motion was not being simulated, so it has no speed to carry on.
  for (HairGuideStatus st : {HairGuideStatus::Rest, HairGuideStatus::InvalidGuides, HairGuideStatus::NoHeadBone}) {
    prev.status = st;
    EXPECT_TRUE(must_start_afresh(&prev, rest, s, h0)) << static_cast<int>(st);
  }
  // Put back to a running status, so that the next check depends on the point count alone.
  prev.status = HairGuideStatus::GpuApplied;
  EXPECT_FALSE(must_start_afresh(&prev, rest, s, h0));
  prev.guides[1].pop_back();
  EXPECT_TRUE(must_start_afresh(&prev, rest, s, h0)) << "point count";

  // In the system: a head moved 0.51 m between frames restarts from rest
  // on the new head.
  Fixture f;
  const Entity c = f.character();
  simulate_hair_guides(f.world);
  simulate_hair_guides(f.world);
  f.world.get_mut<Transform>(c)->write().translation = Vec3(0.51f, 0.0f, 0.0f);
  fw::Time<> short_frame;
  // 5 ms is less than a 1/60 s step and a restart begins with an accumulator of 0, so no step runs
  // and the points show the bare rest pose.
  short_frame.advance_by(fw::Duration::from_secs_f64(0.005));
  f.world.insert_resource(short_frame);
  simulate_hair_guides(f.world);
  const HairGuideMotion& m = f.motion(c);
  const HairGuideRest& r = *f.world.get<HairGuideRest>(c);
  for (std::size_t j = 0; j < 3; ++j) {
    const Vec3 want = r.guides[0][j] + Vec3(0.51f, 1.6f, 0.0f);
    EXPECT_NEAR(m.positions[0][j].x, want.x, 1e-6f);
    EXPECT_NEAR(m.positions[0][j].y, want.y, 1e-6f);
  }
}

TEST(HairSimulation, bone_matrices_need_the_root_on_the_chain_and_sane_transforms) {
  fw::World world;
  Transform ct;
  ct.translation = Vec3(1.0f, 0.0f, 0.0f);
  ct.rotation = fw::Quat::from_rotation_y(0.5f);
  const Entity c = world.spawn(ct).id();
  Transform bt;
  bt.translation = Vec3(0.0f, 1.6f, 0.1f);
  const Entity b = world.spawn(bt, fw::ChildOf{c}).id();
  const Entity stranger = world.spawn(Transform{}).id();
  Transform flat;
  // A zero scale on one axis gives a matrix that cannot be inverted.
  flat.scale = Vec3(1.0f, 0.0f, 1.0f);
  const Entity squashed = world.spawn(flat, fw::ChildOf{c}).id();
  world.flush();
  // No transform propagation runs in this world, so the matrix has to be built from the local
  // transforms up the parent chain.
  const auto m = bone_world_matrix(world, b, c);
  ASSERT_TRUE(m.has_value());
  const Vec3 want = ct.translation + ct.rotation * bt.translation;
  EXPECT_NEAR(m->w_axis.x, want.x, 1e-6f);
  EXPECT_NEAR(m->w_axis.y, want.y, 1e-6f);
  EXPECT_NEAR(m->w_axis.z, want.z, 1e-6f);
  EXPECT_TRUE(bone_world_matrix(world, c, c).has_value());
  EXPECT_FALSE(bone_world_matrix(world, b, stranger).has_value());
  EXPECT_FALSE(bone_world_matrix(world, squashed, c).has_value());
}

TEST(HairSimulation, collision_spheres_scale_with_the_head_and_follow_the_bones) {
  HairPhysicsSettings s;
  const Mat4 head = Mat4::from_scale_rotation_translation(Vec3(2.0f, 2.0f, 2.0f), fw::Quat::IDENTITY, Vec3(0.0f, 1.6f, 0.0f));
  RigPoses poses{};
  poses[1] = Mat4::from_translation(Vec3(0.0f, 1.2f, 0.0f));
  poses[2] = Mat4::from_translation(Vec3(0.0f, 1.5f, 0.0f));
  poses[4] = Mat4::from_translation(Vec3(-0.2f, 1.3f, 0.0f));
  const Spheres sp = collision_spheres(head, s, poses, Mat4::from_quat(fw::Quat::from_rotation_y(1.5707964f)));
  // The offset 0.09 and the radius 0.11 are both doubled by the head scale, giving y 1.78 and
  // 0.22; the 0.002 margin is added afterwards and is not scaled.
  EXPECT_NEAR(sp[0].y, 1.6f + 2.0f * 0.09f, 1e-6f);
  EXPECT_NEAR(sp[0].w, 0.11f * 2.0f + 0.002f, 1e-6f);
  EXPECT_NEAR(sp[1].w, 0.22f * 2.0f + 0.002f, 1e-6f);
  // The neck sphere sits halfway between the bone at 1.5 and the head centre at 1.78, so at 1.64.
  EXPECT_NEAR(sp[2].y, (1.5f + 1.78f) * 0.5f, 1e-6f);
  EXPECT_NEAR(sp[2].w, 0.6f * 0.11f * 2.0f + 0.002f, 1e-6f);
  // Slot 3 was left without a pose; a radius of zero or less marks its sphere as not in use.
  EXPECT_LE(sp[3].w, 0.0f) << "unposed left arm";
  EXPECT_NEAR(sp[4].w, 0.42f * 0.22f * 2.0f + 0.002f, 1e-6f);
  // Chest front: 0.1 m along the character's +Z (turned to +X), scaled.
  EXPECT_NEAR(sp[5].x, 0.2f, 1e-6f);
  EXPECT_NEAR(sp[5].z, 0.0f, 1e-6f);
  EXPECT_NEAR(sp[5].w, 0.72f * 0.22f * 2.0f + 0.002f, 1e-6f);
  // Without a character matrix the chest offset keeps to the world's +Z.
  const Spheres no_character = collision_spheres(head, s, poses, std::nullopt);
  EXPECT_NEAR(no_character[5].z, 0.2f, 1e-6f);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::hair_physics
