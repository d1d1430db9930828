// Kernels of the soft element constraints: impulse application, velocities
// in the cell frame, and the 6×6 strain matrices (voigt product, strain
// inverse mass, masked Cholesky inverse, LU inverse).

#include <cmath>

#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {

namespace {

float delta(int a, int b) { return a == b ? 1.f : 0.f; }

// An index passes only if it is not NO_INDEX and also lies inside the span. Particles that fail
// are skipped by the impulse kernels and read as zero velocity in rotated_velocities.
bool has_velocity(std::uint32_t index, std::size_t count) { return index != NO_INDEX && index < count; }

}  // namespace

// Takes gradient times d times inverse mass off each particle's velocity. With d = 2, inverse mass
// 0.5 and gradient (1, 0, 0), the x velocity falls by 1. A particle with zero inverse mass keeps
// its velocity.
void SoftScalarConstraint::apply_impulse(std::span<SolverVel> velocities, float d) const {
  const std::size_t n = particle_count;
  for (std::size_t k = 0; k < n && k < 4; ++k) {
    const std::uint32_t j = solver_indices[k];
    if (!has_velocity(j, velocities.size())) continue;
    velocities[j].linear = velocities[j].linear - gradients[k] * (d * inverse_masses[k]);
  }
  // A count above four is reported after the loop, so the first four particles have already been
  // changed when the check is reached.
  if (n > 4) soft_detail::index_out_of_bounds(4, 4);
}

void SoftElasticConstraint::apply_impulse(std::span<SolverVel> velocities, const Vec6& ds,
                                          const std::array<Vec3, 4>* extra, float a) const {
  // Rebuilds the symmetric matrix from six components ordered xx, yy, zz, xy, xz, yz, the same
  // pair order as voigt_product_tensor. A shear component stands for two mirrored entries, so each
  // gets half: ds[3] = 2 puts 1 at (0, 1) and 1 at (1, 0). Without the halving the shear impulse
  // would be twice what the strain inverse mass accounts for.
  const Mat3 s = Mat3::from_columns({ds[0], ds[3] * 0.5f, ds[4] * 0.5f}, {ds[3] * 0.5f, ds[1], ds[5] * 0.5f},
                                    {ds[4] * 0.5f, ds[5] * 0.5f, ds[2]});
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint32_t j = solver_indices[k];
    if (!has_velocity(j, velocities.size())) continue;
    // The matrix acts on the gradient in the cell frame, and the rotation then takes the result to
    // the frame of the solver velocities.
    Vec3 change = rotation_matrix * (s * gradients[k]);
    // The extra gradients are already in the frame of the velocities, so they are added after the
    // rotation. rotated_velocities likewise pairs them with the unrotated velocity.
    if (extra != nullptr) change = change + (*extra)[k] * a;
    velocities[j].linear = velocities[j].linear - change * inverse_masses[k];
  }
}

SoftElasticConstraint::Rotated SoftElasticConstraint::rotated_velocities(std::span<const SolverVel> velocities,
                                                                         const std::array<Vec3, 4>* extra) const {
  Rotated out;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint32_t j = solver_indices[k];
    const Vec3 v = has_velocity(j, velocities.size()) ? velocities[j].linear : Vec3{};
    // The transposed rotation undoes the one in apply_impulse, so strain rates and impulses are
    // expressed in the same cell frame.
    out.velocities[k] = tr_mul(rotation_matrix, v);
    if (extra != nullptr) out.extra_rate += dot((*extra)[k], v);
  }
  return out;
}

void SoftShapeMatchingConstraint::apply_impulse(std::span<SolverVel> velocities, Vec3 j) const {
  if (solver_index >= velocities.size()) return;
  // The inverse mass is a vector here, applied axis by axis, so an axis with inverse mass zero
  // stays fixed while the others move.
  velocities[solver_index].linear = velocities[solver_index].linear - component_mul(j, inverse_mass);
}

namespace soft_neo_hookean {

// Entry (r, c), r = (k, l) and c = (i, j) as strain pairs, is
// (δjk m(l, i) + δik m(l, j) + δjl m(k, i) + δil m(k, j)) / 4. Written out
// with the vanishing terms left out (the same sums in the same order): the
// loop over all four products of all 36 entries was 5 % of a resting soft
// pile's step, where every cell's block is assembled again.
Mat6 voigt_product_tensor(const Mat3& m) {
  // Entries not assigned below stay zero, such as (1, 0), which couples two different normal
  // strains. For the identity matrix the result is diagonal with 1, 1, 1, 0.5, 0.5, 0.5: entry (3,
  // 3) is 0.25 · (1 + 1).
  Mat6 t{};
  at6(t, 0, 0) = 0.25f * (m(0, 0) + m(0, 0) + m(0, 0) + m(0, 0));
  at6(t, 3, 0) = 0.25f * (m(1, 0) + m(1, 0));
  at6(t, 4, 0) = 0.25f * (m(2, 0) + m(2, 0));
  at6(t, 1, 1) = 0.25f * (m(1, 1) + m(1, 1) + m(1, 1) + m(1, 1));
  at6(t, 3, 1) = 0.25f * (m(0, 1) + m(0, 1));
  at6(t, 5, 1) = 0.25f * (m(2, 1) + m(2, 1));
  at6(t, 2, 2) = 0.25f * (m(2, 2) + m(2, 2) + m(2, 2) + m(2, 2));
  at6(t, 4, 2) = 0.25f * (m(0, 2) + m(0, 2));
  at6(t, 5, 2) = 0.25f * (m(1, 2) + m(1, 2));
  at6(t, 0, 3) = 0.25f * (m(0, 1) + m(0, 1));
  at6(t, 1, 3) = 0.25f * (m(1, 0) + m(1, 0));
  at6(t, 3, 3) = 0.25f * (m(1, 1) + m(0, 0));
  at6(t, 4, 3) = 0.25f * m(2, 1);
  at6(t, 5, 3) = 0.25f * m(2, 0);
  at6(t, 0, 4) = 0.25f * (m(0, 2) + m(0, 2));
  at6(t, 2, 4) = 0.25f * (m(2, 0) + m(2, 0));
  at6(t, 3, 4) = 0.25f * m(1, 2);
  at6(t, 4, 4) = 0.25f * (m(2, 2) + m(0, 0));
  at6(t, 5, 4) = 0.25f * m(1, 0);
  at6(t, 1, 5) = 0.25f * (m(1, 2) + m(1, 2));
  at6(t, 2, 5) = 0.25f * (m(2, 1) + m(2, 1));
  at6(t, 3, 5) = 0.25f * m(0, 2);
  at6(t, 4, 5) = 0.25f * m(0, 1);
  at6(t, 5, 5) = 0.25f * (m(2, 2) + m(1, 1));
  return t;
}

}  // namespace soft_neo_hookean

namespace soft_elastic_constraint {

// Builds the response of the six strain components to an impulse on them. The first four gradients
// and masses are used, and shorter spans go to the bounds report.
Mat6 strain_inverse_mass(std::span<const Vec3> gradients, std::span<const float> inverse_masses) {
  if (gradients.size() < 4) soft_detail::index_out_of_bounds(gradients.size(), gradients.size());
  if (inverse_masses.size() < 4) soft_detail::index_out_of_bounds(inverse_masses.size(), inverse_masses.size());
  Mat3 s = Mat3::zeros();
  for (std::size_t k = 0; k < 4; ++k) s = s + outer(gradients[k], gradients[k]) * inverse_masses[k];
  // The mass-weighted sum of outer products is symmetric, and so the 6×6 result is symmetric too.
  // The Cholesky factorization in masked_inverse relies on that, since it reads just the diagonal
  // and the entries below it.
  return soft_neo_hookean::voigt_product_tensor(s);
}

// Inverts the block of active components and leaves zeros in the rows and columns of the inactive
// ones. For 4 times the identity with component 0 inactive, the diagonal becomes 0, then five
// times 0.25.
Mat6 masked_inverse(const Mat6& k, const std::array<bool, 6>& inactive) {
  Mat6 a = k;
  for (int c = 0; c < 6; ++c) {
    if (!inactive[static_cast<std::size_t>(c)]) continue;
    // An inactive component becomes an identity row and column. This uncouples it from the rest
    // while keeping its pivot positive, so the factorization can still run over all six columns.
    for (int i = 0; i < 6; ++i) at6(a, c, i) = at6(a, i, c) = 0.f;
    at6(a, c, c) = 1.f;
  }
  // Cholesky A = L Lᵀ, L lower; a pivot that is not positive (NaN too)
  // fails the whole inverse.
  Mat6 l{};
  for (int j = 0; j < 6; ++j) {
    float d = at6(a, j, j);
    for (int p = 0; p < j; ++p) d -= at6(l, j, p) * at6(l, j, p);
    // The zero matrix is the sole sign of failure, and a call with all six components inactive
    // returns the same value.
    if (!(d > 0.f)) return Mat6{};
    const float ljj = std::sqrt(d);
    at6(l, j, j) = ljj;
    for (int i = j + 1; i < 6; ++i) {
      float s = at6(a, i, j);
      for (int p = 0; p < j; ++p) s -= at6(l, i, p) * at6(l, j, p);
      at6(l, i, j) = s / ljj;
    }
  }
  Mat6 x{};
  // Column c of the inverse comes from two triangular solves: forward for L y = e_c, then backward
  // for Lᵀ x = y.
  for (int c = 0; c < 6; ++c) {
    float y[6];
    for (int i = 0; i < 6; ++i) {
      float s = delta(i, c);
      for (int p = 0; p < i; ++p) s -= at6(l, i, p) * y[p];
      y[i] = s / at6(l, i, i);
    }
    for (int i = 5; i >= 0; --i) {
      float s = y[i];
      // Lᵀ is read from L by swapping the indices. Row i needs the entries of x below it, hence
      // the descending loop.
      for (int p = i + 1; p < 6; ++p) s -= at6(l, p, i) * at6(x, p, c);
      at6(x, i, c) = s / at6(l, i, i);
    }
  }
  // The identity rows put in above leave a 1 on the inverse's diagonal. It has to go, or an
  // inactive component would still answer with an impulse.
  for (int c = 0; c < 6; ++c) {
    if (!inactive[static_cast<std::size_t>(c)]) continue;
    for (int i = 0; i < 6; ++i) at6(x, c, i) = at6(x, i, c) = 0.f;
  }
  return x;
}

// Gauss-Jordan elimination on a copy, with the same row operations applied to an identity that
// turns into the inverse. Symmetry is not needed here. On a zero pivot, out becomes the zero
// matrix and the result is false.
bool lu_inverse(const Mat6& in, Mat6& out) {
  Mat6 a = in;
  Mat6 x{};
  for (int i = 0; i < 6; ++i) at6(x, i, i) = 1.f;
  for (int c = 0; c < 6; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 6; ++r)
      if (std::fabs(at6(a, r, c)) > std::fabs(at6(a, pivot, c))) pivot = r;
    if (at6(a, pivot, c) == 0.f) {
      out = Mat6{};
      return false;
    }
    if (pivot != c)
      for (int k = 0; k < 6; ++k) {
        // The swap must reach both matrices, or the rows of x would no longer belong to the rows
        // of a.
        std::swap(at6(a, c, k), at6(a, pivot, k));
        std::swap(at6(x, c, k), at6(x, pivot, k));
      }
    const float inv = 1.f / at6(a, c, c);
    for (int r = 0; r < 6; ++r) {
      // Rows above the pivot are cleared as well as those below, so a ends up diagonal and no back
      // substitution follows. The pivots themselves are divided out in the last loop.
      if (r == c) continue;
      const float f = at6(a, r, c) * inv;
      if (f == 0.f) continue;
      for (int k = 0; k < 6; ++k) {
        at6(a, r, k) -= f * at6(a, c, k);
        at6(x, r, k) -= f * at6(x, c, k);
      }
    }
  }
  for (int r = 0; r < 6; ++r) {
    const float inv = 1.f / at6(a, r, r);
    for (int k = 0; k < 6; ++k) at6(x, r, k) *= inv;
  }
  out = x;
  return true;
}

}  // namespace soft_elastic_constraint

}  // namespace kelvo::physics
