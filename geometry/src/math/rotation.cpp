/*
 * Diagonalises symmetric 3×3 matrices by repeated plane rotations, and converts rotation matrices
 * to quaternions and quaternions to angles. The eigenvectors come out as a right-handed
 * orthonormal frame, so they can themselves be used as a rotation.
 */
#include <cmath>

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/quat.hpp"

namespace kelvo::geometry {

// Column i of vectors belongs to values[i]; the values are left in whatever order the sweeps
// produce, unsorted.
void symmetric_eigen(const SymMat3& s, Vec3& values, Mat3& vectors) {
  Mat3 a = s.to_mat3();
  Mat3 v = Mat3::identity();
  for (int sweep = 0; sweep < 32; ++sweep) {
    const float off = a(0, 1) * a(0, 1) + a(0, 2) * a(0, 2) + a(1, 2) * a(1, 2);
    const float diag = a(0, 0) * a(0, 0) + a(1, 1) * a(1, 1) + a(2, 2) * a(2, 2);
    // Both sums are of squares, so 1e-14 here means off-diagonal entries about 1e-7 of the
    // diagonal, near float precision.
    if (off == 0.f || off <= diag * 1e-14f) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        const float apq = a(p, q);
        if (apq == 0.f) continue;
        // Rotation angle that zeroes a(p, q).
        const float theta = (a(q, q) - a(p, p)) / (2.f * apq);
        // The smaller root of t² + 2·theta·t − 1 = 0, keeping the turn within 45°. copysign gives
        // 1 for theta 0: with both diagonal entries 2 and apq 1, t is 1 and the diagonal becomes 1
        // and 3.
        const float t = std::copysign(1.f, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1.f));
        const float c = 1.f / std::sqrt(t * t + 1.f);
        const float sn = t * c;
        for (int k = 0; k < 3; ++k) {
          const float akp = a(k, p), akq = a(k, q);
          a(k, p) = c * akp - sn * akq;
          a(k, q) = sn * akp + c * akq;
        }
        // The rows are turned after the columns and must read their results: together the two
        // loops form JᵀAJ, which keeps a symmetric.
        for (int k = 0; k < 3; ++k) {
          const float apk = a(p, k), aqk = a(q, k);
          a(p, k) = c * apk - sn * aqk;
          a(q, k) = sn * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const float vkp = v(k, p), vkq = v(k, q);
          v(k, p) = c * vkp - sn * vkq;
          v(k, q) = sn * vkp + c * vkq;
        }
      }
  }
  values = {a(0, 0), a(1, 1), a(2, 2)};
  // Products of rotations are rotations, but rounding may leave the frame a
  // hair off orthonormal: re-orthonormalise and force right-handedness.
  Vec3 c0 = normalize(v.cols[0]);
  Vec3 c1 = v.cols[1] - c0 * dot(c0, v.cols[1]);
  c1 = normalize(c1);
  vectors = Mat3::from_columns(c0, c1, cross(c0, c1));
}

// Each branch takes the root for a component that is not small, so the divisor s, four times that
// component, stays well away from 0. A half turn about z has diagonal (−1, −1, 1), trace −1: the
// last branch gets s = 4 and q = (0, 0, 1, 0).
Quat Quat::from_rotation_matrix(const Mat3& m) {
  const float tr = m(0, 0) + m(1, 1) + m(2, 2);
  Quat q;
  if (tr > 0.f) {
    const float s = std::sqrt(tr + 1.f) * 2.f;
    q = {(m(2, 1) - m(1, 2)) / s, (m(0, 2) - m(2, 0)) / s, (m(1, 0) - m(0, 1)) / s, 0.25f * s};
  } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
    const float s = std::sqrt(1.f + m(0, 0) - m(1, 1) - m(2, 2)) * 2.f;
    q = {0.25f * s, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s, (m(2, 1) - m(1, 2)) / s};
  } else if (m(1, 1) > m(2, 2)) {
    const float s = std::sqrt(1.f + m(1, 1) - m(0, 0) - m(2, 2)) * 2.f;
    q = {(m(0, 1) + m(1, 0)) / s, 0.25f * s, (m(1, 2) + m(2, 1)) / s, (m(0, 2) - m(2, 0)) / s};
  } else {
    const float s = std::sqrt(1.f + m(2, 2) - m(0, 0) - m(1, 1)) * 2.f;
    q = {(m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, 0.25f * s, (m(1, 0) - m(0, 1)) / s};
  }
  return normalize(q);
}

// q and −q are the same rotation; dropping w's sign gives both the shorter angle, from 0 to π.
float angle_of(Quat q) {
  const float s = norm(q.imag());
  return 2.f * std::atan2(s, std::fabs(q.w));
}

}  // namespace kelvo::geometry
