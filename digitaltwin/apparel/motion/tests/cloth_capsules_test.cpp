// The leg capsules, the depth along a push direction, the body push-out
// and the anchor inertia of cloths that hang on the body without a rig link.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fw/math/quat.hpp"
#include "cloth_fixture.hpp"

namespace kelvo::apparel {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A right thigh: hip (-0.1, 0.9, 0) down to the knee (-0.1, 0.5, 0), radius 0.08.
const LimbCapsule THIGH = LimbCapsule::between({-0.1f, 0.9f, 0.0f}, {-0.1f, 0.5f, 0.0f}, 0.08f);

TEST(LegCapsules, five_capsules_from_hip_to_toe_with_no_gap_capsule_and_nan_radii_ignored) {
  const std::array<fw::Vec3, 5> p{fw::Vec3{0.0f, 0.9f, 0.0f}, fw::Vec3{0.0f, 0.5f, 0.1f}, fw::Vec3{0.0f, 0.1f, 0.0f},
                                  fw::Vec3{0.0f, 0.04f, -0.05f}, fw::Vec3{0.0f, 0.03f, 0.15f}};
  const std::array<float, 5> r{0.09f, NaN, 0.06f, 0.05f, 0.04f};
  const std::array<LimbCapsule, 5> c = leg_capsules(p, r);
  EXPECT_EQ(c[0].start, p[0]);
  // Each coordinate halved, then added.
  EXPECT_EQ(c[0].start + c[0].axis, (fw::Vec3{0.0f, 0.7f, 0.1f / 2.0f}));
  EXPECT_EQ(c[0].radius, 0.09f);  // max(0.09, NaN)
  EXPECT_EQ(c[1].radius, 0.06f);  // max(NaN, 0.06)
  EXPECT_EQ(c[1].start + c[1].axis, p[1]);
  EXPECT_EQ(c[2].start, p[1]);
  EXPECT_EQ(c[3].axis, p[2] - c[3].start);
  EXPECT_EQ(c[3].radius, 0.05f);
  // Heel to toe, never thinner than the foot.
  EXPECT_EQ(c[4].start, p[3]);
  EXPECT_EQ(c[4].axis, p[4] - p[3]);
  EXPECT_EQ(c[4].radius, 0.078f);
  EXPECT_FLOAT_EQ(c[4].min_y, 0.03f - 0.078f - 0.036f);
  EXPECT_FLOAT_EQ(c[0].max_y, 0.9f + 0.09f + 0.036f);
}

TEST(LimbCapsule, an_axis_along_the_push_exits_at_the_far_end_either_way_round) {
  // A vertical capsule pushed upward: the axis seen along the push has no
  // length (K <= 1e-8), so F is 1 when the axis points with the push and 0
  // against it; both name the same upper end.
  const LimbCapsule up = LimbCapsule::between({0.0f, 0.0f, 0.0f}, {0.0f, 0.4f, 0.0f}, 0.1f);
  const LimbCapsule down = LimbCapsule::between({0.0f, 0.4f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.1f);
  const fw::Vec3 p{0.05f, 0.1f, 0.0f};
  const float expected = std::sqrt(0.136f * 0.136f - 0.0025f) + 0.3f;
  EXPECT_NEAR(up.penetration(p, fw::Vec3::Y), expected, 1e-5f);
  EXPECT_NEAR(down.penetration(p, fw::Vec3::Y), expected, 1e-5f);
}

TEST(LimbCapsule, depth_fades_across_the_margin_and_the_y_band_skips) {
  const fw::Vec3 out{1.0f, 0.0f, 0.0f};
  // Inside the true radius the full way out counts: centre line to grown surface.
  EXPECT_NEAR(THIGH.penetration({-0.1f, 0.7f, 0.0f}, out), 0.116f, 1e-5f);
  // A push line half-way across the margin from the axis: the smoothstep
  // leaves half of the way out.
  const float half = THIGH.penetration({-0.1f, 0.7f, 0.098f}, out);
  EXPECT_NEAR(half, 0.5f * std::sqrt(0.116f * 0.116f - 0.098f * 0.098f), 1e-5f);
  // Past the grown radius, or already beyond the capsule along the push.
  EXPECT_EQ(THIGH.penetration({-0.1f + 0.117f, 0.7f, 0.0f}, out), 0.0f);
  EXPECT_EQ(THIGH.penetration({0.5f, 0.7f, 0.0f}, out), 0.0f);
  // The band: just inside the lower cap counts, just below min_y with a
  // horizontal push and just above max_y with an upward one do not.
  EXPECT_GT(THIGH.penetration({-0.1f, 0.5f - 0.1f, 0.0f}, out), 0.0f);
  EXPECT_EQ(THIGH.penetration({-0.1f, THIGH.min_y - 1e-4f, 0.0f}, out), 0.0f);
  EXPECT_EQ(THIGH.penetration({-0.1f, THIGH.max_y + 1e-4f, 0.0f}, fw::Vec3::Y), 0.0f);
  EXPECT_EQ(THIGH.penetration({-0.1f, THIGH.max_y + 1e-4f, 0.0f}, out), 0.0f);
}

TEST(BodyCapsuleSet, push_out_cases) {
  BodyCapsuleSet set = testing::far_capsules();
  set.capsules[0] = THIGH;
  const struct {
    const char* name;
    fw::Vec3 p;
    float a, bx, bz;
    float seat;
    float radius;  // of the thigh, for the deep case
  } cases[] = {
      {"far point", {0.6f, 0.7f, 0.4f}, 0.0f, 1.0f, 0.0f, 0.0f, 0.08f},
      {"side point along its normal", {-0.05f, 0.7f, 0.0f}, 0.0f, 1.0f, 0.0f, 0.0f, 0.08f},
      {"zero direction pushes along +z", {-0.1f, 0.7f, 0.0f}, 0.0f, 0.0f, 0.0f, 0.0f, 0.08f},
      {"front thigh, standing", {-0.1f, 0.7f, 0.02f}, 0.2f, 0.0f, 1.0f, 0.0f, 0.08f},
      {"front thigh, seated", {-0.1f, 0.7f, 0.02f}, 0.2f, 0.0f, 1.0f, 1.0f, 0.08f},
      {"deep inside a thick leg", {-0.1f, 0.7f, 0.0f}, 0.0f, 1.0f, 0.0f, 0.0f, 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set.capsules[0] = LimbCapsule::between({-0.1f, 0.9f, 0.0f}, {-0.1f, 0.5f, 0.0f}, c.radius);
    set.seat = c.seat;
    const fw::Vec3 q = set.push_out(c.p, 0.7f, c.a, c.bx, c.bz);
    const fw::Vec3 moved = q - c.p;
    if (std::string_view(c.name) == "far point") {
      EXPECT_EQ(q, c.p);
    } else if (std::string_view(c.name) == "side point along its normal") {
      EXPECT_NEAR(moved.x, 0.116f - 0.05f, 1e-5f);
      EXPECT_EQ(moved.y, 0.0f);
      EXPECT_EQ(moved.z, 0.0f);
    } else if (std::string_view(c.name) == "zero direction pushes along +z") {
      EXPECT_EQ(moved.x, 0.0f);
      EXPECT_EQ(moved.y, 0.0f);
      EXPECT_NEAR(moved.z, 0.116f, 1e-5f);
    } else if (std::string_view(c.name) == "front thigh, standing") {
      // Seat 0: no upward part whatever the height.
      EXPECT_EQ(moved.y, 0.0f);
      EXPECT_GT(moved.z, 0.0f);
    } else if (std::string_view(c.name) == "front thigh, seated") {
      // At h 0.7 the lift is full: straight up, out through the top end's band.
      EXPECT_GT(moved.y, 0.0f);
      EXPECT_NEAR(moved.z, 0.0f, 1e-6f);
    } else {
      EXPECT_NEAR(moved.length(), 0.55f, 1e-6f);
    }
  }
}

TEST(BodyCapsuleSet, of_rig_inflates_the_radii_and_takes_the_centre_line_between_the_hips) {
  Rig rig;
  for (std::size_t i = 0; i < 10; ++i) {
    const float x = i < 5 ? -0.09f : 0.11f;
    rig.foot_points[i] = {x, 0.9f - 0.2f * static_cast<float>(i % 5), 0.0f};
  }
  rig.seat_weight = 0.25f;
  const BodyCapsuleSet set = BodyCapsuleSet::of_rig(rig, {0.08f, 0.07f, 0.06f, 0.05f, 0.04f}, 0.01f, true);
  EXPECT_FLOAT_EQ(set.capsules[0].radius, 0.09f);
  EXPECT_EQ(set.capsules[5].start, rig.foot_points[5]);
  EXPECT_FLOAT_EQ(set.centre_x, 0.01f);
  EXPECT_EQ(set.seat, 0.25f);
  EXPECT_EQ(set.coat_mode, 1);
}

struct AnchorFixture {
  GarmentCloth cloth;
  ClothJointMatrices joints{};

  AnchorFixture() {
    cloth.max_offset = 0.042f;
    for (float inverse_mass : {1.0f, 0.5f, 0.0f}) {
      ClothParticle p;
      p.rest = {0.1f, 1.0f, 0.1f};
      p.position = p.previous = p.target = p.rest;
      p.inverse_mass = inverse_mass;
      cloth.particles.push_back(p);
      ClothAnchor a;
      a.particle = cloth.particles.size() - 1;
      a.skin.weights = {1.0f, 0.0f, 0.0f, 0.0f};
      a.last_point = p.rest;
      cloth.anchors.push_back(a);
    }
  }
  void move_body(fw::Vec3 by) { joints[0] = fw::Mat4::from_translation(by); }
};

TEST(GarmentClothAnchors, without_a_rig_the_points_are_forgotten_and_the_next_rig_only_records) {
  AnchorFixture f;
  f.cloth.has_anchors = true;
  f.cloth.follow_anchors(nullptr);
  EXPECT_FALSE(f.cloth.has_anchors);
  f.move_body({0.01f, 0.0f, 0.0f});
  f.cloth.follow_anchors(&f.joints);
  EXPECT_TRUE(f.cloth.has_anchors);
  for (const ClothParticle& p : f.cloth.particles) EXPECT_EQ(p.position, p.rest);
  EXPECT_EQ(f.cloth.anchors[0].last_point, (fw::Vec3{0.11f, 1.0f, 0.1f}));
  // No anchors at all: the flag is still set.
  GarmentCloth empty;
  empty.follow_anchors(&f.joints);
  EXPECT_TRUE(empty.has_anchors);
}

TEST(GarmentClothAnchors, shift_is_56_percent_of_the_move_times_inverse_mass_capped_at_max_offset) {
  const struct {
    float move;
    float expected_shift;  // of the particle with inverse mass 1
  } cases[] = {{0.01f, 0.56f * 0.01f}, {1.0f, 0.56f * 0.042f}};
  for (const auto& c : cases) {
    AnchorFixture f;
    f.cloth.follow_anchors(&f.joints);  // records
    f.move_body({c.move, 0.0f, 0.0f});
    f.cloth.follow_anchors(&f.joints);
    SCOPED_TRACE(c.move);
    const auto& ps = f.cloth.particles;
    EXPECT_NEAR(ps[0].rest.x - ps[0].position.x, c.expected_shift, 1e-6f);
    EXPECT_EQ(ps[0].position, ps[0].previous);  // velocity unchanged
    EXPECT_NEAR(ps[1].rest.x - ps[1].position.x, 0.5f * c.expected_shift, 1e-6f);
    EXPECT_EQ(ps[2].position, ps[2].rest);  // pinned: moved by 0
  }
}

TEST(GarmentClothAnchors, the_move_is_measured_in_the_anchor_joint_frame) {
  AnchorFixture f;
  const fw::Quat quarter = fw::Quat::from_rotation_y(std::numbers::pi_v<float> / 2.0f);
  f.joints[0] = fw::Mat4::from_quat(quarter);
  f.cloth.follow_anchors(&f.joints);
  // The body moves 1 cm along world x; in the turned frame that is +z.
  f.joints[0] = fw::Mat4::from_translation({0.01f, 0.0f, 0.0f}) * fw::Mat4::from_quat(quarter);
  f.cloth.follow_anchors(&f.joints);
  const fw::Vec3 shift = f.cloth.particles[0].rest - f.cloth.particles[0].position;
  EXPECT_NEAR(shift.x, 0.0f, 1e-6f);
  EXPECT_NEAR(shift.z, 0.56f * 0.01f, 1e-6f);
}

}  // namespace
}  // namespace kelvo::apparel
