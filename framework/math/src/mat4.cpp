/*
 * Composes and decomposes 4x4 transforms, builds right-handed view and projection matrices, and
 * computes determinants and inverses. Matrices are stored as four columns, with translation in
 * w_axis. Rotations pass through Mat3 and Quat, and both projections map the near distance to
 * depth 1, with depth falling towards 0 further away. Inputs are not validated, so degenerate ones
 * produce infinities or NaN.
 */
#include "fw/math/mat4.hpp"

#include <cmath>

namespace fw {

Mat4 Mat4::from_quat(const Quat& q) noexcept { return from_mat3(Mat3::from_quat(q)); }

Mat4 Mat4::from_rotation_translation(const Quat& r, Vec3 t) noexcept {
  const Mat3 m = Mat3::from_quat(r);
  return {{m.x_axis, 0.0f}, {m.y_axis, 0.0f}, {m.z_axis, 0.0f}, {t, 1.0f}};
}

// Scaling whole columns applies the scale before the rotation, in the object's own axes;
// translation comes last and is not scaled.
Mat4 Mat4::from_scale_rotation_translation(Vec3 s, const Quat& r, Vec3 t) noexcept {
  const Mat3 m = Mat3::from_quat(r);
  return {{m.x_axis * s.x, 0.0f}, {m.y_axis * s.y, 0.0f}, {m.z_axis * s.z, 0.0f}, {t, 1.0f}};
}

ScaleRotationTranslation Mat4::to_scale_rotation_translation() const noexcept {
  const float det = determinant();
  // A negative determinant means a mirrored basis, which no quaternion can express, so the flip is
  // moved into scale.x. A matrix that mirrors y alone thus comes back as scale (-1, 1, 1) with a
  // half turn about z: another split of the same matrix.
  const float sign = det < 0.0f ? -1.0f : 1.0f;
  const Vec3 scale{x_axis.xyz().length() * sign, y_axis.xyz().length(), z_axis.xyz().length()};
  // Dividing the scale out leaves the unit axes from_mat3 needs. A zero scale gives an infinite
  // reciprocal and NaN axes, and shear is not represented in the result.
  const Vec3 inv = Vec3{1.0f, 1.0f, 1.0f} / scale;
  const Quat rotation = Quat::from_mat3(
      Mat3::from_cols(x_axis.xyz() * inv.x, y_axis.xyz() * inv.y, z_axis.xyz() * inv.z));
  return {scale, rotation, w_axis.xyz()};
}

// Clip w is -z and clip z is the constant z_near, so depth is z_near / -z: with z_near 0.1, a
// point at z = -0.1 gets 1 and one at z = -0.2 gets 0.5.
Mat4 Mat4::perspective_infinite_reverse_rh(float fov_y_rad, float aspect, float z_near) noexcept {
  const float f = 1.0f / std::tan(0.5f * fov_y_rad);
  return {{f / aspect, 0.0f, 0.0f, 0.0f}, {0.0f, f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, z_near, 0.0f}};
}

// Depth is (z + z_far) / (z_far - z_near): for 1 and 11, z = -1 gives 1, z = -6 gives 0.5 and z =
// -11 gives 0. Opposite bounds must differ.
Mat4 Mat4::orthographic_rh(float left, float right, float bottom, float top, float z_near,
                           float z_far) noexcept {
  const float rcp_width = 1.0f / (right - left);
  const float rcp_height = 1.0f / (top - bottom);
  const float rcp_depth = 1.0f / (z_far - z_near);
  return {{rcp_width + rcp_width, 0.0f, 0.0f, 0.0f},
          {0.0f, rcp_height + rcp_height, 0.0f, 0.0f},
          {0.0f, 0.0f, rcp_depth, 0.0f},
          {-(left + right) * rcp_width, -(top + bottom) * rcp_height, z_far * rcp_depth, 1.0f}};
}

// The inverse of an orthonormal camera frame: its axes become rows, and the last column holds the
// negated projections of eye on them. The camera looks along -z. dir must be non-zero and not
// parallel to up, or normalising gives NaN.
Mat4 Mat4::look_to_rh(Vec3 eye, Vec3 dir, Vec3 up) noexcept {
  const Vec3 f = dir.normalize();
  const Vec3 s = f.cross(up).normalize();
  const Vec3 u = s.cross(f);
  return {{s.x, u.x, -f.x, 0.0f},
          {s.y, u.y, -f.y, 0.0f},
          {s.z, u.z, -f.z, 0.0f},
          {-eye.dot(s), -eye.dot(u), eye.dot(f), 1.0f}};
}

// Cofactor expansion along x_axis; the six 2x2 minors from z_axis and w_axis are shared between
// the four 3x3 cofactors.
float Mat4::determinant() const noexcept {
  const float m00 = x_axis.x, m01 = x_axis.y, m02 = x_axis.z, m03 = x_axis.w;
  const float m10 = y_axis.x, m11 = y_axis.y, m12 = y_axis.z, m13 = y_axis.w;
  const float m20 = z_axis.x, m21 = z_axis.y, m22 = z_axis.z, m23 = z_axis.w;
  const float m30 = w_axis.x, m31 = w_axis.y, m32 = w_axis.z, m33 = w_axis.w;
  const float a2323 = m22 * m33 - m32 * m23;
  const float a1323 = m21 * m33 - m31 * m23;
  const float a1223 = m21 * m32 - m31 * m22;
  const float a0323 = m20 * m33 - m30 * m23;
  const float a0223 = m20 * m32 - m30 * m22;
  const float a0123 = m20 * m31 - m30 * m21;
  return m00 * (m11 * a2323 - m12 * a1323 + m13 * a1223) - m01 * (m10 * a2323 - m12 * a0323 + m13 * a0223) +
         m02 * (m10 * a1323 - m11 * a0323 + m13 * a0123) - m03 * (m10 * a1223 - m11 * a0223 + m12 * a0123);
}

Mat4 Mat4::inverse() const noexcept {
  const float m00 = x_axis.x, m01 = x_axis.y, m02 = x_axis.z, m03 = x_axis.w;
  const float m10 = y_axis.x, m11 = y_axis.y, m12 = y_axis.z, m13 = y_axis.w;
  const float m20 = z_axis.x, m21 = z_axis.y, m22 = z_axis.z, m23 = z_axis.w;
  const float m30 = w_axis.x, m31 = w_axis.y, m32 = w_axis.z, m33 = w_axis.w;

  // 2x2 minors of the lower two rows, shared by the cofactors below.
  const float coef00 = m22 * m33 - m32 * m23, coef02 = m12 * m33 - m32 * m13, coef03 = m12 * m23 - m22 * m13;
  const float coef04 = m21 * m33 - m31 * m23, coef06 = m11 * m33 - m31 * m13, coef07 = m11 * m23 - m21 * m13;
  const float coef08 = m21 * m32 - m31 * m22, coef10 = m11 * m32 - m31 * m12, coef11 = m11 * m22 - m21 * m12;
  const float coef12 = m20 * m33 - m30 * m23, coef14 = m10 * m33 - m30 * m13, coef15 = m10 * m23 - m20 * m13;
  const float coef16 = m20 * m32 - m30 * m22, coef18 = m10 * m32 - m30 * m12, coef19 = m10 * m22 - m20 * m12;
  const float coef20 = m20 * m31 - m30 * m21, coef22 = m10 * m31 - m30 * m11, coef23 = m10 * m21 - m20 * m11;

  // Lane i of these vectors serves the cofactor that leaves out column i. Leaving out x_axis or
  // y_axis needs the same z_axis and w_axis minor, hence the repeated first entry.
  const Vec4 fac0{coef00, coef00, coef02, coef03};
  const Vec4 fac1{coef04, coef04, coef06, coef07};
  const Vec4 fac2{coef08, coef08, coef10, coef11};
  const Vec4 fac3{coef12, coef12, coef14, coef15};
  const Vec4 fac4{coef16, coef16, coef18, coef19};
  const Vec4 fac5{coef20, coef20, coef22, coef23};

  const Vec4 vec0{m10, m00, m00, m00};
  const Vec4 vec1{m11, m01, m01, m01};
  const Vec4 vec2{m12, m02, m02, m02};
  const Vec4 vec3{m13, m03, m03, m03};

  const Vec4 inv0 = vec1 * fac0 - vec2 * fac1 + vec3 * fac2;
  const Vec4 inv1 = vec0 * fac0 - vec2 * fac3 + vec3 * fac4;
  const Vec4 inv2 = vec0 * fac1 - vec1 * fac3 + vec3 * fac5;
  const Vec4 inv3 = vec0 * fac2 - vec1 * fac4 + vec2 * fac5;

  // The alternating signs form the cofactor checkerboard; swapping the two vectors would negate
  // every cofactor.
  const Vec4 sign_a{1.0f, -1.0f, 1.0f, -1.0f};
  const Vec4 sign_b{-1.0f, 1.0f, -1.0f, 1.0f};
  const Mat4 adj{inv0 * sign_a, inv1 * sign_b, inv2 * sign_a, inv3 * sign_b};

  // The first components of the adjugate's columns are the cofactors of x_axis, so their dot
  // product with x_axis is the determinant. For scale (2, 3, 4) the first cofactor is 12, the
  // determinant 24 and the inverse entry 0.5.
  const Vec4 row0{adj.x_axis.x, adj.y_axis.x, adj.z_axis.x, adj.w_axis.x};
  const Vec4 dot0 = x_axis * row0;
  const float det = dot0.x + dot0.y + dot0.z + dot0.w;
  const float rcp_det = 1.0f / det;
  return {adj.x_axis * rcp_det, adj.y_axis * rcp_det, adj.z_axis * rcp_det, adj.w_axis * rcp_det};
}

}  // namespace fw
