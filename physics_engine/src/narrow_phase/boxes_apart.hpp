#pragma once
// A cheap proof that two boxes are farther apart than a distance: one of
// the six face axes separates them by more than it. Two boxes that pass
// can have no manifold point within that distance, so a pair update may
// leave their manifold empty without asking the manifold generation.
//
// The answer is conservative: the slack covers the rounding between this
// test and the manifold generation's own axis test (different operation
// order, the rotation taken as a matrix here), so a pair within a few
// ulps of the distance is always left to the full test. Costs about 60
// instructions against the several hundred of building both box frames
// and running the full separating-axis test.

#include <cmath>

#include "kelvo/geometry/math/isometry.hpp"

namespace kelvo::physics {

// pos12: the pose of box 2 in box 1's frame; half1, half2: half extents.
inline bool boxes_clearly_apart(const geometry::Isometry& pos12, const geometry::Vec3& half1,
                                const geometry::Vec3& half2, float distance) {
  const geometry::Quat& q = pos12.rotation;
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float xw = q.x * q.w, yw = q.y * q.w, zw = q.z * q.w;
  // Column j: box 2's axis j in box 1's frame.
  const float r[3][3] = {{1.f - 2.f * (yy + zz), 2.f * (xy - zw), 2.f * (xz + yw)},
                         {2.f * (xy + zw), 1.f - 2.f * (xx + zz), 2.f * (yz - xw)},
                         {2.f * (xz - yw), 2.f * (yz + xw), 1.f - 2.f * (xx + yy)}};
  const geometry::Vec3& t = pos12.translation;
  const float h1[3] = {half1.x, half1.y, half1.z};
  const float h2[3] = {half2.x, half2.y, half2.z};
  const float tv[3] = {t.x, t.y, t.z};
  // Relative rounding of a few ulps on terms as large as the boxes and
  // their offset, with room to spare (and for a rotation a little off unit
  // length).
  const float scale = 1.f + std::fabs(t.x) + std::fabs(t.y) + std::fabs(t.z) + h1[0] + h1[1] + h1[2] + h2[0] +
                      h2[1] + h2[2];
  const float limit = distance + 1e-4f * scale;
  for (int i = 0; i < 3; ++i) {
    const float reach = h1[i] + h2[0] * std::fabs(r[i][0]) + h2[1] * std::fabs(r[i][1]) + h2[2] * std::fabs(r[i][2]);
    if (std::fabs(tv[i]) - reach > limit) return true;
  }
  for (int j = 0; j < 3; ++j) {
    const float along = tv[0] * r[0][j] + tv[1] * r[1][j] + tv[2] * r[2][j];
    const float reach = h2[j] + h1[0] * std::fabs(r[0][j]) + h1[1] * std::fabs(r[1][j]) + h1[2] * std::fabs(r[2][j]);
    if (std::fabs(along) - reach > limit) return true;
  }
  return false;
}

}  // namespace kelvo::physics
