// A face contact's points are the clipped points of the incident face
// with their partners on the reference face: the depth of a clipped
// point q is dot(q − centre, n) − half (reference box a) or
// −(dot(q − centre, n) + half) (reference box b), and the partner lies at
// q ∓ n·depth. The points are written through vector lanes; each must be
// these scalar formulas to the bit. Poses near contact at sizes from
// tiny (products below the normal range) to huge (sums that overflow),
// exactly aligned boxes whose borders tie, and a NaN in the pose; both
// frames of box 1 (the identity one and the general one).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "../src/contact/convex_core.hpp"
#include "box_frames.hpp"

namespace kelvo::geometry {
namespace {

using detail::BoxFrame;
using detail::CorePoint;

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(Vec3 a, Vec3 b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }

// Every point of the contact fits the formulas of one reference face, the
// same for all: box a's face normal to axis i or box b's normal to axis j.
bool points_fit_a_face(const BoxFrame& a, const BoxFrame& b, Vec3 n, const CorePoint* pts, int count) {
  for (int ref = 0; ref < 2; ++ref)
    for (int axis = 0; axis < 3; ++axis) {
      bool fits = true;
      for (int k = 0; fits && k < count; ++k) {
        const CorePoint& p = pts[k];
        if (ref == 0) {
          const float d = dot(p.p2 - a.centre, n) - a.half[axis];
          fits = same_bits(p.dist, d) && same_bits(p.p1, p.p2 - n * d);
        } else {
          const float d = -(dot(p.p1 - b.centre, n) + b.half[axis]);
          fits = same_bits(p.dist, d) && same_bits(p.p2, p.p1 + n * d);
        }
      }
      if (fits) return true;
    }
  return false;
}

// The contact of a and b when it is a face contact (more than one point,
// or one point whose ids are not two edges); counts how many were checked.
void expect_face_points(const BoxFrame& a, const BoxFrame& b, float prediction, const std::string& what, int& checked) {
  Vec3 n;
  CorePoint pts[8];
  const int count = detail::box_box_points(a, b, prediction, n, pts);
  if (count <= 0) return;
  if (count == 1 && unpack_feature(pts[0].fid1).kind == FeatureKind::Edge &&
      unpack_feature(pts[0].fid2).kind == FeatureKind::Edge)
    return;  // possibly the closest points of two edges, not a clipped face
  ++checked;
  EXPECT_TRUE(points_fit_a_face(a, b, n, pts, count)) << what << " (" << count << " points)";
}

void expect_both_frames(const Isometry& pos12, Vec3 h1, Vec3 h2, float prediction, const std::string& what,
                        int& checked) {
  const BoxFrame placed = test::placed_frame(pos12, h2);
  expect_face_points(test::identity_frame(h1), placed, prediction, what, checked);
  BoxFrame general = test::identity_frame(h1);
  general.aligned = false;
  expect_face_points(general, placed, prediction, what + " (general frame)", checked);
  expect_face_points(placed, test::identity_frame(h1), prediction, what + " (identity second)", checked);
}

TEST(BoxFacePoints, clipped_points_and_partners_are_the_scalar_formulas_at_every_size) {
  std::mt19937 rng(2731);
  std::uniform_real_distribution<float> unit(-1.f, 1.f), tilt(-0.05f, 0.05f), press(-0.03f, 0.02f);
  const float scales[] = {1.f, 3.7f, 1e-18f, 2.5e-30f, 1e18f, 3e30f};
  int checked = 0;
  for (const float s : scales)
    for (int trial = 0; trial < 400; ++trial) {
      const Vec3 h1{0.5f * s, (0.3f + 0.2f * (unit(rng) + 1.f)) * s, 0.5f * s};
      const Vec3 h2{(0.2f + 0.2f * (unit(rng) + 1.f)) * s, 0.5f * s, (0.3f + 0.1f * (unit(rng) + 1.f)) * s};
      const int axis = trial % 3;
      Vec3 t{unit(rng) * 0.3f * s, unit(rng) * 0.3f * s, unit(rng) * 0.3f * s};
      t[axis] = (trial & 8 ? -1.f : 1.f) * (h1[axis] + h2[axis] + press(rng) * s);
      const Quat q = Quat::from_scaled_axis({tilt(rng), tilt(rng), tilt(rng)});
      expect_both_frames({q, t}, h1, h2, 0.02f * s, "scale " + std::to_string(s) + " trial " + std::to_string(trial),
                         checked);
    }
  EXPECT_GT(checked, 4000);
}

TEST(BoxFacePoints, tied_borders_and_a_nan_pose_keep_the_scalar_formulas) {
  struct Case {
    Vec3 h1, h2, t;
    const char* what;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.f, 1.f, 0.f}, "same size face to face"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 1.f, 0.25f}, "half offset"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1.f, 1.f, 0.f}, "borders meet along an edge"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.f, 1.01f, 0.f}, "apart within the prediction"},
      {{0.5f, 0.5f, 0.5f}, {0.25f, 0.5f, 0.25f}, {0.25f, 1.f, -0.25f}, "small box flush with a corner"},
      {{1e-30f, 1e-30f, 1e-30f}, {1e-30f, 1e-30f, 1e-30f}, {0.f, 2e-30f, 1e-31f}, "subnormal products"},
      {{1.7e38f, 1.7e38f, 1.7e38f}, {1.7e38f, 1.7e38f, 1.7e38f}, {0.f, 3.4e38f, 0.f}, "sums beyond the range"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {nan, 1.f, 0.f}, "NaN in the pose"},
  };
  int checked = 0;
  for (const Case& c : cases)
    for (const float sign : {1.f, -1.f}) {
      const std::string what = std::string(c.what) + (sign > 0.f ? "" : " (mirrored)");
      expect_both_frames(Isometry::from_translation(c.t * sign), c.h1, c.h2, 0.02f, what, checked);
      const Isometry turned{Quat::from_scaled_axis({0.f, 0.013f, 0.f}), c.t * sign};
      expect_both_frames(turned, c.h1, c.h2, 0.02f, what + " turned", checked);
    }
  EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace kelvo::geometry
