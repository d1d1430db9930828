/*
 * Builds single strands on the built-in scalp charts and compares chosen points with closed-form
 * positions, then runs the resampling, frame and transform helpers on tiny hand-made polylines.
 * Each shape test fills a strand record and reads points by index, so the fixed indices are tied
 * to the sample counts of the generators. Expected scalp positions come from the same chart the
 * strand was built on, which keeps the checks valid for whichever fit is used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kelvo/digitaltwin/hair/hairline.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/hair/strand_polyline.hpp"
#include "kelvo/digitaltwin/hair/strand_shapes.hpp"

namespace kelvo::digitaltwin::hair::groom {
namespace {

using fw::Vec3;
constexpr float PI = 3.14159265f;

// The tolerance applies to each axis separately, so two points may lie up to sqrt(3) * tol apart.
// A tolerance of 0 demands equal components.
void expect_near(Vec3 a, Vec3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(StrandShapes, tied_bun_loop_leaves_and_returns_to_the_anchor) {
  const Vec3 anchor(0.01f, 0.04f, -0.11f);
  for (float psi : {0.0f, 1.3f, 4.0f}) {
    TiedStrand s{.family = 17, .length_m = 0.138f, .azimuth = psi, .seed = 5, .anchor = anchor, .length_scale = 1.0f};
    expect_near(tied_strand_point(s, 0), anchor, 1e-6f);
    expect_near(tied_strand_point(s, TIED_POINTS - 1), anchor, 1e-5f);
    // Mid-loop: 4.8 cm back, across the circle of radius 0.043.
    const Vec3 mid = tied_strand_point(s, 18);
    EXPECT_NEAR(mid.z, anchor.z - 0.048f, 1e-5f);
    // Only x and y count here, because the backward offset in z was checked on its own.
    EXPECT_GT(Vec3(mid.x - anchor.x, mid.y - anchor.y, 0.0f).length(), 0.04f);
  }
  // Ponytail and puff start at the anchor and leave it downwards / outwards.
  for (std::uint8_t family : {16, 18}) {
    TiedStrand s{.family = family, .length_m = 0.4f, .azimuth = 0.7f, .seed = 9, .anchor = anchor};
    expect_near(tied_strand_point(s, 0), anchor, 1e-6f);
    const Vec3 tip = tied_strand_point(s, 36);
    // With a length of 0.4 the tip must drop by more than half the strand's length.
    if (family == 16) EXPECT_LT(tip.y, anchor.y - 0.2f);
    else EXPECT_GT((tip - anchor).length(), 0.05f);
  }
}

TEST(StrandShapes, gathered_strand_ends_at_the_tie_point) {
  const ScalpFit& chart = builtin_fits().female;
  for (float a : {0.14f, 0.83f}) {
    const Vec3 root = Vec3(0.3f, 0.9f, 0.3f).normalize();
    const Vec3 tip = gathered_strand_point(chart, root, a, GATHERED_POINTS - 1);
    // The tie point slides linearly with a: 0.14 gives y = -0.03132 and z = -0.10324, 0.83 gives y
    // = 0.04596 and z = -0.11428. The root has no influence on it.
    expect_near(tip, Vec3(0.0f, 0.112f * a - 0.047f, -0.016f * a - 0.101f), 1e-6f);
    // Point 0 lies on the scalp 1.7 mm out along the root direction.
    const Vec3 p0 = gathered_strand_point(chart, root, a, 0);
    // Azimuth runs from +Z towards +X and polar from +Y. The acos needs the unit length made
    // above; this root gives about 0.785 and 0.44 rad.
    const float az = std::atan2(root.x, root.z), polar = std::acos(root.y);
    expect_near(p0, chart.radius_at(az, polar, 0.0017f), 1e-6f);
  }
}

TEST(StrandShapes, draped_strand_reaches_the_exit_point_at_the_scalp_fraction) {
  const ScalpFit& chart = builtin_fits().male;
  DrapedStrand s{.root = chart.radius_at(0.4f, 0.3f, 0.0026f), .scalp_fraction = 0.44f, .azimuth = 0.4f,
                 .polar = 0.3f, .azimuth_change = 1.2f, .exit_polar = 1.5f, .random = 0.3f, .back_weight = 0.2f,
                 .side_sign = 1.0f, .length_m = 0.2f, .hang_length = 0.15f};
  // Has to agree with the angles in the record: azimuth 0.4 + 1.2 = 1.6 and polar 1.5.
  s.exit_point = chart.radius_at(1.6f, 1.5f, 0.012f);
  // Exact equality: the first point is the stored root itself, not one recomputed from the angles.
  EXPECT_EQ(draped_strand_point(chart, s, 0), s.root);
  // With A = 0.44 no k/48 lands exactly on A; with A = 0.5 point 24 does
  // and equals the exit point.
  s.scalp_fraction = 0.5f;
  expect_near(draped_strand_point(chart, s, 24), s.exit_point, 1e-6f);
  const Vec3 tip = draped_strand_point(chart, s, DRAPED_POINTS - 1);
  EXPECT_NEAR(tip.y, s.exit_point.y - s.hang_length, 1e-6f);
}

TEST(StrandShapes, row_strands_cross_the_crown_and_hang) {
  const ScalpFit& chart = builtin_fits().female;
  const int rows = 16;
  for (int j = 0; j < rows; ++j) {
    // Row centres run from -0.853 to 0.853 in steps of 0.11375. An even row count never yields x =
    // 0, so the sign test below has a definite side, and 1 - x * x stays positive for the square
    // root.
    const float x = ((static_cast<float>(j) + 0.5f) / rows - 0.5f) * 1.82f;
    RowStrand s{.scalp_fraction = 0.56f, .lateral = x, .lateral_depth = std::sqrt(1.0f - x * x), .curve = 0.0f,
                .length_m = 0.383f, .length_scale = 1.0f};
    std::vector<Vec3> pts;
    pts.reserve(ROW_POINTS);
    row_strand_points(chart, s, pts);
    // Fatal on mismatch, since the checks below index up to point 48.
    ASSERT_EQ(pts.size(), ROW_POINTS);
    EXPECT_GT(pts[0].z, 0.0f) << j;   // starts near the front hairline
    EXPECT_LT(pts[26].z, pts[0].z) << j;
    // Hangs 0.74 * length below the scalp end point.
    const Vec3 end_on_scalp = pts[27];
    EXPECT_NEAR(pts[48].y, pts[26].y - 0.74f * 0.383f, 0.02f) << j;
    // From the scalp end to the tip the strand must drift further towards its own side, left or
    // right.
    EXPECT_EQ(std::signbit(pts[48].x - end_on_scalp.x), std::signbit(x)) << j;
  }
}

TEST(StrandShapes, lying_strand_stays_above_the_hairline_and_hugs_the_ends) {
  const ScalpFit& chart = builtin_fits().male;
  // Root, flow and side form an orthonormal set: 0.8 * -0.6 + 0.6 * 0.8 = 0.
  const Vec3 root = Vec3(0.0f, 0.8f, 0.6f);
  LyingStrand s{.root_dir = root, .flow = Vec3(0.0f, -0.6f, 0.8f), .side = Vec3(1.0f, 0.0f, 0.0f),
                .angular_length = 1.5f, .random = 0.8f, .spread = 1.0f, .thickness = 1.0f, .length_scale = 1.0f,
                .hairline_kind = 2, .hairline_code = 1};
  std::vector<Vec3> pts;
  lying_strand_points(chart, s, pts);
  ASSERT_EQ(pts.size(), LYING_POINTS);
  expect_near(pts[0], chart.radius_at(0.0f, std::acos(0.8f), 0.0016f), 1e-5f);
  for (const Vec3& p : pts) {
    const Vec3 d = p.normalize();
    const float az = std::atan2(d.x, d.z);
    // The profile takes the strand's own hairline kind and code. Net of the tolerance, each
    // point's polar angle must stay at least 0.007 rad inside the hairline at its azimuth.
    EXPECT_LE(std::acos(d.y), hairline_profile(2, 1, az) - 0.008f + 1e-3f);
  }
}

TEST(StrandPolyline, resample_to_four_samples_keeps_the_ends) {
  const std::vector<Vec3> p{{0, 0, 0}, {0, 0.01f, 0}, {0, 0.03f, 0}};
  const std::vector<float> c{0.0f, 0.01f, 0.03f};
  std::vector<Vec3> out;
  // Four samples over 0.03 sit 0.01 apart. The one at 0.02 falls halfway along the second segment,
  // between 0.01 and 0.03, so it must be interpolated.
  resample_strand(p, c, 0.03f, 4, 0, 4, out);
  ASSERT_EQ(out.size(), 4u);
  expect_near(out[0], p[0], 1e-7f);
  expect_near(out[1], Vec3(0, 0.01f, 0), 1e-7f);
  expect_near(out[2], Vec3(0, 0.02f, 0), 1e-7f);
  expect_near(out[3], p[2], 1e-7f);
  // A sub-range appends only its samples.
  out.clear();
  // The range is half-open and the spacing still follows the total of 4, so sample 2 matches the
  // one from the full run.
  resample_strand(p, c, 0.03f, 4, 2, 3, out);
  ASSERT_EQ(out.size(), 1u);
  expect_near(out[0], Vec3(0, 0.02f, 0), 1e-7f);
}

TEST(StrandPolyline, frames_along_z_carry_the_normal) {
  const std::vector<Vec3> p{{0, 0, 0}, {0, 0, 0.01f}, {0, 0, 0.02f}, {0, 0, 0.03f}};
  Vec3 n(0.0f, 1.0f, 0.0f);
  std::vector<StrandFrame> f;
  strand_frames(p, n, 0, 4, f);
  ASSERT_EQ(f.size(), 4u);
  for (const StrandFrame& fr : f) {
    expect_near(fr.t, Vec3(0, 0, 1), 1e-6f);
    expect_near(fr.n, Vec3(0, 1, 0), 1e-6f);
    expect_near(fr.b, Vec3(1, 0, 0), 1e-6f);  // N x T
  }
  // A normal parallel to +Z falls back to T x H with H = (1, 0, 0) since
  // |T.z| >= 0.84.
  Vec3 parallel(0.0f, 0.0f, 1.0f);
  f.clear();
  strand_frames(p, parallel, 0, 1, f);
  // (0, 0, 1) x (1, 0, 0) = (0, 1, 0).
  expect_near(f[0].n, Vec3(0, 1, 0), 1e-6f);
  // A single point: tangent falls back to +Y.
  const std::vector<Vec3> one{{1, 2, 3}};
  Vec3 n2(1.0f, 0.0f, 0.0f);
  f.clear();
  strand_frames(one, n2, 0, 1, f);
  expect_near(f[0].t, Vec3(0, 1, 0), 0.0f);
  // The given normal is already perpendicular to the fallback tangent and comes through unchanged.
  expect_near(f[0].n, Vec3(1, 0, 0), 0.0f);
}

TEST(StrandPolyline, transform_strands_scales_rotates_then_translates) {
  const std::vector<std::vector<Vec3>> strands{{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 2}}};
  // A quarter turn about +Y takes +X to -Z and +Z to +X.
  StrandTransform tr{.scale = Vec3(2, 2, 2), .rotation = fw::Quat::from_axis_angle(Vec3(0, 1, 0), PI / 2),
                     .translation = Vec3(0, 10, 0)};
  const auto out = transform_strands(strands, tr);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 2u);
  // (1, 0, 0) scales to (2, 0, 0), turns to (0, 0, -2) and moves to (0, 10, -2). Translating
  // before scaling would give y = 20.
  expect_near(out[0][0], Vec3(0, 10, -2), 1e-6f);
  expect_near(out[0][1], Vec3(0, 12, 0), 1e-6f);
  // (0, 0, 2) becomes (0, 0, 4), then (4, 0, 0), then (4, 10, 0).
  expect_near(out[1][0], Vec3(4, 10, 0), 1e-6f);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::groom
