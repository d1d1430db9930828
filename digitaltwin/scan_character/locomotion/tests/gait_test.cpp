#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kelvo/digitaltwin/scan_character/locomotion/gait.hpp"
#include "pose_test_support.hpp"

namespace sc = kelvo::digitaltwin::scan_character;
using pose_test::at;
using pose_test::male;
using pose_test::near;
using sc::BodyJoint;

namespace {

sc::Pose walk(const sc::BodyProxies& body, float speed, float phase, float sole = 0.0f) {
  const sc::GaitParameters g = sc::gait_parameters(speed);
  return sc::gait_pose(body, {speed, phase, g.frequency, g.duty, sole}, nullptr);
}

TEST(GaitParameters, the_table_holds_its_three_knots) {
  struct Knot {
    float v, f, d, bob;
  };
  for (const Knot& k : {Knot{0.5f, 1.02f, 0.60f, 0.024f}, Knot{3.1f, 1.58f, 0.42f, 0.063f},
                        Knot{6.5f, 2.10f, 0.30f, 0.083f}}) {
    const sc::GaitParameters g = sc::gait_parameters(k.v);
    EXPECT_FLOAT_EQ(g.frequency, k.f) << k.v;
    EXPECT_FLOAT_EQ(g.duty, k.d) << k.v;
    EXPECT_FLOAT_EQ(g.bob, k.bob) << k.v;
  }
  EXPECT_FALSE(sc::gait_parameters(3.1f).high_band);
  EXPECT_TRUE(sc::gait_parameters(3.2f).high_band);
}

TEST(Gait, just_above_0008_mps_the_pose_is_close_to_rest) {
  const sc::Pose rest = sc::rest_pose(male());
  for (const float phase : {0.0f, 0.3f, 0.77f}) EXPECT_TRUE(near(walk(male(), 0.009f, phase), rest, 1e-3f)) << phase;
}

TEST(Gait, the_legs_run_half_a_cycle_apart) {
  for (const float v : {1.2f, 3.0f, 6.0f}) {
    for (const float phase : {0.1f, 0.35f, 0.62f}) {
      const sc::Pose now = walk(male(), v, phase);
      const sc::Pose later = walk(male(), v, phase + 0.5f);
      const fw::Vec3 left = at(now, BodyJoint::ankle_left);
      const fw::Vec3 right = at(later, BodyJoint::ankle_right);
      EXPECT_TRUE(near(left, {-right.x, right.y, right.z}, 1e-5f)) << v << " " << phase;
    }
  }
}

TEST(Gait, each_arm_swings_furthest_back_006_after_its_leg_phase_starts) {
  // The right arm's swing angle peaks at leg phase 0.06: its forearm root
  // (the elbow) lies furthest behind the shoulder there.
  const float v = 1.5f;
  float best = 1e9f, best_phase = -1.0f;
  for (int i = 0; i < 400; ++i) {
    const float phase = float(i) / 400.0f;
    const sc::Pose p = walk(male(), v, phase);
    const float back = at(p, BodyJoint::elbow_right).z - at(p, BodyJoint::shoulder_right).z;
    if (back < best) {
      best = back;
      best_phase = phase;
    }
  }
  EXPECT_NEAR(best_phase, 0.06f, 0.015f);
}

TEST(Gait, a_foot_target_out_of_reach_drops_the_pelvis_by_at_most_022) {
  // A cycle frequency this low gives strides of many metres.
  for (const float phase : {0.0f, 0.1f, 0.45f, 0.8f}) {
    const sc::Pose p = sc::gait_pose(male(), {5.0f, phase, 0.2f, 0.4f, 0.0f}, nullptr);
    EXPECT_NEAR(at(p, BodyJoint::pelvis).y, male().joint(BodyJoint::pelvis).y - 0.22f, 1e-5f) << phase;
  }
}

// The lowest of the stance foot's heel and toe tip, both carried by the
// ankle (the foot as one rigid piece, turning about one of them), measured
// one sole lower. The toe joint's own counter-bend is left out: late in the
// stance it lifts the toe tip a little off the floor on purpose.
float lowest_contact(const sc::BodyProxies& body, const sc::Pose& p, std::size_t k, float sole) {
  const sc::LimbJoints& side = sc::LIMB_JOINTS[k];
  const fw::Vec3 down{0.0f, sole, 0.0f};
  const fw::Vec3 heel = k == 0 ? body.heel_right : body.heel_left;
  const fw::Vec3 tip = k == 0 ? body.toe_tip_right : body.toe_tip_left;
  return std::min(sc::carry(p[side.ankle], body.joints[side.ankle], heel - down).y,
                  sc::carry(p[side.ankle], body.joints[side.ankle], tip - down).y);
}

TEST(Gait, the_stance_foot_stays_on_the_floor_less_the_sole_over_random_speeds) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> speed(0.8f, 7.0f), phase(0.0f, 1.0f), sole(0.0f, 0.06f);
  for (int n = 0; n < 300; ++n) {
    const float v = speed(rng), phi = phase(rng), h = sole(rng);
    const sc::BodyProxies& body = n % 2 ? pose_test::female() : male();
    const sc::GaitParameters g = sc::gait_parameters(v);
    const sc::Pose p = sc::gait_pose(body, {v, phi, g.frequency, g.duty, h}, nullptr);
    for (std::size_t k = 0; k < 2; ++k) {
      const float u = phi + 0.5f * float(k) - std::trunc(phi + 0.5f * float(k));
      if (u >= g.duty) continue;
      EXPECT_NEAR(lowest_contact(body, p, k, h), -h, 1e-3f) << "v " << v << " u " << u / g.duty;
    }
  }
}

}  // namespace
