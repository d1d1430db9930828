// The box–box axis test and face clipping have a path for a box at the
// identity frame (its coordinates read straight from the points, its face
// axes in lanes) beside the general one. Both must give the same contact
// to the bit: the same count, normal, points, depths and feature ids in
// the same order. Packed grid neighbours, whose face borders coincide
// exactly, are where a cut point lands on a border and a last-bit change
// would add or drop a point.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../src/contact/convex_core.hpp"
#include "box_contact_outcome.hpp"
#include "box_frames.hpp"

namespace kelvo::geometry {
namespace {

using detail::BoxFrame;

using test::identity_frame;
using test::placed_frame;

using Outcome = test::BoxContact;

Outcome points_of(const BoxFrame& a, const BoxFrame& b, float prediction) {
  Outcome o;
  o.count = detail::box_box_points(a, b, prediction, o.n, o.pts, &o.edge);
  return o;
}

// Box 1 at the identity (as the pair update frames it) against box 2 at
// pos12: once with box 1 marked as the identity, once as a general frame.
// Then the roles swapped, box 2 at the identity as the reference face's
// owner when box 1's face is not the best axis.
int compare_frames(const Isometry& pos12, Vec3 h1, Vec3 h2, float prediction, const std::string& what) {
  const BoxFrame placed = placed_frame(pos12, h2);
  BoxFrame general1 = identity_frame(h1);
  general1.aligned = false;
  const int count =
      test::expect_same_contact(points_of(identity_frame(h1), placed, prediction), points_of(general1, placed, prediction), what);
  BoxFrame first = placed;
  first.aligned = false;
  BoxFrame general2 = identity_frame(h1);
  general2.aligned = false;
  test::expect_same_contact(points_of(first, identity_frame(h1), prediction), points_of(first, general2, prediction),
              what + " (identity second)");
  return count;
}

struct Tally {
  int clipped = 0;   // face contacts with points
  int cut_to_two = 0;  // face contacts left with at most 2 points
  int mismatches = 0;
  void add(int count) {
    if (count == -2) ++mismatches;
    if (count > 2) ++clipped;
    if (count == 1 || count == 2) ++cut_to_two;
  }
};

TEST(BoxClipFrames, random_poses_near_contact_clip_as_the_general_frame) {
  std::mt19937 rng(4099);
  std::uniform_real_distribution<float> unit(-1.f, 1.f), size(0.05f, 1.5f), turn(-3.1f, 3.1f);
  Tally tally;
  for (int trial = 0; trial < 20000; ++trial) {
    const Vec3 h1{size(rng), size(rng), size(rng)};
    const Vec3 h2{size(rng), size(rng), size(rng)};
    const Quat q = Quat::from_scaled_axis({turn(rng), turn(rng), turn(rng)});
    // Centre distance about the sum of the half sizes along a random
    // direction: touching, a little apart or a little in.
    const Vec3 dir = normalize(Vec3{unit(rng), unit(rng), unit(rng)} + Vec3{1e-3f, 0.f, 0.f});
    const float reach = norm(h1) * 0.6f + norm(h2) * 0.6f;
    const Isometry pos12{q, dir * (reach * (0.5f + 0.5f * (unit(rng) + 1.f) * 0.6f))};
    const int count = compare_frames(pos12, h1, h2, 0.02f, "trial " + std::to_string(trial));
    tally.add(count);
    if (tally.mismatches > 5) break;
  }
  EXPECT_EQ(tally.mismatches, 0);
  EXPECT_GT(tally.clipped, 1000);
}

// A packed block of unit boxes moved by a few centimetres and turned a
// little; every fourth neighbour on the grid across the other axes (its
// face borders on box 1's) and every eighth not turned: cut points that
// land exactly on a border, zero-width strips.
TEST(BoxClipFrames, packed_grid_neighbours_clip_as_the_general_frame) {
  std::mt19937 rng(811);
  std::uniform_real_distribution<float> shift(-0.08f, 0.08f), tilt(-0.03f, 0.03f), press(-0.02f, 0.03f);
  const Vec3 h{0.5f, 0.5f, 0.5f};
  Tally tally;
  for (int trial = 0; trial < 24000; ++trial) {
    const int kind = trial % 3;  // across a face, an edge, a corner
    const bool on_grid = trial % 4 == 0;
    Vec3 t{shift(rng), shift(rng), shift(rng)};
    if (on_grid) t = {};
    for (int k = 0; k <= kind; ++k) {
      const int axis = (trial / 3 + k) % 3;
      t[axis] = (trial & (16 << k)) != 0 ? -(1.f + press(rng)) : 1.f + press(rng);
    }
    Quat q = Quat::from_scaled_axis({tilt(rng), tilt(rng), tilt(rng)});
    if (on_grid && trial % 8 == 0) q = Quat::identity();
    const int count = compare_frames({q, t}, h, h, 0.02f, "trial " + std::to_string(trial));
    tally.add(count);
    if (tally.mismatches > 5) break;
  }
  EXPECT_EQ(tally.mismatches, 0);
  EXPECT_GT(tally.clipped, 3000);
}

// Exactly aligned boxes whose faces or borders coincide: same-size and
// odd-size neighbours at whole and half offsets (borders exactly on the
// reference face's sides), a flat box and a zero-size one.
TEST(BoxClipFrames, coinciding_borders_and_degenerate_boxes_clip_as_the_general_frame) {
  struct Case {
    Vec3 h1, h2, t;
    const char* what;
  };
  const Case cases[] = {
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.f, 1.f, 0.f}, "same size face to face"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1.f, 1.f, 0.f}, "borders meet along an edge"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1.f, 1.f, 1.f}, "borders meet at a corner"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 1.f, 0.25f}, "half offset"},
      {{0.5f, 0.5f, 0.5f}, {0.25f, 0.5f, 0.25f}, {0.25f, 1.f, -0.25f}, "small box flush with a corner"},
      {{0.5f, 0.5f, 0.5f}, {1.f, 0.5f, 1.f}, {0.f, 1.f, 0.f}, "large box covering the face"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.f, 0.5f}, {0.f, 0.5f, 0.f}, "flat box on the face"},
      {{0.5f, 0.5f, 0.5f}, {0.f, 0.f, 0.f}, {0.5f, 0.5f, 0.5f}, "zero-size box at a corner"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.f, 0.99f, 0.f}, "pressed in"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-1.f, -0.995f, 1.f}, "pressed in at a corner"},
  };
  for (const Case& c : cases) {
    for (const float sign : {1.f, -1.f}) {
      const Isometry pos12 = Isometry::from_translation(c.t * sign);
      compare_frames(pos12, c.h1, c.h2, 0.02f, std::string(c.what) + (sign > 0.f ? "" : " (mirrored)"));
      // A quarter turn about the contact normal keeps the axes exact.
      const Isometry turned{Quat::from_scaled_axis({0.f, 1.5707964f, 0.f}), c.t * sign};
      compare_frames(turned, c.h1, c.h2, 0.02f, std::string(c.what) + " turned");
    }
  }
}

}  // namespace
}  // namespace kelvo::geometry
