/*
 * Turns a starting quaternion in small corrections until its axes line up with the columns of a
 * matrix, which yields the matrix's rotational part. The shorter overload supplies the default
 * step limit; the loop ends sooner once the correction falls below the tolerance, so a q0 close to
 * the answer costs few steps.
 */
#include "kelvo/physics/soft/soft_body_rotation.hpp"

#include <cmath>

namespace kelvo::physics {

using geometry::Mat3;
using geometry::Quat;
using geometry::Vec3;

Quat extract_rotation(const Mat3& a, Quat q0) { return extract_rotation(a, q0, ROTATION_EXTRACTION_ITERATIONS); }

Quat extract_rotation(const Mat3& a, Quat q0, int max_steps) {
  Quat q = q0;
  for (int i = 0; i < max_steps; ++i) {
    const Mat3 r = q.to_mat3();
    const Vec3 torque = cross(r.cols[0], a.cols[0]) + cross(r.cols[1], a.cols[1]) + cross(r.cols[2], a.cols[2]);
    // The epsilon keeps A = 0 finite (omega = 0, q0 comes back).
    const float scale = std::fabs(dot(r.cols[0], a.cols[0]) + dot(r.cols[1], a.cols[1]) + dot(r.cols[2], a.cols[2])) + 1e-9f;
    const Vec3 omega = torque / scale;
    const float w = norm(omega);
    if (w < ROTATION_EXTRACTION_TOLERANCE) break;
    Quat d;
    if (w > 0.1f) {
      // Dividing by w makes omega a unit axis, and the sine of the half angle scales it.
      const Vec3 axis = omega * (std::sin(w * 0.5f) / w);
      d = {axis.x, axis.y, axis.z, std::cos(w * 0.5f)};
    } else {
      // First order; the normalisation below makes it a rotation.
      d = {omega.x * 0.5f, omega.y * 0.5f, omega.z * 0.5f, 1.f};
    }
    q = d * q;
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    q = {q.x / len, q.y / len, q.z / len, q.w / len};
  }
  return q;
}

}  // namespace kelvo::physics
