/*
 * Feeds advance_pose chosen inputs on a bare rig and checks the returned PoseFrame and the fields
 * it leaves in the rig, then repeats key cases in the headless app, where joints, contact shapes
 * and the held object are entities. The rig carries speed, phase, fidget and airborne weight from
 * one call to the next, so the order of calls within a test matters and runs to be compared start
 * from equal rigs. Inputs left out of the braces count as absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "character_app_fixture.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/pose_recipes.hpp"
#include "kelvo/digitaltwin/scan_character/pose_system.hpp"
#include "kelvo/digitaltwin/scan_character/rig_setup.hpp"

namespace scan_test {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float DT = 1.0f / 60.0f;

// The index feeds the rig's seed: equal indexes give identical rigs, different ones may fidget at
// different times.
sc::Rig fresh_rig(std::uint32_t index = 7) { return sc::new_rig(sc::BodySex::Male, fw::Entity::from_raw(index, 1)); }

TEST(PoseSystemLayers, standing_still_is_the_rest_pose_under_the_fidget) {
  sc::Rig rig = fresh_rig();
  for (int i = 0; i < 30; ++i) {
    const sc::PoseFrame f = sc::advance_pose(rig, {}, DT, nullptr, nullptr);
    // Idle weight 1: the pose is the fidget pose alone, over a rest base.
    const sc::FidgetState fidget{rig.idle_clock, rig.fidget_offset, rig.fidget_progress, rig.fidget_side,
                                 rig.fidget_variant};
    // Built after the call, from the clock and progress that the step left in the rig; values read
    // before it would describe the previous frame.
    sc::Pose expected = sc::idle_pose_procedural(rig.rest, fidget);
    // The hands and fingers then hang from the wrists with curl 0.16.
    for (std::size_t j = 0; j < 18; ++j) {
      EXPECT_LT((f.pose[j].translation - expected[j].translation).length(), 1e-6f) << j;
      // A quaternion and its negative are the same rotation, so the absolute dot product is
      // compared with 1.
      EXPECT_NEAR(std::abs(f.pose[j].rotation.dot(expected[j].rotation)), 1.0f, 1e-6f) << j;
    }
    EXPECT_EQ(rig.speed, 0.0f);
  }
}

TEST(PoseSystemLayers, fidgets_wait_25_to_61_s_the_first_085_to_205) {
  for (std::uint32_t seed = 1; seed < 40; ++seed) {
    sc::Rig rig = fresh_rig(seed);
    const float dt = 0.01f;
    float clock = 0.0f, started = -1.0f, ended = 0.0f;
    int fidgets = 0;
    std::uint8_t last_variant = rig.fidget_variant;
    for (int i = 0; i < 3000; ++i) {
      // Progress is negative while waiting and zero or more while a fidget runs, so a change of
      // sign across one step marks a start or an end.
      const float before = rig.fidget_progress;
      (void)sc::advance_pose(rig, {}, dt, nullptr, nullptr);
      clock += dt;
      if (before < 0.0f && rig.fidget_progress >= 0.0f) {
        // The first wait counts from time zero and the later ones from the end of the previous
        // fidget. Starts and ends are only seen at whole steps, hence the tolerance of dt.
        const float wait = clock - ended;
        if (fidgets == 0) {
          EXPECT_GE(wait, 0.85f - dt) << seed;
          EXPECT_LE(wait, 2.05f + dt) << seed;
        } else {
          EXPECT_GE(wait, 2.5f - dt) << seed;
          EXPECT_LE(wait, 6.1f + dt) << seed;
        }
        // A fidget does not repeat the variant before it, and the first one also differs from the
        // variant the rig began with.
        EXPECT_NE(rig.fidget_variant, last_variant) << seed;
        last_variant = rig.fidget_variant;
        started = clock;
        ++fidgets;
      }
      if (before >= 0.0f && rig.fidget_progress < 0.0f) {
        EXPECT_NEAR(clock - started, 2.45f, 2.0f * dt) << seed;
        ended = clock;
      }
    }
    // With the longest waits the third fidget starts at 2.05 + 2.45 + 6.1 + 2.45 + 6.1 = 19.15 s,
    // well within the 30 s that 3000 steps cover.
    EXPECT_GE(fidgets, 3) << seed;
  }
}

TEST(PoseSystemLayers, no_fidget_runs_while_a_traversal_applies) {
  sc::Rig rig = fresh_rig();
  // Shorter than one step of 1/60 s, so a fidget would be due at once if the traversal did not
  // hold it back. The idle clock stands still as well.
  rig.fidget_wait = 0.01f;
  const sc::ScanTraversal traversal{.state = 1, .elapsed = 0.3f, .speed = 1.0f, .side = 1.0f};
  for (int i = 0; i < 20; ++i) (void)sc::advance_pose(rig, {.traversal = &traversal}, DT, nullptr, nullptr);
  EXPECT_EQ(rig.fidget_progress, -1.0f);
  EXPECT_EQ(rig.idle_clock, 0.0f);
}

TEST(PoseSystemLayers, speed_10_moves_like_7_and_nan_stands_still) {
  sc::Rig fast = fresh_rig(), seven = fresh_rig(), still = fresh_rig();
  // 120 steps are two seconds. At a rate of 7.5 the gap to the target shrinks to e^-15 of its
  // size, far below the 1e-3 allowed.
  for (int i = 0; i < 120; ++i) {
    (void)sc::advance_pose(fast, {.speed = 10.0f}, DT, nullptr, nullptr);
    (void)sc::advance_pose(seven, {.speed = 7.0f}, DT, nullptr, nullptr);
    (void)sc::advance_pose(still, {.speed = NaN}, DT, nullptr, nullptr);
  }
  // The limit acts on the requested speed before smoothing, so both rigs take the same path and
  // match exactly, not just at the end.
  EXPECT_EQ(fast.speed, seven.speed);
  EXPECT_EQ(fast.phase, seven.phase);
  EXPECT_NEAR(seven.speed, 7.0f, 1e-3f);
  // NaN has to be caught before the smoothing: once stored in the rig's speed it would carry into
  // each later frame.
  EXPECT_EQ(still.speed, 0.0f);
  EXPECT_EQ(still.phase, 0.0f);
}

TEST(PoseSystemLayers, speed_rises_at_rate_75_falls_at_rate_10_and_snaps_to_zero) {
  sc::Rig rig = fresh_rig();
  (void)sc::advance_pose(rig, {.speed = 2.0f}, 0.05f, nullptr, nullptr);
  // An exponential approach: 1 - e^-0.375 is about 0.313, so one step of 0.05 s covers that share
  // of the way to 2 and gives about 0.625. Written this way the result depends on elapsed time and
  // not on how many frames it was cut into.
  EXPECT_FLOAT_EQ(rig.speed, (1.0f - std::exp(-7.5f * 0.05f)) * 2.0f);
  const float up = rig.speed;
  (void)sc::advance_pose(rig, {.speed = 0.0f}, 0.05f, nullptr, nullptr);
  // e^-0.5 is about 0.607, so the speed falls from 0.625 to about 0.379.
  EXPECT_FLOAT_EQ(rig.speed, std::exp(-10.0f * 0.05f) * up);
  for (int i = 0; i < 40; ++i) (void)sc::advance_pose(rig, {.speed = 0.0f}, 0.05f, nullptr, nullptr);
  // Decay alone would leave a tiny positive speed, about e^-20 of the start, so an exact zero
  // shows the snap.
  EXPECT_EQ(rig.speed, 0.0f);
}

TEST(PoseSystemLayers, airborne_fades_in_at_14_and_out_at_23_per_second) {
  sc::Rig rig = fresh_rig();
  const sc::ScanAirborne up{1}, down{0};
  (void)sc::advance_pose(rig, {.airborne = &up}, 0.05f, nullptr, nullptr);
  // This fade is linear: 14 × 0.05 = 0.7. The second step would reach 1.4 and is held at 1.
  EXPECT_FLOAT_EQ(rig.airborne_weight, 0.7f);
  (void)sc::advance_pose(rig, {.airborne = &up}, 0.05f, nullptr, nullptr);
  EXPECT_EQ(rig.airborne_weight, 1.0f);
  (void)sc::advance_pose(rig, {.airborne = &down}, 0.02f, nullptr, nullptr);
  // 23 × 0.02 = 0.46 comes off. The next step would take 1.15 from the 0.54 that is left, so the
  // weight stops at 0.
  EXPECT_FLOAT_EQ(rig.airborne_weight, 1.0f - 0.46f);
  (void)sc::advance_pose(rig, {.airborne = &down}, 0.05f, nullptr, nullptr);
  EXPECT_EQ(rig.airborne_weight, 0.0f);
}

TEST(PoseSystemLayers, a_hidden_character_keeps_its_phase_and_clears_its_jump_state) {
  sc::Rig rig = fresh_rig();
  const sc::ScanAirborne up{1};
  for (int i = 0; i < 30; ++i) (void)sc::advance_pose(rig, {.speed = 2.0f, .airborne = &up}, DT, nullptr, nullptr);
  // Filled in by hand so that the hidden frame has something to clear.
  rig.jump_state = {{1, 0.5f}, {1, 0.02f}, 1.0f};
  const float phase = rig.phase, speed = rig.speed;
  (void)sc::advance_pose(rig, {.speed = 2.0f, .hidden = true, .airborne = &up}, DT, nullptr, nullptr);
  // The walk is frozen and can go on where it stopped, while the jump is dropped even though the
  // airborne input is still set; otherwise the character could reappear partway through an old
  // jump.
  EXPECT_EQ(rig.phase, phase);
  EXPECT_EQ(rig.speed, speed);
  EXPECT_EQ(rig.airborne_weight, 0.0f);
  EXPECT_EQ(rig.jump_state, sc::RigJumpState{});
}

TEST(PoseSystemLayers, without_hand_targets_the_hands_hang_with_curl_016) {
  sc::Rig rig = fresh_rig();
  const sc::ScanFingerCurl curl{1.2f, 1.2f};  // counts only for an active side
  const sc::PoseFrame f = sc::advance_pose(rig, {.curl = &curl}, DT, nullptr, nullptr);
  for (const sc::LimbJoints& side : sc::LIMB_JOINTS) {
    // The curl turns the hand relative to its wrist, with the sign taken from the side so that the
    // two hands mirror each other.
    const fw::Quat expected = f.pose[side.wrist].rotation * sc::qz(side.side * 0.16f);
    EXPECT_NEAR(std::abs(f.pose[side.hand].rotation.dot(expected)), 1.0f, 1e-6f);
  }
}

// Both sides start active and share one direction along +z. The character's right is on -x, so
// right-hand positions have a negative x.
sc::ScanHandTargets reaching(fw::Vec3 right, fw::Vec3 left) {
  sc::ScanHandTargets t;
  t.frame = fw::Transform::from_xyz(0.0f, 1.1f, 0.6f);
  t.right = {1, right, {0.0f, 0.0f, 1.0f}};
  t.left = {1, left, {0.0f, 0.0f, 1.0f}};
  return t;
}

TEST(PoseSystemHands, the_forward_pull_is_at_most_018_and_the_spheres_close_the_rest) {
  sc::Rig rig = fresh_rig();
  // Far beyond reach straight ahead.
  const sc::ScanHandTargets far = reaching({-0.2f, 1.2f, 1.6f}, {0.2f, 1.2f, 1.6f});
  const sc::PoseFrame f = sc::advance_pose(rig, {.hands = &far}, DT, nullptr, nullptr);
  ASSERT_TRUE(f.held);
  EXPECT_LE(f.pull.length(), 1.6f);
  // The pull runs toward the body, along -z. Its forward stage ends at 0.18, so a larger value
  // shows that the reach spheres added the rest.
  EXPECT_LT(f.pull.z, -0.18f + 1e-6f);  // the forward pull first, then more from the spheres
  // The object shifts by exactly the pull, which keeps it together with the hands.
  EXPECT_EQ(f.held->translation, far.frame.translation + f.pull);
  // Each wrist lies on its reach sphere, or just inside it when the other
  // side's last pull moved both.
  for (std::size_t k = 0; k < 2; ++k) {
    const sc::LimbJoints& side = sc::LIMB_JOINTS[k];
    // The shoulder comes from the posed joint 1 and not from the rest pose, since the body may
    // have moved under the arm.
    const sc::ArmChainRest chain = sc::arm_chain_rest(side, rig.rest, f.pose[1]);
    // Upper arm plus forearm less 0.008, so the elbow stops just short of straight.
    const float reach = chain.upper.length() + chain.forearm.length() - 0.008f;
    const float d = (f.pose[side.wrist].translation - chain.shoulder).length();
    EXPECT_LE(d, reach + 1e-5f);
    EXPECT_GT(d, reach - 0.005f);
  }
  // A target a little past reach along the forward axis needs less than the
  // 0.18 cap and nothing more.
  const sc::ScanHandTargets near_target = reaching({-0.2f, 1.2f, 0.55f}, {0.2f, 1.2f, 0.55f});
  const sc::PoseFrame g = sc::advance_pose(rig, {.hands = &near_target}, DT, nullptr, nullptr);
  EXPECT_GT(g.pull.length(), 0.0f);
  EXPECT_LE(g.pull.length(), 0.18f + 1e-6f);
}

TEST(PoseSystemHands, a_non_finite_target_counts_as_inactive_and_a_non_finite_frame_as_none) {
  sc::Rig rig = fresh_rig();
  const sc::ScanHandTargets good = reaching({-0.2f, 1.2f, 0.4f}, {0.2f, 1.2f, 0.4f});
  sc::ScanHandTargets bad = good;
  bad.left.position.x = NaN;
  // Each call changes its rig, so both runs get a copy of the same start; otherwise carried state
  // could make the poses differ.
  sc::Rig r1 = rig, r2 = rig;
  const sc::PoseFrame with_bad = sc::advance_pose(r1, {.hands = &bad}, DT, nullptr, nullptr);
  sc::ScanHandTargets right_only = good;
  right_only.left.active = 0;
  const sc::PoseFrame expected = sc::advance_pose(r2, {.hands = &right_only}, DT, nullptr, nullptr);
  // One NaN coordinate switches off that side alone: the pose equals the one with the left hand
  // inactive, and the right hand goes on holding the object.
  EXPECT_EQ(with_bad.pose, expected.pose);
  for (const sc::JointPose& j : with_bad.pose) EXPECT_TRUE(j.rotation.is_finite() && std::isfinite(j.translation.y));
  ASSERT_TRUE(with_bad.held);
  EXPECT_TRUE(std::isfinite(with_bad.held->translation.x));

  sc::ScanHandTargets bad_frame = good;
  // Without a usable frame there is nowhere to put the object, so both hand targets are ignored
  // and the pose equals one made with no targets.
  bad_frame.frame.rotation.x = NaN;
  sc::Rig r3 = rig, r4 = rig;
  const sc::PoseFrame none = sc::advance_pose(r3, {.hands = &bad_frame}, DT, nullptr, nullptr);
  const sc::PoseFrame without = sc::advance_pose(r4, {}, DT, nullptr, nullptr);
  EXPECT_FALSE(none.held);
  EXPECT_EQ(none.pose, without.pose);
}

TEST(PoseSystemHands, finger_curl_counts_for_an_active_side_and_nan_curls_1_04) {
  sc::Rig rig = fresh_rig();
  sc::ScanHandTargets hands = reaching({-0.2f, 1.2f, 0.4f}, {0.2f, 1.2f, 0.4f});
  const sc::ScanFingerCurl curl{NaN, 9.0f};
  const sc::PoseFrame f = sc::advance_pose(rig, {.hands = &hands, .curl = &curl}, DT, nullptr, nullptr);
  // NaN falls back to 1.04 and 9.0 is held to the upper limit of 1.5. Neither gives 0.16, the curl
  // of a hanging hand.
  const std::array<float, 2> expected{1.04f, 1.5f};
  for (std::size_t k = 0; k < 2; ++k) {
    const sc::LimbJoints& side = sc::LIMB_JOINTS[k];
    const fw::Quat hand = f.pose[side.wrist].rotation * sc::qz(side.side * expected[k]);
    EXPECT_NEAR(std::abs(f.pose[side.hand].rotation.dot(hand)), 1.0f, 1e-6f) << k;
  }
}

TEST(PoseSystemRig, matrices_are_written_only_with_garment_rig_and_an_outfit) {
  kelvo::apparel::WardrobeOutfit outfit;
  sc::Rig rig = fresh_rig();
  (void)sc::advance_pose(rig, {.speed = 1.0f}, DT, nullptr, nullptr);
  // pose_valid says whether the stored matrices belong to this frame. It needs both the garment
  // flag and an outfit: here both are missing, and below the flag alone is still not enough.
  EXPECT_EQ(rig.pose_valid, 0u);
  rig.garment_rig = 1;
  (void)sc::advance_pose(rig, {.speed = 1.0f}, DT, nullptr, nullptr);
  EXPECT_EQ(rig.pose_valid, 0u);
  const sc::ScanSeated seated{0.4f};
  const sc::PoseFrame f = sc::advance_pose(rig, {.speed = 1.0f, .outfit = &outfit, .seated = &seated}, DT, nullptr, nullptr);
  EXPECT_EQ(rig.pose_valid, 1u);
  EXPECT_EQ(rig.seat_weight, 0.4f);
  for (std::size_t j = 0; j < sc::JOINT_COUNT; ++j) {
    // A joint matrix carries points from the rest pose to the current one, so the joint's own rest
    // point must land on its posed position.
    const fw::Vec3 mapped = rig.joint_matrices[j].transform_point3(rig.rest.joints[j]);
    EXPECT_LT((mapped - f.pose[j].translation).length(), 1e-5f) << j;
  }
  EXPECT_EQ(rig.foot_points[2], f.pose[5].translation);
  EXPECT_EQ(rig.foot_points[7], f.pose[12].translation);
  // Hidden, the matrices are not this frame's either.
  (void)sc::advance_pose(rig, {.speed = 1.0f, .outfit = &outfit}, DT, nullptr, nullptr);
  ASSERT_EQ(rig.pose_valid, 1u);
  (void)sc::advance_pose(rig, {.speed = 1.0f, .hidden = true, .outfit = &outfit}, DT, nullptr, nullptr);
  EXPECT_EQ(rig.pose_valid, 0u);
  // The matrices of earlier calls stay in the rig, so turning the flag off has to clear pose_valid
  // or a reader would take old ones for new.
  rig.garment_rig = 0;
  (void)sc::advance_pose(rig, {.speed = 1.0f, .outfit = &outfit}, DT, nullptr, nullptr);
  EXPECT_EQ(rig.pose_valid, 0u);
}

TEST(PoseSystemRig, a_non_finite_traversal_time_leaves_the_pose_alone) {
  sc::Rig a = fresh_rig(), b = fresh_rig();
  // The state says that a traversal runs but its time is unusable, so it is ignored as a whole.
  // Both rigs start equal, which lets the poses be compared exactly.
  const sc::ScanTraversal broken{.state = 1, .elapsed = NaN, .speed = 1.0f, .side = 1.0f};
  const sc::PoseFrame with = sc::advance_pose(a, {.speed = 1.5f, .traversal = &broken}, DT, nullptr, nullptr);
  const sc::PoseFrame without = sc::advance_pose(b, {.speed = 1.5f}, DT, nullptr, nullptr);
  EXPECT_EQ(with.pose, without.pose);
}

// The headless app: joints, contact shapes and the held object.
class PoseApp : public CharacterApp {
protected:
  // ScanLocomotion is what gives the character its rig; when it is removed, the rig goes too.
  fw::Entity spawn_posed(float speed) {
    const fw::Entity c = app.world().spawn(sc::ScanCharacter{}, sc::ScanLocomotion{speed}).id();
    frames(3);
    return c;
  }
  // Returns the live component, so a test that needs the old values after more frames has to copy
  // them.
  const sc::Rig& rig(fw::Entity c) { return *app.world().get<sc::Rig>(c); }
  const fw::Transform& transform(fw::Entity e) { return *app.world().get<fw::Transform>(e); }
};

TEST_F(PoseApp, the_contact_shapes_follow_their_joints_and_the_left_arm_stays_on_plus_x) {
  const fw::Entity c = spawn_posed(2.0f);
  std::array<fw::Entity, 5> shapes{};
  for (fw::Entity& s : shapes) s = app.world().spawn(fw::Transform{}).id();
  // The fields run head, chest, neck, left arm, right arm, the same order as the rest points
  // below, so index 3 is the left arm and 4 the right.
  app.world().entity(c).insert(sc::HairPhysicsRig{shapes[0], shapes[1], shapes[2], shapes[3], shapes[4]});
  frames(10);
  const sc::Rig r = rig(c);
  const std::array<fw::Vec3, 5> points = sc::contact_rest_points(r.head_point());
  for (std::size_t i = 0; i < 5; ++i) {
    const std::size_t j = static_cast<std::size_t>(sc::CONTACT_SHAPE_JOINTS[i]);
    const fw::Transform& joint = transform(r.joints[j]);
    // A shape sits rigidly on its joint: the offset between their rest points is turned by the
    // joint's rotation and added to its position.
    const fw::Vec3 expected = joint.translation + joint.rotation * (points[i] - r.rest.joints[j]);
    EXPECT_LT((transform(shapes[i]).translation - expected).length(), 1e-5f) << i;
    EXPECT_EQ(transform(shapes[i]).rotation, joint.rotation) << i;
  }
  EXPECT_GT(transform(shapes[3]).translation.x, 0.05f);   // upper_arm_left
  EXPECT_LT(transform(shapes[4]).translation.x, -0.05f);  // upper_arm_right
  // Once the rig goes the shapes are left at their rest points: the left
  // arm's still on +x.
  app.world().entity(c).remove<sc::ScanLocomotion>();
  frames(2);
  EXPECT_FALSE(app.world().get<sc::Rig>(c));
  EXPECT_EQ(transform(shapes[3]).translation, points[3]);
  EXPECT_GT(points[3].x, 0.0f);
  EXPECT_LT(points[4].x, 0.0f);
}

TEST_F(PoseApp, walking_moves_the_joints_and_the_same_pose_marks_nothing) {
  const fw::Entity c = spawn_posed(1.4f);
  frames(20);
  const sc::Rig r = rig(c);
  // 20 frames are a third of a second, so 1 - e^-2.5, about 0.92, of the way to 1.4 is covered:
  // roughly 1.29, even without the frames before.
  EXPECT_GT(r.speed, 1.0f);
  EXPECT_GT(r.phase, 0.0f);
  const fw::Vec3 ankle = transform(r.joints[5]).translation;
  frames(5);
  EXPECT_NE(transform(r.joints[5]).translation, ankle);
  // Stopped and still (no time passing): no joint is written again.
  std::vector<fw::Tick> ticks;
  for (fw::Entity j : r.joints) ticks.push_back(app.world().get_mut<fw::Transform>(j)->last_changed());
  // The walking speed is still requested, but a step of zero length moves neither speed nor phase,
  // so the pose comes out equal and the joints are not written.
  frame(0.0f);
  for (std::size_t i = 0; i < r.joints.size(); ++i)
    EXPECT_EQ(app.world().get_mut<fw::Transform>(r.joints[i])->last_changed(), ticks[i]) << i;
}

TEST_F(PoseApp, the_held_object_takes_the_pulled_frame_and_a_bad_target_leaves_it_finite) {
  const fw::Entity c = spawn_posed(0.0f);
  // The scale of 2 shows that the held object takes position and rotation from the frame but keeps
  // its own scale.
  const fw::Entity held = app.world().spawn(fw::Transform::from_scale({2.0f, 2.0f, 2.0f})).id();
  sc::ScanHandTargets hands = reaching({-0.2f, 1.2f, 1.6f}, {0.2f, 1.2f, 1.6f});
  hands.held = held;
  app.world().entity(c).insert(hands);
  frame();
  const fw::Transform& t = transform(held);
  EXPECT_LT(t.translation.z, hands.frame.translation.z - 0.18f);
  EXPECT_EQ(t.scale, fw::Vec3(2.0f, 2.0f, 2.0f));
  const fw::Tick written = app.world().get_mut<fw::Transform>(held)->last_changed();
  frame(0.0f);  // the same pose (no breathing): the same frame, not written
  EXPECT_EQ(app.world().get_mut<fw::Transform>(held)->last_changed(), written);
  // A NaN frame leaves the object where it was.
  const fw::Transform before = transform(held);
  hands.frame.translation.y = NaN;
  // Inserting replaces the targets on the character; changing the local copy alone would have no
  // effect.
  app.world().entity(c).insert(hands);
  frame();
  EXPECT_EQ(transform(held), before);
}

}  // namespace
}  // namespace scan_test
