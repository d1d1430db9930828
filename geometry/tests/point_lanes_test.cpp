// A pose applied to four points in lanes must give Isometry::transform_point
// to the bit for each, and a manifold's points stored four at a time the
// records the one-by-one loop writes: poses and points at the ends of the
// float range (tiny and huge lengths, subnormals, signed zeros, infinities
// and NaNs) are where a reordered sum or a product taken the other way
// round would show.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../src/contact/point_lanes.hpp"

namespace kelvo::geometry {
namespace {

using detail::CorePoint;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// The same bits, or two NaNs: which NaN operand a sum or product passes
// on (its sign and payload) follows the operand order the compiler picks
// for it, in the one-by-one transform too.
::testing::AssertionResult same_float(float got, float want) {
  if (bits(got) == bits(want) || (std::isnan(got) && std::isnan(want))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "bits " << std::hex << bits(got) << " against " << bits(want);
}

// Records compared field by field with same_float; ids and words exactly.
::testing::AssertionResult same_record(const TrackedContact& got, const TrackedContact& want) {
  const float g[7] = {got.local_p1.x, got.local_p1.y, got.local_p1.z, got.local_p2.x, got.local_p2.y, got.local_p2.z, got.dist};
  const float w[7] = {want.local_p1.x, want.local_p1.y, want.local_p1.z, want.local_p2.x, want.local_p2.y, want.local_p2.z, want.dist};
  for (int k = 0; k < 7; ++k)
    if (!same_float(g[k], w[k])) return same_float(g[k], w[k]) << " in float " << k;
  if (got.fid1 != want.fid1 || got.fid2 != want.fid2) return ::testing::AssertionFailure() << "feature ids";
  if (std::memcmp(got.update_words.data(), want.update_words.data(), sizeof got.update_words) != 0)
    return ::testing::AssertionFailure() << "data words";
  return ::testing::AssertionSuccess();
}

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

std::vector<Isometry> poses() {
  std::vector<Isometry> out = {Isometry::identity(),
                               Isometry::from_translation({1.f, -2.f, 3.f}),
                               {Quat::from_axis_angle({0.f, 0.f, 1.f}, 0.3f), {0.5f, -0.f, 1e-30f}},
                               {Quat::from_axis_angle(normalize(Vec3{1.f, 2.f, -3.f}), 2.9f), {1e30f, -1e30f, 3e-39f}},
                               {Quat::from_scaled_axis({0.02f, -0.01f, 0.f}), {1.f, 1.f, 0.f}},
                               // Not unit, huge and tiny parts: the formula, not a rotation.
                               {{3.f, -7.f, 1e20f, 0.5f}, {0.f, 0.f, 0.f}},
                               {{1e-20f, 2e-39f, -0.f, 1.f}, {-0.f, -0.f, -0.f}},
                               {{0.f, 1.f, 0.f, 0.f}, {INF, 0.f, -1.f}},
                               {{NAN_F, 0.f, 0.f, 1.f}, {1.f, 2.f, 3.f}}};
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (int k = 0; k < 24; ++k)
    out.push_back({Quat::from_scaled_axis({3.f * u(rng), 3.f * u(rng), 3.f * u(rng)}), {10.f * u(rng), 10.f * u(rng), 10.f * u(rng)}});
  return out;
}

std::vector<Point3> points() {
  std::vector<Point3> out = {{0.f, 0.f, 0.f},     {-0.f, -0.f, -0.f},    {0.5f, -0.5f, 0.5f},  {1e-38f, -3e-39f, 1e-45f},
                             {1e30f, -1e30f, 1e20f}, {3e38f, 3e38f, -3e38f}, {INF, 1.f, 0.f},     {NAN_F, -0.f, 2.f},
                             {0.999f, 1.001f, -0.f}};
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> u(-2.f, 2.f);
  for (int k = 0; k < 23; ++k) out.push_back({u(rng), u(rng), u(rng)});
  return out;
}

TEST(PointLanes, each_lane_is_the_scalar_transform_to_the_bit) {
  const std::vector<Point3> ps = points();
  for (const Isometry& pose : poses())
    for (std::size_t g = 0; g + 4 <= ps.size(); g += 4) {
      alignas(16) float x[4], y[4], z[4];
      for (int l = 0; l < 4; ++l) {
        x[l] = ps[g + l].x;
        y[l] = ps[g + l].y;
        z[l] = ps[g + l].z;
      }
      const Vec3x4 out = detail::transform_point_lanes(pose, {F32x4::load(x), F32x4::load(y), F32x4::load(z)});
      out.x.store(x);
      out.y.store(y);
      out.z.store(z);
      for (int l = 0; l < 4; ++l) {
        const Point3 want = pose.transform_point(ps[g + l]);
        const std::string what = "pose " + std::to_string(pose.rotation.x) + " point " + std::to_string(g + l);
        EXPECT_TRUE(same_float(x[l], want.x)) << what;
        EXPECT_TRUE(same_float(y[l], want.y)) << what;
        EXPECT_TRUE(same_float(z[l], want.z)) << what;
      }
    }
}

// `count` contact points made of the listed points, with random ids.
void pick_points(std::mt19937& rng, const std::vector<Point3>& ps, int count, CorePoint* pts) {
  for (int i = 0; i < count; ++i) {
    const std::size_t a = rng() % ps.size(), b = rng() % ps.size();
    pts[i] = {ps[a], ps[b], ps[(a + b) % ps.size()].y, static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())};
  }
}

// For every pose and every count up to 8, the records write_want(pose,
// pts, count, records) and write_got(…) leave from the same points, with
// data words in all eight records that neither may touch.
template <class Want, class Got>
void expect_same_stores(std::uint32_t seed, Want&& write_want, Got&& write_got) {
  const std::vector<Point3> ps = points();
  std::mt19937 rng(seed);
  for (const Isometry& pose : poses())
    for (int count = 0; count <= 8; ++count) {
      CorePoint pts[8];
      pick_points(rng, ps, count, pts);
      TrackedContact want[8];
      TrackedContact got[8];
      for (int i = 0; i < 8; ++i)
        for (std::size_t w = 0; w < UPDATE_WORD_COUNT; ++w)
          want[i].update_words[w] = got[i].update_words[w] = static_cast<float>(i * 7 + w);
      write_want(pose, pts, count, want);
      write_got(pose, pts, count, got);
      for (int i = 0; i < 8; ++i) EXPECT_TRUE(same_record(got[i], want[i])) << "count " << count << " record " << i;
    }
}

TEST(PointLanes, stored_points_are_the_records_written_one_by_one) {
  expect_same_stores(
      41,
      [](const Isometry& pose, const CorePoint* pts, int count, TrackedContact* want) {
        for (int i = 0; i < count; ++i) {
          want[i].local_p1 = pts[i].p1;
          want[i].local_p2 = pose.transform_point(pts[i].p2);
          want[i].dist = pts[i].dist;
          want[i].fid1 = pts[i].fid1;
          want[i].fid2 = pts[i].fid2;
        }
      },
      [](const Isometry& pose, const CorePoint* pts, int count, TrackedContact* got) {
        detail::store_points(pose, pts, count, got);
      });
}

// A placed box's corners 0, 1, 2, 4 and axes as a moved corner list and
// the general feature search make them. Half extents from subnormal to
// near the largest float, flat boxes (an edge of no length takes the unit
// axis) and NaN sizes.
TEST(PointLanes, placed_box_corners_and_axes_are_those_made_one_at_a_time) {
  const std::vector<Vec3> halves = {{0.5f, 0.5f, 0.5f},    {1e-20f, 3e-39f, 1e-45f}, {1e18f, 2e19f, 1e19f},
                                    {3e38f, 1.f, 1e-30f},  {0.f, 0.5f, -0.f},        {0.5f, 0.f, 0.f},
                                    {NAN_F, 1.f, 2.f},     {INF, 1.f, 1.f},          {40.f, 0.5f, 40.f},
                                    {0.1f, 7.f, 0.0123f}};
  constexpr int CORNER_OF_LANE[4] = {0, 1, 2, 4};
  for (const Isometry& pose : poses())
    for (const Vec3 h : halves) {
      Point3 corners[8];
      Vec3 axes[3];
      detail::place_box_axes(pose, h, corners, axes);
      Point3 want[8];
      for (int c = 0; c < 8; ++c)
        want[c] = pose.transform_point({(c & 1) != 0 ? h.x : -h.x, (c & 2) != 0 ? h.y : -h.y, (c & 4) != 0 ? h.z : -h.z});
      const std::string what = "half " + std::to_string(h.x) + " pose " + std::to_string(pose.rotation.x);
      for (int l = 0; l < 4; ++l)
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_float(corners[CORNER_OF_LANE[l]][k], want[CORNER_OF_LANE[l]][k])) << what << " corner " << l;
      for (int k = 0; k < 3; ++k) {
        Vec3 axis;
        if (!try_normalize(want[1 << k] - want[0], 0.f, axis)) axis = Vec3::unit(k);
        for (int j = 0; j < 3; ++j) EXPECT_TRUE(same_float(axes[k][j], axis[j])) << what << " axis " << k;
      }
    }
}

// Box 2's axes in a box pair's frames: Quat::rotate of the three unit axes,
// to the bit, over rotations that are not unit, huge, tiny, subnormal,
// signed zero, infinite and NaN.
TEST(PointLanes, rotated_unit_axes_are_quat_rotate_of_each_axis) {
  std::vector<Quat> rotations;
  for (const Isometry& pose : poses()) rotations.push_back(pose.rotation);
  const float parts[] = {0.f, -0.f, 1.f, -1.f, 0.5f, 1e-30f, -3e-39f, 1e-45f, 1e20f, -3e38f, INF, -INF, NAN_F};
  std::mt19937 rng(43);
  for (int k = 0; k < 200; ++k) {
    const auto part = [&] { return parts[rng() % std::size(parts)]; };
    rotations.push_back({part(), part(), part(), part()});
  }
  for (const Quat& q : rotations) {
    // Words behind the axes that the overlapping stores must not reach.
    struct {
      Vec3 axes[3];
      float after = 7.f;
    } got;
    detail::rotate_unit_axes(q, got.axes);
    EXPECT_EQ(bits(got.after), bits(7.f));
    for (int a = 0; a < 3; ++a) {
      const Vec3 want = q.rotate(Vec3::unit(a));
      for (int j = 0; j < 3; ++j)
        EXPECT_TRUE(same_float(got.axes[a][j], want[j])) << "quat " << q.x << " " << q.y << " " << q.z << " " << q.w << " axis " << a;
    }
  }
}

// The pose inverse and the normal taken back to shape 2's frame as
// Isometry::inverse and transform_vector(−n) make them, to the bit.
TEST(PointLanes, inverse_and_back_normal_are_the_scalar_inverse_and_rotation) {
  const std::vector<Point3> normals = points();
  for (const Isometry& pose : poses())
    for (const Vec3 n : normals) {
      detail::PoseRegisters inv;
      Vec3 back;
      detail::inverse_and_back_normal(pose, n, inv, back);
      const Isometry want = pose.inverse();
      const Vec3 want_back = want.transform_vector(-n);
      alignas(16) float r[4], t[4];
      inv.rotation.store_aligned(r);
      inv.translation.store_aligned(t);
      const float g[10] = {r[0], r[1], r[2], r[3], t[0], t[1], t[2], back.x, back.y, back.z};
      const float w[10] = {want.rotation.x, want.rotation.y, want.rotation.z, want.rotation.w, want.translation.x,
                           want.translation.y, want.translation.z, want_back.x, want_back.y, want_back.z};
      for (int k = 0; k < 10; ++k)
        EXPECT_TRUE(same_float(g[k], w[k])) << "pose " << pose.rotation.x << " normal " << n.x << " float " << k;
    }
}

}  // namespace
}  // namespace kelvo::geometry
