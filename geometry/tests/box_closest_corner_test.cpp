// The closest points of two apart boxes start from each box's corner
// nearest to the other, the first of the corners at the least squared
// distance. Aligned boxes apart along one axis are where four corners of
// each box tie exactly: the answer must be the first of them, whatever
// the sizes (tiny, huge, with distances that overflow) and with no
// corner taken at all when the distances are not numbers.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "../src/contact/convex_core.hpp"
#include "box_frames.hpp"

namespace kelvo::geometry {
namespace {

using detail::BoxFrame;

using test::identity_frame;
using test::placed_frame;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Corner c of f as the closest-point search makes it: the centre plus
// each signed half axis in axis order.
Point3 corner_of(const BoxFrame& f, int c) {
  Point3 p = f.centre;
  for (int k = 0; k < 3; ++k) p += f.axis[k] * (((c >> k) & 1) != 0 ? f.half[k] : -f.half[k]);
  return p;
}

struct TieCase {
  const char* what;
  Vec3 h1;
  Vec3 h2;
  float gap;  // along the axis, between the facing faces
};

// Box 2 moved out of box 1 along each axis, each way. The smaller box's
// four corners on its face towards the other tie at the gap, within the
// other's face: the answer is the first of them (the corner on the other
// box's side of the axis, every other bit clear), and the larger box's
// own corners, farther, lose to it (box 2 winning a tie of equal boxes).
TEST(BoxClosestCorner, four_tied_corners_give_the_first_of_them) {
  const TieCase cases[] = {
      {"equal", {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 0.01f},
      {"second smaller", {2.f, 1.5f, 0.7f}, {0.3f, 0.4f, 0.02f}, 0.003f},
      {"first smaller", {0.3f, 0.4f, 0.02f}, {2.f, 1.5f, 0.7f}, 0.003f},
      {"tiny", {2e-3f, 2e-3f, 2e-3f}, {1e-3f, 5e-4f, 7e-4f}, 1e-4f},
      {"tiny first smaller", {1e-3f, 5e-4f, 7e-4f}, {2e-3f, 2e-3f, 2e-3f}, 1e-4f},
      {"large", {400.f, 400.f, 400.f}, {50.f, 120.f, 90.f}, 0.5f},
      {"large first smaller", {50.f, 120.f, 90.f}, {400.f, 400.f, 400.f}, 0.5f},
  };
  for (const TieCase& tc : cases)
    for (int axis = 0; axis < 3; ++axis)
      for (const float side : {1.f, -1.f}) {
        const std::string what = std::string(tc.what) + " axis " + std::to_string(axis) + (side > 0.f ? " +" : " -");
        const float ha[3] = {tc.h1.x, tc.h1.y, tc.h1.z};
        const float hb[3] = {tc.h2.x, tc.h2.y, tc.h2.z};
        Vec3 offset;
        offset[axis] = side * (ha[axis] + hb[axis] + tc.gap);
        const BoxFrame fa = identity_frame(tc.h1);
        const BoxFrame fb = placed_frame(Isometry::from_translation(offset), tc.h2);
        bool second_within = true;
        for (int k = 0; k < 3; ++k)
          if (k != axis && hb[k] > ha[k]) second_within = false;
        Point3 p1, p2;
        ASSERT_TRUE(detail::box_box_closest(fa, fb, {}, p1, p2)) << what;
        if (second_within) {
          const Point3 want = corner_of(fb, side > 0.f ? 0 : 1 << axis);
          for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(p2[k]), bits(want[k])) << what << " p2[" << k << "]";
        } else {
          const Point3 want = corner_of(fa, side > 0.f ? 1 << axis : 0);
          for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(p1[k]), bits(want[k])) << what << " p1[" << k << "]";
        }
      }
}

TEST(BoxClosestCorner, distances_beyond_the_float_range_or_not_numbers_give_no_answer) {
  // Squared distances that overflow all tie at infinity, which no corner
  // is nearer than: the search starts from corner 0 of box 2 and, its
  // direction lost, gives up. NaN extents make every distance a NaN.
  const float huge = 1e30f;
  const BoxFrame fa = identity_frame({huge, huge, huge});
  const BoxFrame fb = placed_frame(Isometry::from_translation({4.f * huge, 0.f, 0.f}), {huge, huge, huge});
  Point3 p1, p2;
  EXPECT_FALSE(detail::box_box_closest(fa, fb, {}, p1, p2));
  const Point3 first = corner_of(fb, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(p2[k]), bits(first[k])) << k;

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const BoxFrame fn = placed_frame(Isometry::from_translation({2.f, 0.f, 0.f}), {0.5f, nan, 0.5f});
  EXPECT_FALSE(detail::box_box_closest(identity_frame({0.5f, 0.5f, 0.5f}), fn, {}, p1, p2));
}

}  // namespace
}  // namespace kelvo::geometry
