// The box–box axis test and face clip are built twice, in the baseline
// SSE encoding and in AVX's VEX encoding taken where the processor has it.
// Both must give the same contact to the bit: count, normal, points,
// depths, feature ids and the best edge pair. Poses near contact at sizes
// whose products fall below the normal range or sums overflow, packed grid
// neighbours whose borders tie, zero-size boxes, a NaN and an infinity in
// the pose, and a prediction below zero; box 1 at the identity, as a
// general frame, and second.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "../src/contact/convex_core.hpp"
#include "box_contact_outcome.hpp"
#include "box_frames.hpp"

namespace kelvo::geometry {
namespace {

#if defined(KELVO_CONTACT_VEX)

using detail::BoxFrame;
using detail::CorePoint;

// Reports every difference between the builds as a failure.
void expect_same_in_both_encodings(const BoxFrame& a, const BoxFrame& b, float prediction, const std::string& what) {
  test::BoxContact sse;
  test::BoxContact vex;
  sse.count = detail::box_box_points_sse(a, b, prediction, sse.n, sse.pts, &sse.edge);
  vex.count = detail::box_box_points_vex(a, b, prediction, vex.n, vex.pts, &vex.edge);
  test::expect_same_contact(vex, sse, what);
}

// The pairs compared that have contact points.
struct Tally {
  int with_points = 0;
};

// Box 1 at the identity against box 2 at pos12, with box 1 marked as the
// identity and as a general frame, then the roles swapped.
void check_pose(const Isometry& pos12, Vec3 h1, Vec3 h2, float prediction, const std::string& what, Tally& tally) {
  const BoxFrame placed = test::placed_frame(pos12, h2);
  BoxFrame general = test::identity_frame(h1);
  general.aligned = false;
  const BoxFrame* const firsts[3] = {nullptr, &general, &placed};
  const char* const roles[3] = {"", " (general frame)", " (identity second)"};
  const BoxFrame identity = test::identity_frame(h1);
  for (int r = 0; r < 3; ++r) {
    const BoxFrame& a = r == 0 ? identity : *firsts[r];
    const BoxFrame& b = r == 2 ? identity : placed;
    expect_same_in_both_encodings(a, b, prediction, what + roles[r]);
    Vec3 n;
    CorePoint pts[8];
    if (detail::box_box_points_sse(a, b, prediction, n, pts, nullptr) > 0) ++tally.with_points;
  }
}

TEST(BoxPointsEncodings, random_poses_at_every_size_give_the_same_bits) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
  std::mt19937 rng(5113);
  std::uniform_real_distribution<float> unit(-1.f, 1.f), size(0.05f, 1.5f), turn(-3.1f, 3.1f);
  const float scales[] = {1.f, 3.7f, 1e-18f, 2.5e-30f, 1e18f, 3e30f};
  Tally tally;
  for (const float s : scales)
    for (int trial = 0; trial < 1500 && !HasFailure(); ++trial) {
      const Vec3 h1 = Vec3{size(rng), size(rng), size(rng)} * s;
      const Vec3 h2 = Vec3{size(rng), size(rng), size(rng)} * s;
      // Mostly small turns (faces nearly aligned, the clip's common case),
      // every fourth one anywhere (edge contacts).
      const float spread = trial % 4 == 0 ? 1.f : 0.02f;
      const Quat q = Quat::from_scaled_axis(Vec3{turn(rng), turn(rng), turn(rng)} * spread);
      const Vec3 dir = normalize(Vec3{unit(rng), unit(rng), unit(rng)} + Vec3{1e-3f, 0.f, 0.f});
      const float reach = norm(h1) * 0.6f + norm(h2) * 0.6f;
      const Isometry pos12{q, dir * (reach * (0.5f + 0.3f * (unit(rng) + 1.f)))};
      check_pose(pos12, h1, h2, 0.02f * s, "scale " + std::to_string(s) + " trial " + std::to_string(trial), tally);
    }
  EXPECT_GT(tally.with_points, 8000);
}

// Packed unit boxes moved by centimetres and turned a little, every fourth
// neighbour exactly on the grid and every eighth not turned: cut points
// that land on a border, ties between face axes.
TEST(BoxPointsEncodings, packed_grid_neighbours_give_the_same_bits) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
  std::mt19937 rng(877);
  std::uniform_real_distribution<float> shift(-0.08f, 0.08f), tilt(-0.03f, 0.03f), press(-0.09f, 0.03f);
  const Vec3 h{0.5f, 0.5f, 0.5f};
  Tally tally;
  for (int trial = 0; trial < 12000 && !HasFailure(); ++trial) {
    const int kind = trial % 3;  // across a face, an edge, a corner
    const bool on_grid = trial % 4 == 0;
    Vec3 t = on_grid ? Vec3{} : Vec3{shift(rng), shift(rng), shift(rng)};
    for (int k = 0; k <= kind; ++k) {
      const int axis = (trial / 3 + k) % 3;
      t[axis] = (trial & (16 << k)) != 0 ? -(1.f + press(rng)) : 1.f + press(rng);
    }
    const Quat q = on_grid && trial % 8 == 0 ? Quat::identity() : Quat::from_scaled_axis({tilt(rng), tilt(rng), tilt(rng)});
    check_pose({q, t}, h, h, 0.02f, "trial " + std::to_string(trial), tally);
  }
  EXPECT_GT(tally.with_points, 15000);
}

TEST(BoxPointsEncodings, tied_borders_degenerate_boxes_and_non_finite_poses_give_the_same_bits) {
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
  struct Case {
    Vec3 h1, h2, t;
    const char* what;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.f, 1.f, 0.f}, "same size face to face"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1.f, 1.f, 0.f}, "borders meet along an edge"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1.f, 1.f, 1.f}, "borders meet at a corner"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 1.f, 0.25f}, "half offset"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.f, 1.01f, 0.f}, "apart within the prediction"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.f, 0.92f, 0.f}, "pressed in deep"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.f, 0.5f}, {0.f, 0.5f, 0.f}, "flat box on the face"},
      {{0.5f, 0.5f, 0.5f}, {0.f, 0.f, 0.f}, {0.5f, 0.5f, 0.5f}, "zero-size box at a corner"},
      {{1e-30f, 1e-30f, 1e-30f}, {1e-30f, 1e-30f, 1e-30f}, {0.f, 2e-30f, 1e-31f}, "subnormal products"},
      {{1.7e38f, 1.7e38f, 1.7e38f}, {1.7e38f, 1.7e38f, 1.7e38f}, {0.f, 3.4e38f, 0.f}, "sums beyond the range"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {nan, 1.f, 0.f}, "NaN in the pose"},
      {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.f, inf, 0.f}, "infinity in the pose"},
  };
  Tally tally;
  for (const Case& c : cases)
    for (const float sign : {1.f, -1.f})
      for (const float prediction : {0.02f, 0.f, -0.01f}) {
        const std::string what =
            std::string(c.what) + (sign > 0.f ? "" : " (mirrored)") + " prediction " + std::to_string(prediction);
        check_pose(Isometry::from_translation(c.t * sign), c.h1, c.h2, prediction, what, tally);
        check_pose({Quat::from_scaled_axis({0.f, 0.013f, 0.f}), c.t * sign}, c.h1, c.h2, prediction, what + " turned",
                   tally);
        check_pose({Quat::from_scaled_axis({0.f, 1.5707964f, 0.f}), c.t * sign}, c.h1, c.h2, prediction,
                   what + " quarter turn", tally);
      }
  EXPECT_GT(tally.with_points, 100);
}

#else

TEST(BoxPointsEncodings, one_build_only) { GTEST_SKIP() << "one build only"; }

#endif

}  // namespace
}  // namespace kelvo::geometry
