#pragma once
// A cheap proof that two boxes are farther apart than a distance: one of
// the six face axes separates them by more than it. Two boxes that pass
// can have no manifold point within that distance, so a pair update may
// leave their manifold empty without asking the manifold generation.
//
// The answer is conservative: the slack covers the rounding between this
// test and the manifold generation's own axis test (different operation
// order, the rotation taken as a matrix here), so a pair within a few
// ulps of the distance is always left to the full test. Costs about 110
// instructions; the manifold generation and the solver-contact pass it
// spares an apart pair cost about 570.

#include <cmath>

#include "kelvo/geometry/math/isometry.hpp"

namespace kelvo::physics {

// pos12: the pose of box 2 in box 1's frame; half1, half2: half extents.
[[gnu::always_inline]] inline bool boxes_clearly_apart(const geometry::Isometry& pos12, const geometry::Vec3& half1,
                                const geometry::Vec3& half2, float distance) {
  const geometry::Quat& q = pos12.rotation;
  const geometry::Vec3& t = pos12.translation;
  // Relative rounding of a few ulps on terms as large as the boxes and
  // their offset, with room to spare (and for a rotation a little off unit
  // length).
  const float scale = 1.f + std::fabs(t.x) + std::fabs(t.y) + std::fabs(t.z) + half1.x + half1.y + half1.z + half2.x +
                      half2.y + half2.z;
  const float limit = distance + 1e-4f * scale;
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float xw = q.x * q.w, yw = q.y * q.w, zw = q.z * q.w;
  // Row i of the rotation: box 1's axis i seen from box 2's axes. Each
  // row is formed just before its axis is tried, since most apart pairs
  // are told by the first or second axis.
  auto reach1 = [&](float a, float b, float c) {
    return half2.x * std::fabs(a) + half2.y * std::fabs(b) + half2.z * std::fabs(c);
  };
  const float r00 = 1.f - 2.f * (yy + zz), r01 = 2.f * (xy - zw), r02 = 2.f * (xz + yw);
  if (std::fabs(t.x) - (half1.x + reach1(r00, r01, r02)) > limit) return true;
  const float r10 = 2.f * (xy + zw), r11 = 1.f - 2.f * (xx + zz), r12 = 2.f * (yz - xw);
  if (std::fabs(t.y) - (half1.y + reach1(r10, r11, r12)) > limit) return true;
  const float r20 = 2.f * (xz - yw), r21 = 2.f * (yz + xw), r22 = 1.f - 2.f * (xx + yy);
  if (std::fabs(t.z) - (half1.z + reach1(r20, r21, r22)) > limit) return true;
  // Box 2's axes: the columns.
  auto apart_along = [&](float a, float b, float c, float half) {
    const float along = t.x * a + t.y * b + t.z * c;
    const float reach = half + half1.x * std::fabs(a) + half1.y * std::fabs(b) + half1.z * std::fabs(c);
    return std::fabs(along) - reach > limit;
  };
  return apart_along(r00, r10, r20, half2.x) || apart_along(r01, r11, r21, half2.y) ||
         apart_along(r02, r12, r22, half2.z);
}

}  // namespace kelvo::physics
