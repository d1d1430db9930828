// An incident face that lies wholly within the reference face is not cut:
// its four corners are contact points as they are. Each must be the
// corner summed one axis at a time, centre ± a0·h0 ± a1·h1 ± a2·h2 in axis
// order, to the bit, whichever way the clipper makes its corners. Small
// boxes resting on large ones, either box the incident one, either frame
// the identity, at sizes from tiny to huge.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "../src/contact/convex_core.hpp"
#include "box_frames.hpp"

namespace kelvo::geometry {
namespace {

Point3 corner_axis_by_axis(const detail::BoxFrame& f, int c) {
  Point3 p = f.centre;
  for (int k = 0; k < 3; ++k) {
    const Vec3 e = f.axis[k] * f.half[k];
    p = ((c >> k) & 1) != 0 ? p + e : p - e;
  }
  return p;
}

bool same_bits(Point3 a, Point3 b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
}

// The incident box (b, or a) resting wholly on the other's face: four
// points, each the incident corner its feature id names.
void expect_corners(const detail::BoxFrame& a, const detail::BoxFrame& b, bool b_incident, float prediction,
                    const std::string& what) {
  Vec3 n;
  detail::CorePoint pts[8];
  const int count = detail::box_box_points(a, b, prediction, n, pts);
  ASSERT_EQ(count, 4) << what;
  const detail::BoxFrame& inc = b_incident ? b : a;
  for (int k = 0; k < count; ++k) {
    const std::uint32_t fid = b_incident ? pts[k].fid2 : pts[k].fid1;
    const FeatureId f = unpack_feature(fid);
    ASSERT_EQ(f.kind, FeatureKind::Vertex) << what;
    const Point3 got = b_incident ? pts[k].p2 : pts[k].p1;
    EXPECT_TRUE(same_bits(got, corner_axis_by_axis(inc, static_cast<int>(f.index)))) << what << ", point " << k;
  }
}

TEST(BoxClipCorners, uncut_incident_corners_are_the_corners_summed_axis_by_axis) {
  const float scales[] = {1.f, 3.7f, 1e-18f, 2.5e-30f, 1e18f, 3e30f};
  const Quat turns[] = {Quat::identity(), Quat::from_scaled_axis({0.f, 0.013f, 0.f}),
                        Quat::from_scaled_axis({0.004f, -0.02f, 0.007f}), Quat::from_scaled_axis({0.f, 0.f, 0.011f})};
  const Quat a_turns[] = {Quat::identity(), Quat::from_scaled_axis({0.003f, 0.f, -0.002f})};
  for (const float s : scales)
    for (int t = 0; t < 4; ++t)
      for (int at = 0; at < 2; ++at)
        for (const bool b_incident : {true, false}) {
          // Faces that are parallel separate the same on either box's axis,
          // and the tie goes to a's face, as does any lead of b's below the
          // absolute tolerance of 1e-5: a small a is the incident box only
          // under a tilted b, and not at the tiny sizes.
          if (!b_incident && (t < 2 || s < 1.f)) continue;
          const std::string what = "scale " + std::to_string(s) + ", turn " + std::to_string(t) + ", a turn " +
                                   std::to_string(at) + (b_incident ? ", b incident" : ", a incident");
          const Vec3 large{s, s, s * 1.3f};
          const Vec3 small{0.2f * s, 0.15f * s, 0.25f * s};
          const Vec3 ha = b_incident ? large : small;
          const Vec3 hb = b_incident ? small : large;
          // Box b above box a, overlapping by a hundredth of the small box.
          const float gap = -0.01f * small.y;
          const Vec3 up = a_turns[at].rotate(Vec3::unit_y());
          const Isometry pa{a_turns[at], {}};
          const Vec3 slide = a_turns[at].rotate({0.1f * s, 0.f, -0.05f * s});
          const Isometry pb{a_turns[at] * turns[t], up * (ha.y + hb.y + gap) + slide};
          const detail::BoxFrame fa = at == 0 ? test::identity_frame(ha) : test::placed_frame(pa, ha);
          const detail::BoxFrame fb = test::placed_frame(pb, hb);
          expect_corners(fa, fb, b_incident, 0.02f * s, what);
        }
}

}  // namespace
}  // namespace kelvo::geometry
