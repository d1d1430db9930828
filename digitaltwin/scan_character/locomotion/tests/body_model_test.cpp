/*
 * Checks the rest skeleton, the per-point skin weights, the reduction to four joints, the matrix
 * blend and the mesh-level weight generator. Most tests start from the body proxies of one sex and
 * ask for the weights at chosen or random points. A weight record holds four joint and weight
 * pairs, largest first, with unused slots set to joint 0 and weight 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/skin_weights.hpp"

namespace sc = kelvo::digitaltwin::scan_character;
using sc::BodyJoint;
using sc::SkinRegion;

namespace {

std::size_t j(BodyJoint joint) { return static_cast<std::size_t>(joint); }

// The vectors are compared exactly, so even a change in the order of float operations behind a
// constant can fail here.
TEST(BodyModel, rest_joints_follow_the_sex_constants_and_sides) {
  const sc::BodyProxies male = sc::body_contact_proxies(sc::BodySex::Male);
  const sc::BodyProxies female = sc::body_contact_proxies(sc::BodySex::Female);
  EXPECT_EQ(male.joints[j(BodyJoint::pelvis)], fw::Vec3(0.0f, 0.859f, 0.022f));
  EXPECT_EQ(female.joints[j(BodyJoint::chest)], fw::Vec3(0.0f, 1.1475606f, 0.012f));
  EXPECT_EQ(male.joints[j(BodyJoint::head)], sc::scalp_pivot(sc::BodySex::Male));
  EXPECT_EQ(male.joints[j(BodyJoint::head)], fw::Vec3(0.0f, 1.5890779f, 0.048f));
  EXPECT_EQ(female.joints[j(BodyJoint::head)], fw::Vec3(0.0f, 1.5384452f, 0.043f));
  EXPECT_EQ(sc::scalp_head_radius(sc::BodySex::Female), 0.072f);
  EXPECT_EQ(male.joints[j(BodyJoint::wrist_right)], fw::Vec3(-0.373f, 0.89f, 0.058f));
  EXPECT_EQ(male.joints[j(BodyJoint::wrist_left)], fw::Vec3(0.373f, 0.89f, 0.058f));
  EXPECT_EQ(male.joints[j(BodyJoint::hip_right)].y, 0.835f);
  EXPECT_LT(male.joints[j(BodyJoint::hip_right)].x, 0.0f);
  EXPECT_EQ(male.joints[j(BodyJoint::hip_left)].x, -male.joints[j(BodyJoint::hip_right)].x);
  // Written as sums because a rounded decimal could miss the exact float. The x is about -0.218
  // and the z 0.087.
  EXPECT_EQ(male.joints[j(BodyJoint::toe_right)], fw::Vec3(-(0.179f + 0.63f * 0.062f), 0.035f, 0.162f - 0.075f));
  EXPECT_EQ(male.heel_left, fw::Vec3(0.179f, 0.0f, -0.099f));
  EXPECT_EQ(male.toe_tip_right, fw::Vec3(-(0.179f + 0.72f * 0.062f), 0.0f, 0.162f - 0.012f));
  // The neck is placed from the head pivot by an offset scaled with body height. For the female
  // body it lies about 0.190 below the pivot and 0.041 behind it.
  const fw::Vec3 pivot = female.joints[j(BodyJoint::head)];
  EXPECT_EQ(female.joints[j(BodyJoint::neck)],
            fw::Vec3(pivot.x, pivot.y - 0.196f * 0.97004277f, pivot.z - 0.042f * 0.97004277f));
  EXPECT_EQ(female.height_scale, 0.97004277f);
  EXPECT_EQ(female.sex, sc::BodySex::Female);
}

// One row of the weight table: a point, the region it belongs to and the expected record. Joint 0
// is the pelvis and also the filler of unused slots, so only the weight tells the two apart.
struct WeightCase {
  const char* name;
  SkinRegion region;
  fw::Vec3 point;
  bool override_flag;
  float override_value;
  std::array<std::uint16_t, 4> joints;
  std::array<float, 4> weights;
};

TEST(BodyModel, skin_weight_table) {
  const sc::BodyProxies male = sc::body_contact_proxies(sc::BodySex::Male);
  const fw::Vec3 knee = male.joints[j(BodyJoint::knee_left)];
  const WeightCase cases[] = {
      {"hat is all head", SkinRegion::Hat, {0.3f, 0.2f, -1.0f}, false, 0.0f, {2, 0, 0, 0}, {1, 0, 0, 0}},
      {"eyes are all head", SkinRegion::ScanEyes, {0.03f, 1.58f, 0.1f}, false, 0.0f, {2, 0, 0, 0}, {1, 0, 0, 0}},
      {"backpack is all chest", SkinRegion::Backpack, {0.0f, 1.2f, -0.2f}, false, 0.0f, {1, 0, 0, 0}, {1, 0, 0, 0}},
      {"shoe far above the knee is all hip", SkinRegion::Shoes, {0.1f, knee.y + 0.2f, 0.0f}, false, 0.0f,
       {10, 0, 0, 0}, {1, 0, 0, 0}},
      {"top at the hip beside the pelvis is all pelvis", SkinRegion::Top, {0.15f, 0.5f, 0.0f}, false, 0.0f,
       {0, 0, 0, 0}, {1, 0, 0, 0}},
  };
  // Trousers never follow the arms: a full override changes nothing.
  for (const fw::Vec3 p : {fw::Vec3{0.15f, 1.05f, 0.0f}, fw::Vec3{-0.25f, 1.2f, 0.0f}}) {
    // The whole record is compared, joints and weights alike. The two points lie on opposite sides
    // of the body, so both arms are covered.
    EXPECT_EQ(sc::body_skin_weights(male, p, SkinRegion::Trousers, true, 1.0f),
              sc::body_skin_weights(male, p, SkinRegion::Trousers, false, 0.0f));
  }
  for (const WeightCase& c : cases) {
    const sc::JointWeights w = sc::body_skin_weights(male, c.point, c.region, c.override_flag, c.override_value);
    // Joint indices must match exactly, while the weights below may be off by rounding.
    EXPECT_EQ(w.joints, c.joints) << c.name;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(w.weights[k], c.weights[k], 1e-6f) << c.name;
    }
  }
}

TEST(BodyModel, arm_override_lifts_the_arm_share_of_a_top) {
  const sc::BodyProxies male = sc::body_contact_proxies(sc::BodySex::Male);
  // The same point as the pelvis row of the table above, where the computed arm share is 0.
  // Whatever the arm holds here therefore comes from the override.
  const fw::Vec3 hip_top{0.15f, 0.5f, 0.0f};
  // The override value becomes the arm share: with 0.25 the shoulder chain
  // holds a quarter, the torso the rest.
  const sc::JointWeights w = sc::body_skin_weights(male, hip_top, SkinRegion::Top, true, 0.25f);
  float arm = 0.0f;
  // Joints 14 to 16 are the left arm, the side of a positive x. Their weights are summed because
  // the share may be split along the chain and may land in any slot.
  for (int k = 0; k < 4; ++k)
    if (w.joints[k] == 14 || w.joints[k] == 15 || w.joints[k] == 16) {
      arm += w.weights[k];
    }
  EXPECT_NEAR(arm, 0.25f, 1e-6f);
  // A NaN override loses to the computed share (0 here).
  const sc::JointWeights nan = sc::body_skin_weights(male, hip_top, SkinRegion::Top, true, std::nanf(""));
  // The same joints as without an override, so the NaN has not reached the weights.
  EXPECT_EQ(nan.joints, (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
}

TEST(BodyModel, x_zero_uses_the_left_side_and_ties_keep_the_lower_joint) {
  const sc::BodyProxies male = sc::body_contact_proxies(sc::BodySex::Male);
  const fw::Vec3 knee = male.joints[j(BodyJoint::knee_left)];
  // The point is as far from one leg as from the other, so only the rule for x = 0 decides the
  // side.
  const sc::JointWeights w = sc::body_skin_weights(male, {0.0f, knee.y + 0.2f, 0.0f}, SkinRegion::Shoes, false, 0);
  EXPECT_EQ(w.joints[0], 10);  // hip_left
  // Equal weights keep the lower joint first; zeros never enter.
  std::array<float, sc::JOINT_COUNT> acc{};
  // Joints 17 and 4 tie at 0.25 behind joint 9 at 0.5, which gives the order 9, 4, 17. The fourth
  // slot is filler. The weights already sum to 1, so scaling them to a sum of 1 would not change
  // the expected values.
  acc[17] = 0.25f;
  acc[4] = 0.25f;
  acc[9] = 0.5f;
  const sc::JointWeights tie = sc::keep_four_largest(acc);
  EXPECT_EQ(tie.joints, (std::array<std::uint16_t, 4>{9, 4, 17, 0}));
  EXPECT_EQ(tie.weights, (std::array<float, 4>{0.5f, 0.25f, 0.25f, 0.0f}));
}

TEST(BodyModel, random_body_points_give_sorted_normalised_records) {
  // The fixed seed repeats the same generator sequence on each run, so a failing point can be
  // found again.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(-0.5f, 0.5f), y(0.0f, 1.8f), z(-0.2f, 0.2f);
  for (sc::BodySex sex : {sc::BodySex::Male, sc::BodySex::Female}) {
    const sc::BodyProxies p = sc::body_contact_proxies(sex);
    for (int i = 0; i < 4000; ++i) {
      // Draws region values 0 to 7. A region with a higher value would go untested until this
      // number is raised.
      const auto region = static_cast<SkinRegion>(rng() % 8);
      // The braces fix the order of the draws as x, y, z, which plain function arguments would
      // not.
      const sc::JointWeights w = sc::body_skin_weights(p, {x(rng), y(rng), z(rng)}, region, false, 0.0f);
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) {
        ASSERT_LT(w.joints[k], 22);
        ASSERT_GE(w.weights[k], 0.0f);
        // Weights may repeat but never rise from one slot to the next.
        if (k > 0) {
          ASSERT_LE(w.weights[k], w.weights[k - 1]);
        }
        // An empty slot must name joint 0, so that equal influences give equal records.
        if (w.weights[k] == 0.0f) {
          ASSERT_EQ(w.joints[k], 0);
        }
        sum += w.weights[k];
      }
      ASSERT_NEAR(sum, 1.0f, 1e-5f);
    }
  }
}

TEST(BodyModel, blend_shortcut_equals_the_full_sum) {
  std::array<fw::Mat4, sc::JOINT_COUNT> m;
  // Each joint gets its own translation, so the blended x shows which joints took part.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = fw::Mat4::from_translation({float(i), 2.0f * i, 0.5f});
  const sc::JointWeights one{{3, 0, 0, 0}, {1, 0, 0, 0}};
  // A single full weight must return the joint's matrix unchanged, hence the exact comparison.
  EXPECT_EQ(sc::blend_joint_pair(m, one), m[3]);
  const sc::JointWeights two{{4, 2, 0, 0}, {0.75f, 0.25f, 0, 0}};
  const fw::Mat4 b = sc::blend_joint_pair(m, two);
  // 0.75 of joint 4 and 0.25 of joint 2 give x = 3.5. The axis check below shows that the weights
  // also add up to 1 over the rotation part.
  EXPECT_FLOAT_EQ(b.w_axis.x, 0.75f * 4 + 0.25f * 2);
  EXPECT_FLOAT_EQ(b.x_axis.x, 1.0f);
}

TEST(SkinWeights, attributes_and_bounds_are_written_and_replaced) {
  fw::Mesh mesh;
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(
                                                           {{0.0f, 1.6f, 0.05f}, {0.15f, 0.5f, 0.0f}, {-0.2f, 0.3f, 0}}));
  // One value per vertex, in the order of the positions.
  const float overrides[] = {0.0f, 0.5f, 0.0f};
  sc::generate_skin_weights(mesh, sc::BodySex::Male, SkinRegion::Top, std::span<const float>(overrides));
  const auto* joints = mesh.attribute(fw::mesh_attributes::JOINT_INDEX)->as<std::array<std::uint16_t, 4>>();
  ASSERT_EQ(joints->size(), 3u);
  ASSERT_TRUE(mesh.skinned_bounds);
  // Again, as the eyes: every vertex now on the head alone.
  sc::generate_skin_weights(mesh, sc::BodySex::Male, SkinRegion::ScanEyes);
  // Fetched again because the second run replaced the attribute that the earlier pointer refers
  // to.
  const auto* again = mesh.attribute(fw::mesh_attributes::JOINT_INDEX)->as<std::array<std::uint16_t, 4>>();
  for (const auto& a : *again) EXPECT_EQ(a[0], 2);
  // The list reaches up to the highest joint in use, here joint 2, so it has three entries. Joint
  // 0 moves no vertex any more and has no bounds.
  ASSERT_EQ(mesh.skinned_bounds->size(), 3u);
  EXPECT_FALSE((*mesh.skinned_bounds)[0]);
  EXPECT_TRUE((*mesh.skinned_bounds)[2]);

  // A mesh with texture coordinates but no positions must come back without joints or bounds.
  fw::Mesh flat;
  flat.insert_attribute(fw::mesh_attributes::UV_0, fw::VertexAttributeValues::float32x2({{0, 0}}));
  sc::generate_skin_weights(flat, sc::BodySex::Male, SkinRegion::ScanBody);
  EXPECT_FALSE(flat.attribute(fw::mesh_attributes::JOINT_INDEX));
  EXPECT_FALSE(flat.skinned_bounds);
}

}  // namespace
