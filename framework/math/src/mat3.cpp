/*
 * Builds 3x3 rotation matrices from quaternions, axis-angle pairs and single-axis angles. Each
 * brace group in a return is one column, the image of a basis vector.
 */
#include "fw/math/mat3.hpp"

#include <cmath>

#include "fw/math/quat.hpp"

namespace fw::detail {

// Expects a unit quaternion. The products already contain the factor 2: a quarter turn about z has
// z = w = 0.7071, so zz = wz = 1 and the first column becomes (0, 1, 0).
template <class V>
Mat3Base<V> Mat3Base<V>::from_quat(const Quat& q) noexcept {
  const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
  const float xx = q.x * x2, xy = q.x * y2, xz = q.x * z2;
  const float yy = q.y * y2, yz = q.y * z2, zz = q.z * z2;
  const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  return {{1.0f - (yy + zz), xy + wz, xz - wy},
          {xy - wz, 1.0f - (xx + zz), yz + wx},
          {xz + wy, yz - wx, 1.0f - (xx + yy)}};
}

// Rodrigues' formula; the axis must be unit length or the result is not a rotation.
template <class V>
Mat3Base<V> Mat3Base<V>::from_axis_angle(V axis, float angle) noexcept {
  const float s = std::sin(angle), c = std::cos(angle);
  const V as = axis * s;
  const float x = axis.x, y = axis.y, z = axis.z;
  const V a2 = axis * axis;
  const float omc = 1.0f - c;
  const float xyomc = x * y * omc, xzomc = x * z * omc, yzomc = y * z * omc;
  return {{a2.x * omc + c, xyomc + as.z, xzomc - as.y},
          {xyomc - as.z, a2.y * omc + c, yzomc + as.x},
          {xzomc + as.y, yzomc - as.x, a2.z * omc + c}};
}

template <class V>
Mat3Base<V> Mat3Base<V>::from_rotation_x(float angle) noexcept {
  const float s = std::sin(angle), c = std::cos(angle);
  return {{1.0f, 0.0f, 0.0f}, {0.0f, c, s}, {0.0f, -s, c}};
}

template <class V>
Mat3Base<V> Mat3Base<V>::from_rotation_y(float angle) noexcept {
  const float s = std::sin(angle), c = std::cos(angle);
  return {{c, 0.0f, -s}, {0.0f, 1.0f, 0.0f}, {s, 0.0f, c}};
}

template <class V>
Mat3Base<V> Mat3Base<V>::from_rotation_z(float angle) noexcept {
  const float s = std::sin(angle), c = std::cos(angle);
  return {{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
}

// The members defined above are visible only in this source, so another vector type needs its own
// instantiation here to link.
template struct Mat3Base<Vec3>;
template struct Mat3Base<Vec3A>;

}  // namespace fw::detail
