/*
 * Diagonalizes a symmetric 3x3 matrix by cyclic Jacobi rotations and builds a pseudo-inverse from
 * the result. Each rotation is applied to both sides of the working matrix and gathered in v,
 * whose columns end up as the eigenvectors. The pseudo-inverse sums eigenvector outer products
 * over their eigenvalues, and is zero if the sweeps did not converge.
 */
#include "kelvo/physics/soft/symmetric_eigen3.hpp"

#include <cmath>

namespace kelvo::physics {

namespace {

constexpr int MAX_SWEEPS = 8;

// Storage: three groups of three; group g entry k is (row k, column g).
using Groups = std::array<std::array<float, 3>, 3>;

// The test is relative to the diagonal, so it does not depend on the matrix's scale. The <= lets a
// zero matrix pass.
bool settled(const Groups& a) {
  const float off = a[1][0] * a[1][0] + a[2][0] * a[2][0] + a[2][1] * a[2][1];
  const float diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
  return off <= 1e-8f * diag;
}

void rotate_entries(Groups& g, int j, int m, float c, float s) {
  for (auto& group : g) {
    const float xj = group[j], xm = group[m];
    group[j] = c * xj - s * xm;
    group[m] = s * xj + c * xm;
  }
}

void rotate_groups(Groups& g, int j, int m, float c, float s) {
  for (int k = 0; k < 3; ++k) {
    const float xj = g[j][k], xm = g[m][k];
    g[j][k] = c * xj - s * xm;
    g[m][k] = s * xj + c * xm;
  }
}

}  // namespace

SymmetricEigen3 symmetric_eigen3(const SymMat3& sym) {
  Groups a{{{sym.m11, sym.m12, sym.m13}, {sym.m12, sym.m22, sym.m23}, {sym.m13, sym.m23, sym.m33}}};
  Groups v{{{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}}};
  SymmetricEigen3 out;
  for (int sweep = 0; sweep <= MAX_SWEEPS; ++sweep) {
    if (settled(a)) {
      out.converged = true;
      break;
    }
    // The extra pass only tests the result of the last sweep.
    if (sweep == MAX_SWEEPS) break;
    constexpr int PAIRS[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& pair : PAIRS) {
      const int j = pair[0], m = pair[1];
      const float g = a[m][j];
      // Also avoids 0 / 0 below when the two diagonal entries are equal.
      if (g == 0.f) continue;
      const float delta = a[m][m] - a[j][j];
      // Giving h the sign of delta keeps delta + h from cancelling, and t within -1 to 1. For
      // equal diagonal entries 2 and g = 1: h = 2, t = 1, and the entries become 1 and 3.
      const float h = std::copysign(std::sqrt(4.f * g * g + delta * delta), delta);
      const float t = 2.f * g / (delta + h);
      const float c = 1.f / std::sqrt(t * t + 1.f);
      const float s = t * c;
      rotate_entries(a, j, m, c, s);
      rotate_groups(a, j, m, c, s);
      rotate_entries(v, j, m, c, s);
    }
  }
  out.values = {a[0][0], a[1][1], a[2][2]};
  // V's group k holds row k: eigenvector i is entry i of each group.
  out.vectors = Mat3::from_rows({v[0][0], v[0][1], v[0][2]}, {v[1][0], v[1][1], v[1][2]}, {v[2][0], v[2][1], v[2][2]});
  return out;
}

SymMat3 symmetric_pseudo_inverse(const SymMat3& m, float tolerance) {
  const SymmetricEigen3 e = symmetric_eigen3(m);
  if (!e.converged) return SymMat3::zeros();
  float largest = 0.f;
  for (int i = 0; i < 3; ++i) largest = std::fmax(largest, std::fabs(e.values[i]));
  if (tolerance >= largest) return SymMat3::zeros();
  const float threshold = std::fmax(1e-5f * largest, tolerance);
  SymMat3 out;
  for (int i = 0; i < 3; ++i) {
    const float lambda = e.values[i];
    // Drops negative eigenvalues as well as tiny ones; the negated test also drops NaN.
    if (!(lambda > threshold)) continue;
    const Vec3 u = e.vectors.cols[i];
    const float inv = 1.f / lambda;
    out.m11 += u.x * u.x * inv;
    out.m12 += u.x * u.y * inv;
    out.m13 += u.x * u.z * inv;
    out.m22 += u.y * u.y * inv;
    out.m23 += u.y * u.z * inv;
    out.m33 += u.z * u.z * inv;
  }
  return out;
}

}  // namespace kelvo::physics
