#pragma once
// Eigen-decomposition of a symmetric 3×3 matrix by the cyclic Jacobi
// method, the one decomposition of the soft-body code (crack directions,
// element solve, and the pseudo-inverse of shape matching). At most 8
// sweeps of three rotations each; bit-reproducible (fixed operation order,
// no contraction).

#include <array>

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::physics {

using geometry::Mat3;
using geometry::SymMat3;
using geometry::Vec3;

struct SymmetricEigen3 {
  // Diagonal of the final rotated matrix.
  Vec3 values;
  // Eigenvector i is column i (unit length, one rotation).
  Mat3 vectors = Mat3::identity();
  // The off-diagonal test passed within the sweep limit; false for a
  // matrix holding NaN or one that did not settle in 8 sweeps.
  bool converged = false;
};

// Stops before a sweep once a01² + a02² + a12² ≤ 1e-8 · (a00² + a11² + a22²).
SymmetricEigen3 symmetric_eigen3(const SymMat3& a);

// Σ v vᵀ / λ over the eigenpairs with λ above max(1e-5 · |λ|max,
// tolerance); zero when tolerance ≥ |λ|max. A decomposition that fails
// (NaN entries, no convergence) gives the zero matrix rather than stopping:
// the finite-state checks of the soft bodies then catch the body.
SymMat3 symmetric_pseudo_inverse(const SymMat3& m, float tolerance);

}  // namespace kelvo::physics
