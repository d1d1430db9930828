// The body-clearance step's generated-body rules on single points: a point
// inside the generated torso, a leg or a foot leaves it by its shortest way
// to the margin beyond; a point already clear, or one deeper than the limit,
// keeps its place.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/body_clearance_step.hpp"
#include "kelvo/digitaltwin/garments/generated_body_shape.hpp"

namespace kelvo::garments {
namespace {

const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});
const FitBody FEMALE = fit::fit_body(1, {0.0f, 1.58f, 0.01f});
constexpr float MARGIN = 0.006f;

// A point `depth` inside a surface (negative: outside it) towards azimuth a.
fw::Vec3 at_depth(const fit::TorsoSurfaceAt& s, float a, float y, float depth) {
  const float r = s.radius - depth;
  return {s.centre_x + r * std::sin(a), y, s.centre_z + r * std::cos(a)};
}

TEST(GeneratedBodyRules, a_torso_point_leaves_outwards_to_the_margin_or_keeps_its_place_when_clear_or_too_deep) {
  struct Case {
    const FitBody* body;
    float h, azimuth, depth;
    bool moves;
  } cases[] = {
      {&MALE, 1.1f, 0.0f, 0.01f, true},      // the chest, 1 cm in
      {&MALE, 0.77f, 3.0f, 0.02f, true},     // the hips' coarse loops, behind
      {&FEMALE, 1.0f, 1.2f, 0.004f, true},   // within the margin
      {&MALE, 1.1f, 0.0f, -0.01f, false},    // 1 cm out
      {&MALE, 1.1f, 0.5f, 0.09f, false},     // deeper than the 8 cm limit
      {&MALE, 0.72f, 0.0f, 0.01f, false},    // below the torso: the legs' to clear
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << " " << c.azimuth << " " << c.depth);
    const float y = c.h * (c.body->is_female() ? FEMALE_HEIGHT_SCALE : 1.0f);
    const fw::Vec3 probe{std::sin(c.azimuth), y, std::cos(c.azimuth)};
    const fit::TorsoSurfaceAt s = fit::generated_torso_at(*c.body, probe, c.h);
    const fw::Vec3 p = s.in_rings ? at_depth(s, c.azimuth, y, c.depth) : fw::Vec3{0.0f, y, 0.0f};
    const fw::Vec3 q = fit::clear_generated_torso(*c.body, p, MARGIN, 0.08f);
    if (!c.moves) {
      EXPECT_EQ(q, p);
      continue;
    }
    ASSERT_TRUE(s.in_rings);
    const fit::TorsoSurfaceAt after = fit::generated_torso_at(*c.body, q, c.h);
    EXPECT_NEAR(after.distance, after.radius + MARGIN, 2e-4f);
    EXPECT_EQ(q.y, p.y);
  }
}

TEST(GeneratedBodyRules, a_leg_point_leaves_its_own_leg_out_from_its_centre) {
  for (const float side : {-1.0f, 1.0f}) {
    const fw::Vec3 probe{side * 0.3f, 0.4f, 0.0f};
    const fit::TorsoSurfaceAt s = fit::generated_leg_at(MALE, probe, 0.4f, side);
    ASSERT_TRUE(s.in_rings);
    const float a = side * 1.5f;  // the leg's outer side
    const fw::Vec3 p = at_depth(s, a, 0.4f, 0.01f);
    const fw::Vec3 q = fit::clear_generated_leg(MALE, p, MARGIN, 0.03f);
    const fit::TorsoSurfaceAt after = fit::generated_leg_at(MALE, q, 0.4f, side);
    EXPECT_NEAR(after.distance, after.radius + MARGIN, 2e-4f);
    EXPECT_GT(q.x * side, p.x * side);
    const fw::Vec3 deep = at_depth(s, a, 0.4f, 0.04f);  // past the 3 cm limit
    EXPECT_EQ(fit::clear_generated_leg(MALE, deep, MARGIN, 0.03f), deep);
  }
}

// The heel lofts from the bare heel (on the foot's line) to the foot field's
// first row: a point under the loft's top rises over it, a point just in
// front of the heel leaves backwards past it, and one under the sole or off
// the foot keeps its place.
TEST(GeneratedBodyRules, a_shoe_point_in_the_heel_rises_over_it_or_near_its_back_leaves_behind_it) {
  for (const FitBody* body : {&MALE, &FEMALE}) {
    const float heel = fit::bare_heel_z(body->is_female());
    const float z = heel + 0.03f;
    fit::FootSectionAt f{};
    float x = 0.0f;
    for (float ax = 0.06f; ax < 0.3f && !f.on; ax += 0.002f) f = fit::generated_foot_at(body->female, x = ax, z, heel);
    ASSERT_TRUE(f.on);
    x = 0.5f * (f.inner + f.outer);
    f = fit::generated_foot_at(body->female, x, z, heel);
    const fw::Vec3 low{x, f.top - 0.004f, z};
    const fw::Vec3 lifted = fit::clear_generated_foot(*body, low, 0.004f);
    EXPECT_NEAR(lifted.y, f.top + 0.004f, 1e-5f);
    EXPECT_EQ(lifted.z, z);
    const fit::FootSectionAt back_section = fit::generated_foot_at(body->female, x, heel + 0.003f, heel);
    ASSERT_TRUE(back_section.on);
    const fw::Vec3 back{x, 0.5f * back_section.top, heel + 0.003f};
    const fw::Vec3 behind = fit::clear_generated_foot(*body, back, 0.004f);
    EXPECT_NEAR(behind.z, heel - 0.004f, 1e-5f);
    EXPECT_EQ(behind.y, back.y);
    const fw::Vec3 sole{x, 0.0f, z};
    EXPECT_EQ(fit::clear_generated_foot(*body, sole, 0.004f), sole);
    const fw::Vec3 off{x, 0.02f, heel - 0.01f};
    EXPECT_EQ(fit::clear_generated_foot(*body, off, 0.004f), off);
  }
}

}  // namespace
}  // namespace kelvo::garments
