#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/motion_clips.hpp"

namespace sc = kelvo::digitaltwin::scan_character;

namespace {

TEST(MotionClips, the_gait_cycles_carry_their_scalars_and_the_walks_authored_keys) {
  const sc::ScanGaitClips clips = sc::builtin_gait_clips();
  ASSERT_NE(clips.cycles, nullptr);
  struct Scalars {
    float f, d, forward, lateral;
  };
  const std::array<Scalars, 3> expected{{{0.99919f, 0.57937f, 0.22859f, 0.072f},
                                         {1.42167f, 0.27249f, 0.08442f, 0.072f},
                                         {1.9932f, 0.24219f, 0.08101f, 0.072f}}};
  for (std::size_t i = 0; i < 3; ++i) {
    const sc::GaitCycleRecord& c = (*clips.cycles)[i];
    EXPECT_EQ(c.frequency, expected[i].f);
    EXPECT_EQ(c.duty, expected[i].d);
    EXPECT_EQ(c.forward_base, expected[i].forward);
    EXPECT_EQ(c.lateral_base, expected[i].lateral);
  }
  const sc::GaitCycleRecord& walk = (*clips.cycles)[0];
  EXPECT_EQ(walk.body[0], (std::array<float, 8>{-0.00765f, 0.00371f, 0.03941f, 0.04322f, 0.02749f, -0.09028f,
                                                0.00852f, 0.00677f}));
  EXPECT_FLOAT_EQ(walk.stance[0], -0.3308f);
  EXPECT_FLOAT_EQ(walk.stance[16], 0.64268f);
  // The swing track meets the stance: forward base - duty at lift-off, the
  // forward base at touch-down, no lift at either end.
  for (const sc::GaitCycleRecord& c : *clips.cycles) {
    EXPECT_NEAR(c.swing[0][0], -c.duty, 1e-6f);
    EXPECT_NEAR(c.swing[31][0], 0.0f, 1e-6f);
    EXPECT_NEAR(c.swing[0][1], 0.0f, 1e-6f);
  }
}

TEST(MotionClips, the_pose_library_has_five_clips_with_the_authored_first_keys) {
  const sc::ScanPoseLibrary lib = sc::builtin_pose_library();
  EXPECT_EQ(lib.idle.keys.size(), 32u);
  EXPECT_EQ(lib.standing_flight.keys.size(), 24u);
  EXPECT_EQ(lib.standing_landing.keys.size(), 12u);
  EXPECT_EQ(lib.running_flight.keys.size(), 24u);
  EXPECT_EQ(lib.running_landing.keys.size(), 12u);
  EXPECT_EQ(lib.idle.duration, 4.6f);
  EXPECT_EQ(lib.standing_landing.duration, 0.225f);
  EXPECT_EQ(lib.running_landing.duration, 0.3f);
  EXPECT_FLOAT_EQ(lib.idle.keys[0][4], 0.05532f);
  EXPECT_FLOAT_EQ(lib.idle.keys[0][27], 0.03062f);
  EXPECT_FLOAT_EQ(lib.running_flight.keys[0][3], 0.27842f);
  EXPECT_FLOAT_EQ(lib.running_flight.keys[0][11], 0.85f);
  // The five clips lie one after the other in one table.
  EXPECT_EQ(lib.standing_flight.keys.data(), lib.idle.keys.data() + 32);
  EXPECT_EQ(lib.running_landing.keys.data() + 12, lib.idle.keys.data() + 104);
  for (const sc::PoseClip* clip : {&lib.idle, &lib.standing_flight, &lib.standing_landing, &lib.running_flight,
                                   &lib.running_landing})
    for (const sc::PoseKey& k : clip->keys)
      for (float v : k) EXPECT_TRUE(std::isfinite(v));
}

// Clips and procedure at the cycles' own knots (where the band weight puts
// one cycle alone) and with the cycles' own frequency and duty. The clips
// were sampled from the procedure there, so what both lay on the body
// agrees: the torso's turns and sway, the feet's heights and their distance
// apart along z, and the arms' directions. Where the stride sits differs on
// purpose: the cycles' authored forward base places both feet (F - d / 2)
// strides back (0.11 m at the run), and the reach limit then sets the
// pelvis height a little differently. The walk keeps its authored first
// body key and stance pitch, so its feet only agree within centimetres.
struct Worst {
  float turn = 0, sway = 0, foot_height = 0, foot_spread = 0, arm_angle = 0;
};

float angle(fw::Quat a, fw::Quat b) { return 2.0f * std::acos(std::min(std::abs(a.dot(b)), 1.0f)); }

Worst clip_against_procedure(float v) {
  const sc::BodyProxies body = sc::body_contact_proxies(sc::BodySex::Male);
  const sc::ScanGaitClips clips = sc::builtin_gait_clips();
  Worst w;
  const sc::GaitTiming t = sc::gait_clip_timing(clips, v);
  for (int i = 0; i < 64; ++i) {
    const float phase = (float(i) + 0.5f) / 64.0f;
    const sc::Pose p = sc::gait_pose(body, {v, phase, t.frequency, t.duty, 0.0f}, nullptr);
    const sc::Pose c = sc::gait_pose(body, {v, phase, t.frequency, t.duty, 0.0f}, &clips);
    for (std::size_t j : {0u, 1u, 2u, 17u}) w.turn = std::max(w.turn, angle(c[j].rotation, p[j].rotation));
    w.sway = std::max(w.sway, std::abs(c[0].translation.x - p[0].translation.x));
    for (std::size_t j : {5u, 12u})
      w.foot_height = std::max(w.foot_height, std::abs(c[j].translation.y - p[j].translation.y));
    const float spread_c = c[12].translation.z - c[5].translation.z;
    const float spread_p = p[12].translation.z - p[5].translation.z;
    w.foot_spread = std::max(w.foot_spread, std::abs(spread_c - spread_p));
    for (const sc::LimbJoints& side : sc::LIMB_JOINTS) {
      const auto dir = [](const sc::Pose& q, std::uint64_t a, std::uint64_t b) {
        return (q[b].translation - q[a].translation).normalize();
      };
      for (const auto& [a, b] : {std::pair{side.shoulder, side.elbow}, std::pair{side.elbow, side.wrist}})
        w.arm_angle = std::max(w.arm_angle, std::acos(std::min(dir(c, a, b).dot(dir(p, a, b)), 1.0f)));
    }
  }
  return w;
}

TEST(MotionClips, clip_and_procedural_gait_agree_on_torso_feet_and_arms) {
  struct Limits {
    float v, turn, sway, foot;
  };
  // The clips compose the chest as yaw x pitch x roll, the procedure as
  // pitch x yaw: at a sprint's lean that alone turns the chest by 0.03.
  for (const Limits& l : {Limits{1.35f, 0.12f, 0.01f, 0.07f}, Limits{3.1f, 0.04f, 0.001f, 0.002f},
                          Limits{5.8f, 0.04f, 0.001f, 0.002f}}) {
    const Worst w = clip_against_procedure(l.v);
    std::printf("clip vs procedural gait at %.2f m/s: turns %.4f rad, sway %.4f m, foot height %.4f m, foot spread "
                "%.4f m, arm directions %.4f rad\n",
                double(l.v), double(w.turn), double(w.sway), double(w.foot_height), double(w.foot_spread),
                double(w.arm_angle));
    EXPECT_LT(w.turn, l.turn) << l.v;
    EXPECT_LT(w.sway, l.sway) << l.v;
    EXPECT_LT(w.foot_height, l.foot) << l.v;
    EXPECT_LT(w.foot_spread, l.foot) << l.v;
    EXPECT_LT(w.arm_angle, 0.1f) << l.v;
  }
}

}  // namespace
