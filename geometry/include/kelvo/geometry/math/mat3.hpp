#pragma once
// 3×3 matrices: the general one stored by columns, the symmetric one by its
// six upper entries (m11, m12, m13, m22, m23, m33), and the cross-product
// matrix.

#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::geometry {

struct Mat3 {
  // Columns; entry (row r, column c) is cols[c][r].
  Vec3 cols[3] = {Vec3::unit_x(), Vec3::unit_y(), Vec3::unit_z()};

  static constexpr Mat3 identity() { return {}; }
  static constexpr Mat3 zeros() { return from_columns({}, {}, {}); }
  static constexpr Mat3 from_columns(Vec3 c0, Vec3 c1, Vec3 c2) {
    Mat3 m;
    m.cols[0] = c0;
    m.cols[1] = c1;
    m.cols[2] = c2;
    return m;
  }
  static constexpr Mat3 from_rows(Vec3 r0, Vec3 r1, Vec3 r2) {
    return from_columns({r0.x, r1.x, r2.x}, {r0.y, r1.y, r2.y}, {r0.z, r1.z, r2.z});
  }
  static constexpr Mat3 from_diagonal(Vec3 d) {
    return from_columns({d.x, 0.f, 0.f}, {0.f, d.y, 0.f}, {0.f, 0.f, d.z});
  }

  constexpr float operator()(int r, int c) const { return cols[c][r]; }
  constexpr float& operator()(int r, int c) { return cols[c][r]; }
  constexpr Vec3 row(int r) const { return {cols[0][r], cols[1][r], cols[2][r]}; }

  constexpr Mat3 transpose() const { return from_rows(cols[0], cols[1], cols[2]); }
  constexpr float determinant() const { return dot(cols[0], cross(cols[1], cols[2])); }

  friend constexpr bool operator==(const Mat3& a, const Mat3& b) {
    return a.cols[0] == b.cols[0] && a.cols[1] == b.cols[1] && a.cols[2] == b.cols[2];
  }
};

constexpr Vec3 operator*(const Mat3& m, Vec3 v) {
  return m.cols[0] * v.x + m.cols[1] * v.y + m.cols[2] * v.z;
}
constexpr Mat3 operator*(const Mat3& a, const Mat3& b) {
  return Mat3::from_columns(a * b.cols[0], a * b.cols[1], a * b.cols[2]);
}
constexpr Mat3 operator*(const Mat3& a, float s) {
  return Mat3::from_columns(a.cols[0] * s, a.cols[1] * s, a.cols[2] * s);
}
constexpr Mat3 operator+(const Mat3& a, const Mat3& b) {
  return Mat3::from_columns(a.cols[0] + b.cols[0], a.cols[1] + b.cols[1], a.cols[2] + b.cols[2]);
}
constexpr Mat3 operator-(const Mat3& a, const Mat3& b) {
  return Mat3::from_columns(a.cols[0] - b.cols[0], a.cols[1] - b.cols[1], a.cols[2] - b.cols[2]);
}
// aᵀ·v without forming the transpose.
constexpr Vec3 tr_mul(const Mat3& a, Vec3 v) { return {dot(a.cols[0], v), dot(a.cols[1], v), dot(a.cols[2], v)}; }

// The matrix [v]× with [v]×·w = v × w.
constexpr Mat3 cross_matrix(Vec3 v) {
  return Mat3::from_columns({0.f, v.z, -v.y}, {-v.z, 0.f, v.x}, {v.y, -v.x, 0.f});
}

// Outer product a·bᵀ.
constexpr Mat3 outer(Vec3 a, Vec3 b) { return Mat3::from_columns(a * b.x, a * b.y, a * b.z); }

// Symmetric 3×3 matrix: inertia tensors and their inverses.
struct SymMat3 {
  float m11 = 0.f, m12 = 0.f, m13 = 0.f;
  float m22 = 0.f, m23 = 0.f;
  float m33 = 0.f;

  static constexpr SymMat3 zeros() { return {}; }
  static constexpr SymMat3 identity() { return {1.f, 0.f, 0.f, 1.f, 0.f, 1.f}; }
  static constexpr SymMat3 from_diagonal(Vec3 d) { return {d.x, 0.f, 0.f, d.y, 0.f, d.z}; }
  // The upper triangle of m; the lower one is ignored.
  static constexpr SymMat3 from_upper(const Mat3& m) {
    return {m(0, 0), m(0, 1), m(0, 2), m(1, 1), m(1, 2), m(2, 2)};
  }
  // r·diag(d)·rᵀ, written entry by entry so that the result is exactly symmetric.
  static constexpr SymMat3 from_rotated_diagonal(const Mat3& r, Vec3 d) {
    const Vec3 a = r.row(0), b = r.row(1), c = r.row(2);
    const Vec3 da = component_mul(d, a), db = component_mul(d, b), dc = component_mul(d, c);
    return {dot(a, da), dot(a, db), dot(a, dc), dot(b, db), dot(b, dc), dot(c, dc)};
  }

  constexpr Mat3 to_mat3() const {
    return Mat3::from_columns({m11, m12, m13}, {m12, m22, m23}, {m13, m23, m33});
  }
  constexpr float determinant() const {
    return m11 * (m22 * m33 - m23 * m23) - m12 * (m12 * m33 - m23 * m13) + m13 * (m12 * m23 - m22 * m13);
  }

  // Inverse by cofactors. A determinant of exactly zero gives the zero
  // matrix: a body locked on every rotation axis has a singular inverse
  // inertia, and "no rotational response" is the answer the solver wants.
  constexpr SymMat3 inverse_or_zero() const {
    const float c11 = m22 * m33 - m23 * m23;
    const float c12 = -(m12 * m33 - m23 * m13);
    const float c13 = m12 * m23 - m22 * m13;
    const float det = m11 * c11 + m12 * c12 + m13 * c13;
    if (det == 0.f) return {};
    const float c22 = m11 * m33 - m13 * m13;
    const float c23 = -(m11 * m23 - m12 * m13);
    const float c33 = m11 * m22 - m12 * m12;
    const float inv = 1.f / det;
    return {c11 * inv, c12 * inv, c13 * inv, c22 * inv, c23 * inv, c33 * inv};
  }

  friend constexpr bool operator==(const SymMat3&, const SymMat3&) = default;
};

constexpr Vec3 operator*(const SymMat3& m, Vec3 v) {
  return {m.m11 * v.x + m.m12 * v.y + m.m13 * v.z, m.m12 * v.x + m.m22 * v.y + m.m23 * v.z,
          m.m13 * v.x + m.m23 * v.y + m.m33 * v.z};
}
constexpr SymMat3 operator+(const SymMat3& a, const SymMat3& b) {
  return {a.m11 + b.m11, a.m12 + b.m12, a.m13 + b.m13, a.m22 + b.m22, a.m23 + b.m23, a.m33 + b.m33};
}
constexpr SymMat3 operator-(const SymMat3& a, const SymMat3& b) {
  return {a.m11 - b.m11, a.m12 - b.m12, a.m13 - b.m13, a.m22 - b.m22, a.m23 - b.m23, a.m33 - b.m33};
}
constexpr SymMat3 operator*(const SymMat3& a, float s) {
  return {a.m11 * s, a.m12 * s, a.m13 * s, a.m22 * s, a.m23 * s, a.m33 * s};
}

// Eigen-decomposition of a symmetric matrix by cyclic Jacobi rotations:
// columns of `vectors` are unit eigenvectors forming a rotation
// (determinant +1), `values` the matching eigenvalues. Converges in a
// handful of sweeps for 3×3; used for principal inertia frames.
void symmetric_eigen(const SymMat3& m, Vec3& values, Mat3& vectors);

}  // namespace kelvo::geometry
