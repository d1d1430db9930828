// The soft constraint solve: element constraints (scalar distance, bend
// and volume rows; Linear and NeoHookean cells) with their first-pass
// evaluation and the resweep of over-strained ones, shape matching, body
// volumes, overlap volumes and attachments. Every kernel reads the solver
// velocities of its particles, computes a softened impulse and changes
// those velocities; accumulated impulses stay in the records.

#include <cmath>
#include <string>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_bend.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_rotation.hpp"
#include "kelvo/physics/soft/symmetric_eigen3.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics::soft_constraint_solve {

namespace {

using soft_detail::at;

// An index past the poses yields the origin, and linear_velocity likewise yields rest, so kernels
// can read through them without a check of their own.
Vec3 pose_translation(const SolverBodies& bodies, std::uint32_t j) {
  return j < bodies.poses.size() ? bodies.poses[j].center : Vec3{};
}
Vec3 linear_velocity(const SolverBodies& bodies, std::uint32_t j) {
  return j < bodies.velocities.size() ? bodies.velocities[j].linear : Vec3{};
}

Vec6 mul6(const Mat6& m, const Vec6& v) {
  Vec6 out{};
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < 6; ++r) out[static_cast<std::size_t>(r)] += at6(m, r, c) * v[static_cast<std::size_t>(c)];
  return out;
}

float dot6(const Vec6& a, const Vec6& b) {
  float s = 0.f;
  for (std::size_t i = 0; i < 6; ++i) s += a[i] * b[i];
  return s;
}

// The order is xx, yy, zz, xy, xz, yz, shared by the strains, impulses and 6x6 blocks of a cell.
// Shear entries are stored once and unscaled, so terms paired with them carry a factor of 2 where
// both halves count.
Vec6 voigt_of(const Mat3& a) { return {a(0, 0), a(1, 1), a(2, 2), a(0, 1), a(0, 2), a(1, 2)}; }

// The cofactor is the derivative of the determinant by the matrix. It needs no division, so it
// also works for a flattened cell with determinant zero.
Mat3 cofactor(const Mat3& m) {
  // Column c of cof(m) is the cross product of the other two columns.
  return Mat3::from_columns(cross(m.cols[1], m.cols[2]), cross(m.cols[2], m.cols[0]), cross(m.cols[0], m.cols[1]));
}

// Strain rate of the cell from particle velocities in its rotated frame.
Vec6 strain_rate(const std::array<Vec3, 4>& r, const std::array<Vec3, 4>& g) {
  // Adds up the symmetric part of the velocity gradient. The halves on the shear entries match the
  // unscaled shear strains of voigt_of.
  Vec6 e{};
  for (std::size_t k = 0; k < 4; ++k) {
    e[0] += r[k].x * g[k].x;
    e[1] += r[k].y * g[k].y;
    e[2] += r[k].z * g[k].z;
    e[3] += 0.5f * (r[k].x * g[k].y + r[k].y * g[k].x);
    e[4] += 0.5f * (r[k].x * g[k].z + r[k].z * g[k].x);
    e[5] += 0.5f * (r[k].y * g[k].z + r[k].z * g[k].y);
  }
  return e;
}

// Raises a limit of a cell that is not inverted to at least 1 (NaN → 1).
float raised_limit(float l, bool inverted) {
  // An upright cell with limit 0.2 may use strains up to 1, while an inverted one stays at 0.2 and
  // is corrected more gently.
  if (inverted) return l;
  return l >= 1.f ? l : 1.f;
}

// Refreshes a row at the current positions: error, gradients, softened mass and resweep mark.
// solve_scalar and resweep_group then reuse these until the next first pass.
void evaluate_scalar(SoftConstraintsSet& set, std::uint64_t i, const SolverBodies& bodies, float resweep_strain) {
  SoftScalarConstraint& q = set.scalar_constraints[i];
  // Must precede warm starting, which scales the impulse; here it is still the full value of the
  // last solve.
  if (q.impulse > q.peak_impulse) q.peak_impulse = q.impulse;
  if (q.particle_count > 4) soft_detail::index_out_of_bounds(q.particle_count, 4);
  // Particles without a solver body keep the position already in the record.
  for (std::size_t k = 0; k < q.particle_count; ++k)
    if (q.solver_indices[k] != NO_INDEX) q.positions[k] = pose_translation(bodies, q.solver_indices[k]);
  float c = 0.f;
  const auto& p = q.positions;
  if (q.kind == SOFT_VOLUME) {
    const Vec3 e1 = p[1] - p[0], e2 = p[2] - p[0], e3 = p[3] - p[0];
    const float v = dot(e1, cross(e2, e3)) / 6.f;
    q.gradients[1] = cross(e2, e3) / 6.f;
    q.gradients[2] = cross(e3, e1) / 6.f;
    q.gradients[3] = cross(e1, e2) / 6.f;
    // The four gradients sum to zero, so moving the whole cell does not change its volume error.
    q.gradients[0] = -(q.gradients[1] + q.gradients[2] + q.gradients[3]);
    c = v - q.rest_value;
  } else if (q.kind == SOFT_BEND) {
    c = soft_bend::dihedral_angle(q.positions, q.rest_value, q.gradients);
  } else {
    const Vec3 d = p[1] - p[0];
    const float len = geometry::norm(d);
    // Coinciding ends have no direction, so the x axis stands in and the row can still push them
    // apart.
    const Vec3 n = len > 1e-9f ? d / len : Vec3{1.f, 0.f, 0.f};
    q.gradients[0] = -n;
    q.gradients[1] = n;
    c = len - q.rest_value;
  }
  float w = 0.f;
  for (std::size_t k = 0; k < q.particle_count; ++k) w += q.inverse_masses[k] * dot(q.gradients[k], q.gradients[k]);
  // Compliance is relative to the row's inverse mass. With w = 2 and compliance 0.5 the term is 1
  // and the inverse effective mass becomes 1/3.
  q.compliance_term = w * q.compliance;
  q.bias = c * q.bias_rate;
  const float d = w + q.compliance_term;
  q.inverse_effective_mass = std::fabs(d) > 1e-20f ? 1.f / d : 0.f;
  // Marks distance rows alone. Dividing the bias by its rate gives back the length error, so with
  // rest length 2 and a threshold of 0.1 an error above 0.2 is marked.
  const bool marked = q.kind == SOFT_DISTANCE && q.bias_rate > 0.f && q.rest_value > 0.f &&
                      std::fabs(q.bias / q.bias_rate) > resweep_strain * q.rest_value;
  set.resweep_flags[i] = marked ? 1 : 0;
}

void solve_scalar(SoftScalarConstraint& q, SolverBodies& bodies) {
  float jv = 0.f;
  for (std::size_t k = 0; k < q.particle_count && k < 4; ++k) {
    const std::uint32_t j = q.solver_indices[k];
    if (j == NO_INDEX) continue;
    jv += dot(q.gradients[k], linear_velocity(bodies, j));
  }
  const float lambda = q.impulse;
  float next = lambda + (jv + q.bias - q.compliance_term * lambda) * q.inverse_effective_mass;
  // Clamps the accumulated impulse, not the change. A later pass can thus take back what an
  // earlier one applied, and the velocities receive just the difference.
  next = checked_clamp(next, q.impulse_min, q.impulse_max);
  q.impulse = next;
  q.apply_impulse(bodies.velocities, next - lambda);
}

// Linearises the material at the current strains: stress_impulses is the stress over the step,
// implicit_block its response to strain rate, and block the inverse used by solve_elastic.
void evaluate_neo_hookean(SoftElasticConstraint& c) {
  const float mu = c.shear_stiffness, kappa = c.bulk_stiffness;
  const Vec6& s = c.strains;
  const Mat3 u = Mat3::from_columns({1.f + s[0], s[3], s[4]}, {s[3], 1.f + s[1], s[5]}, {s[4], s[5], 1.f + s[2]});
  const float j = u.determinant();
  // Makes the rest shape stress free: there J is 1, sj is -mu, and mu times identity plus cofactor
  // times -mu cancels.
  const float sj = kappa * (j - 1.f) - mu;
  const Mat3 p = u * mu + cofactor(u) * sj;
  const float h = c.step;
  // Shear entries are doubled because a symmetric strain component appears twice in the full
  // matrix.
  c.stress_impulses = {h * p(0, 0), h * p(1, 1), h * p(2, 2), h * 2.f * p(0, 1), h * 2.f * p(0, 2), h * 2.f * p(1, 2)};
  bool moved = false;
  for (std::size_t k = 0; k < 6; ++k)
    if (std::fabs(c.strains[k] - c.evaluated_strains[k]) > 0.02f) moved = true;
  // The stress above is renewed in each evaluation, but the costly blocks are kept until some
  // strain component has drifted more than 0.02 from where they were built.
  if (!moved) return;
  c.evaluated_strains = c.strains;
  const SymmetricEigen3 eu = symmetric_eigen3(geometry::SymMat3::from_upper(u));
  const float sg[3] = {eu.values.x, eu.values.y, eu.values.z};
  const float a[3] = {sg[1] * sg[2], sg[0] * sg[2], sg[0] * sg[1]};
  // The energy's second derivative by the three principal stretches. a[i], the product of the
  // other two stretches, is the derivative of the volume ratio by stretch i.
  const Mat3 m = Mat3::from_columns({mu + kappa * a[0] * a[0], kappa * a[0] * a[1] + sj * sg[2], kappa * a[0] * a[2] + sj * sg[1]},
                                    {kappa * a[0] * a[1] + sj * sg[2], mu + kappa * a[1] * a[1], kappa * a[1] * a[2] + sj * sg[0]},
                                    {kappa * a[0] * a[2] + sj * sg[1], kappa * a[1] * a[2] + sj * sg[0], mu + kappa * a[2] * a[2]});
  const SymmetricEigen3 em = symmetric_eigen3(geometry::SymMat3::from_upper(m));
  const float lam[3] = {em.values.x, em.values.y, em.values.z};
  // Eigenvector i of either decomposition is column i.
  const auto q = [&](int i) { return eu.vectors.cols[i]; };
  const auto y = [&](int i) { return em.vectors.cols[i]; };
  // max that passes over a NaN side.
  const auto fmax = [](float x, float z) { return std::isnan(x) ? z : (std::isnan(z) ? x : (x > z ? x : z)); };
  Mat6 hm{};
  for (int i = 0; i < 3; ++i) {
    const Vec3 yi = y(i);
    const float sum = yi.x + yi.y + yi.z;
    // Keeps a stretch mode at least as stiff as at rest. In the rest shape both sides agree: along
    // (1,1,1)/sqrt(3) sum squared is 3 and both give 3*kappa - mu, while across it sum is 0 and
    // both give 2*mu.
    const float floor_i = fmax(lam[i], 2.f * mu + (kappa - mu) * sum * sum);
    Mat3 t = Mat3::zeros();
    for (int cidx = 0; cidx < 3; ++cidx) t = t + outer(q(cidx), q(cidx)) * yi[cidx];
    const Vec6 ui = {t(0, 0), t(1, 1), t(2, 2), 2.f * t(0, 1), 2.f * t(0, 2), 2.f * t(1, 2)};
    for (int r = 0; r < 6; ++r)
      for (int cc = 0; cc < 6; ++cc)
        at6(hm, r, cc) += floor_i * ui[static_cast<std::size_t>(r)] * ui[static_cast<std::size_t>(cc)];
  }
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  // Stiffness of shearing two principal axes against each other, which depends on the stretch of
  // the third: pair {0, 1} takes sg[2]. At rest sj is -mu, so the value equals its floor of 2*mu.
  const float twist[3] = {fmax(mu - sj * sg[2], 2.f * mu), fmax(mu - sj * sg[1], 2.f * mu),
                          fmax(mu - sj * sg[0], 2.f * mu)};
  for (int pi = 0; pi < 3; ++pi) {
    const Vec3 a1 = q(pairs[pi][0]), b1 = q(pairs[pi][1]);
    const float r2 = 1.4142135f;
    const Vec6 v = {r2 * a1.x * b1.x,
                    r2 * a1.y * b1.y,
                    r2 * a1.z * b1.z,
                    r2 * (a1.x * b1.y + a1.y * b1.x),
                    r2 * (a1.x * b1.z + a1.z * b1.x),
                    r2 * (a1.y * b1.z + a1.z * b1.y)};
    for (int r = 0; r < 6; ++r)
      for (int cc = 0; cc < 6; ++cc)
        at6(hm, r, cc) += twist[pi] * v[static_cast<std::size_t>(r)] * v[static_cast<std::size_t>(cc)];
  }
  // Turns a strain rate into a stress impulse over the step: damping acts on the rate itself,
  // stiffness on the strain that the rate builds up during h.
  for (int r = 0; r < 6; ++r)
    for (int cc = 0; cc < 6; ++cc)
      at6(c.implicit_block, r, cc) = ((r == cc ? c.damping[static_cast<std::size_t>(r)] : 0.f) + h * at6(hm, r, cc)) * h;
  const Mat6 k = soft_elastic_constraint::strain_inverse_mass(c.gradients, c.inverse_masses);
  Mat6 a6{};
  for (int r = 0; r < 6; ++r)
    for (int cc = 0; cc < 6; ++cc) {
      // Builds identity plus implicit_block times the strain inverse mass. An impulse changes the
      // strain rate that determines it, and inverting this matrix accounts for that feedback.
      float sum = r == cc ? 1.f : 0.f;
      for (int i = 0; i < 6; ++i) sum += at6(c.implicit_block, r, i) * at6(k, i, cc);
      at6(a6, r, cc) = sum;
    }
  soft_elastic_constraint::lu_inverse(a6, c.block);
}

// Adds a volume row to the linear model and prepares its coupling to the six strain rows. It needs
// rotation_matrix of the current evaluation and takes c.block as it stands.
void evaluate_linear_volume(SoftElasticConstraint& c, const Mat3& f, float limit) {
  const Mat3 cof = cofactor(f);
  for (std::size_t k = 1; k < 4; ++k) c.volumetric_gradients[k] = cof * c.gradients[k];
  c.volumetric_gradients[0] = -(c.volumetric_gradients[1] + c.volumetric_gradients[2] + c.volumetric_gradients[3]);
  float wv = 0.f;
  for (std::size_t k = 0; k < 4; ++k)
    wv += c.inverse_masses[k] * dot(c.volumetric_gradients[k], c.volumetric_gradients[k]);
  c.volumetric_compliance_term = c.volumetric_compliance * wv;
  // The row works on the volume ratio minus 1, so a cell at 1.3 times its rest volume has error
  // 0.3 before the limit applies.
  c.volumetric_bias = c.volumetric_bias_rate * checked_clamp(f.determinant() - 1.f, -limit, limit);
  Vec6 coupling{};
  for (std::size_t k = 0; k < 4; ++k) {
    // The strain rows live in the rotated frame, so the world space gradient is turned back into
    // it before the two are combined.
    const Vec3 e = tr_mul(c.rotation_matrix, c.volumetric_gradients[k]);
    const Vec3 g = c.gradients[k];
    const float w = c.inverse_masses[k];
    coupling[0] += w * e.x * g.x;
    coupling[1] += w * e.y * g.y;
    coupling[2] += w * e.z * g.z;
    coupling[3] += 0.5f * w * (e.x * g.y + e.y * g.x);
    coupling[4] += 0.5f * w * (e.x * g.z + e.z * g.x);
    coupling[5] += 0.5f * w * (e.y * g.z + e.z * g.y);
  }
  c.volumetric_coupling = coupling;
  c.volumetric_response = mul6(c.block, coupling);
  // What is left of the volume row's mass once the strain rows have reacted to it. Without this
  // term the two parts would correct the same motion twice. An inactive row gets zero and
  // therefore adds no impulse.
  const float d = wv + c.volumetric_compliance_term - dot6(coupling, c.volumetric_response);
  c.volumetric_inverse_mass = c.volumetric_active == 1 && std::fabs(d) > 1e-20f ? 1.f / d : 0.f;
}

// Splits the deformation into rotation and strain, then prepares the rows of the cell's model.
// Rotation comes first because the strains, and the coupling of the linear model, are expressed in
// its frame.
void evaluate_elastic(SoftConstraintsSet& set, std::uint64_t j, const SolverBodies& bodies, float resweep_strain) {
  SoftElasticConstraint& c = set.elastic_constraints[j];
  for (std::size_t k = 0; k < 4; ++k)
    if (c.solver_indices[k] != NO_INDEX) c.positions[k] = pose_translation(bodies, c.solver_indices[k]);
  const Mat3 d = Mat3::from_columns(c.positions[1] - c.positions[0], c.positions[2] - c.positions[0],
                                    c.positions[3] - c.positions[0]);
  const Mat3 f = d * c.inverse_rest_shape;
  // Starts from the rotation of the last evaluation and runs a set number of steps, so the stored
  // rotation is state that carries over.
  c.rotation = extract_rotation(f, c.rotation, SOLVER_ROTATION_STEPS);
  c.rotation_matrix = c.rotation.to_mat3();
  const bool inverted = f.determinant() < 0.f;
  c.inverted = inverted ? 1 : 0;
  const Mat3 rf = c.rotation_matrix.transpose() * f;
  // Removing the rotation leaves pure stretch: a cell spun around and lengthened to 1.2 along x
  // has an xx strain of 0.2, and one that merely spins has none.
  const Mat3 e = (rf + rf.transpose()) * 0.5f - Mat3::identity();
  const Vec6 ev = voigt_of(e);
  for (std::size_t k = 0; k < 6; ++k) {
    const float l = raised_limit(c.correction_limits[k], inverted);
    c.strains[k] = checked_clamp(ev[k], -l, l);
  }
  if (c.model == SoftElasticModel::NeoHookean)
    evaluate_neo_hookean(c);
  else
    evaluate_linear_volume(c, f, raised_limit(c.volumetric_limit, inverted));
  bool marked = false;
  // Tests the limited strains and is written negated so that a NaN comparison marks the cell.
  for (const float s : c.strains)
    if (!(std::fabs(s) <= resweep_strain)) marked = true;
  // Cell flags follow the flags of the scalar rows in one array; resweep_group uses the same
  // offset.
  set.resweep_flags[set.scalar_constraints.size() + j] = marked ? 1 : 0;
}

void solve_elastic(SoftElasticConstraint& c, SolverBodies& bodies) {
  const bool linear = c.model == SoftElasticModel::Linear;
  const std::array<Vec3, 4>* extra = linear ? &c.volumetric_gradients : nullptr;
  const SoftElasticConstraint::Rotated rv = c.rotated_velocities(bodies.velocities, extra);
  const Vec6 rate = strain_rate(rv.velocities, c.gradients);
  if (linear) {
    Vec6 rhs{};
    for (std::size_t k = 0; k < 6; ++k) rhs[k] = c.bias_rates[k] * c.strains[k] + rate[k] - c.compliances[k] * c.impulses[k];
    // First the strain impulses as if the volume row did nothing.
    Vec6 delta = mul6(c.block, rhs);
    // The volume row sees the rate that remains after those strain impulses, so it must be
    // computed before delta is corrected.
    const float dv = (c.volumetric_bias - c.volumetric_compliance_term * c.volumetric_impulse + rv.extra_rate -
                      dot6(c.volumetric_coupling, delta)) *
                     c.volumetric_inverse_mass;
    for (std::size_t k = 0; k < 6; ++k) {
      // Takes back the strain impulse made superfluous by dv. The seven rows are now solved
      // together and reach the velocities in one application.
      delta[k] -= dv * c.volumetric_response[k];
      c.impulses[k] += delta[k];
    }
    c.volumetric_impulse += dv;
    c.apply_impulse(bodies.velocities, delta, &c.volumetric_gradients, dv);
  } else {
    const Vec6 ir = mul6(c.implicit_block, rate);
    Vec6 rhs{};
    // Drives the accumulated impulse toward the stress impulse plus its predicted change over the
    // step. Subtracting c.impulses keeps repeated passes from adding the stress again.
    for (std::size_t k = 0; k < 6; ++k) rhs[k] = ir[k] + c.stress_impulses[k] - c.impulses[k];
    const Vec6 delta = mul6(c.block, rhs);
    for (std::size_t k = 0; k < 6; ++k) c.impulses[k] += delta[k];
    c.apply_impulse(bodies.velocities, delta, nullptr, 0.f);
  }
}

}  // namespace

namespace {

// Kept out of line so that the clamp itself, called for every strain of
// every cell in each iteration, stays small enough to inline.
[[gnu::cold, gnu::noinline]] void refuse_clamp_bounds(float lo, float hi) {
  fw::fatal("min > max, or either was NaN. min = " + std::to_string(lo) + ", max = " + std::to_string(hi));
}

}  // namespace

float checked_clamp(float v, float lo, float hi) {
  // The negated test also refuses NaN bounds. Equal bounds are allowed and pin the result. A NaN
  // value itself is not refused but becomes the lower bound.
  if (!(lo <= hi)) refuse_clamp_bounds(lo, hi);
  if (std::isnan(v)) return lo;
  return v < lo ? lo : (v > hi ? hi : v);
}

// Items number the batch's scalar rows first, then its cells. With scalars 10 to 14 and
// elastic_start 3, item 2 is scalar 12 and item 5 is cell 4. The item must lie below the batch's
// total count.
void solve_element(SoftConstraintsSet& set, const SoftElementBatch& batch, std::uint64_t item, SolverBodies& bodies,
                   bool first_iteration, bool warmstart, float coefficient, float resweep_strain) {
  const std::uint64_t scalars = batch.scalar_end - batch.scalar_start;
  if (item < scalars) {
    const std::uint64_t i = batch.scalar_start + item;
    if (i >= set.scalar_constraints.size()) soft_detail::index_out_of_bounds(i, set.scalar_constraints.size());
    // Evaluation precedes the warm start, since the stored impulse has to be applied along the
    // gradients of the current positions.
    if (first_iteration) evaluate_scalar(set, i, bodies, resweep_strain);
    SoftScalarConstraint& q = set.scalar_constraints[i];
    if (warmstart) {
      q.impulse *= coefficient;
      q.apply_impulse(bodies.velocities, q.impulse);
    }
    solve_scalar(q, bodies);
    return;
  }
  const std::uint64_t j = batch.elastic_start + (item - scalars);
  if (j >= set.elastic_constraints.size()) soft_detail::index_out_of_bounds(j, set.elastic_constraints.size());
  if (first_iteration) evaluate_elastic(set, j, bodies, resweep_strain);
  SoftElasticConstraint& c = set.elastic_constraints[j];
  if (warmstart) {
    for (float& v : c.impulses) v *= coefficient;
    c.volumetric_impulse *= coefficient;
    if (c.model == SoftElasticModel::Linear)
      c.apply_impulse(bodies.velocities, c.impulses, &c.volumetric_gradients, c.volumetric_impulse);
    else
      c.apply_impulse(bodies.velocities, c.impulses, nullptr, 0.f);
  }
  solve_elastic(c, bodies);
}

// Solves marked elements once more with the flags and gradients left by their last evaluation.
// Positions are not read again; what differs is the velocities, which other constraints may have
// changed since.
void resweep_group(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies) {
  const SoftSubstepGroup& g = at(set.groups, group);
  const std::uint64_t s_count = set.scalar_constraints.size();
  const auto scalars = [&](std::uint64_t a, std::uint64_t b) {
    for (std::uint64_t i = a; i < b; ++i)
      if (at(set.resweep_flags, i) != 0) solve_scalar(at(set.scalar_constraints, i), bodies);
  };
  const auto elastics = [&](std::uint64_t a, std::uint64_t b) {
    for (std::uint64_t j = a; j < b; ++j)
      if (at(set.resweep_flags, s_count + j) != 0) solve_elastic(at(set.elastic_constraints, j), bodies);
  };
  for (std::uint64_t k = g.element_batch_range.start; k < g.element_batch_range.end; ++k) {
    const SoftElementBatch& b = at(set.element_batches, k);
    scalars(b.scalar_start, b.scalar_end);
    elastics(b.elastic_start, b.elastic_end);
  }
  // The group's own ranges follow its batches, one after another, under the same flags.
  scalars(g.scalar_range.start, g.scalar_range.end);
  elastics(g.elastic_range.start, g.elastic_range.end);
}

void solve_shape_matching(SoftConstraintsSet& set, std::uint64_t constraint, SolverBodies& bodies,
                          bool first_iteration, bool warmstart, float coefficient) {
  SoftShapeMatchingConstraint& k = at(set.shape_matching_constraints, constraint);
  if (first_iteration) {
    for (int a = 0; a < 3; ++a) {
      k.compliance_term[a] = k.inverse_mass[a] * k.compliance;
      const float d = k.inverse_mass[a] + k.compliance_term[a];
      k.effective_mass[a] = std::fabs(d) <= 1e-20f ? 0.f : 1.f / d;
    }
    // Position error is fixed here for the following passes, whereas target_velocity is read anew
    // below and may have been refreshed by prepare_batch between passes.
    k.bias = (pose_translation(bodies, k.solver_index) - k.target_position) * k.bias_rate;
  }
  if (warmstart) {
    k.impulse = k.impulse * coefficient;
    k.apply_impulse(bodies.velocities, k.impulse);
  }
  if (k.solver_index >= bodies.velocities.size()) return;
  const Vec3 e = bodies.velocities[k.solver_index].linear - k.target_velocity + k.bias;
  Vec3 d;
  // The axes are independent and have their own softened mass. With inverse mass 2 and compliance
  // 0.5 the term is 1 and the effective mass 1/3.
  for (int a = 0; a < 3; ++a) d[a] = (e[a] - k.compliance_term[a] * k.impulse[a]) * k.effective_mass[a];
  const Vec3 before = k.impulse;
  k.impulse = before + d;
  k.apply_impulse(bodies.velocities, k.impulse - before);
}

namespace {

// Borrows the set's arrays and the body, so a view must not outlive a resize of either. Both run
// and g are indexed by the body's particle number.
struct VolumeView {
  const SoftBody* body;
  std::span<const std::uint32_t> run;
  const SoftVolumeRegion* region;
  std::span<const Vec3> g;
};

VolumeView volume_view(const SoftConstraintsSet& set, const SoftBodyVolumeConstraint& c) {
  const SoftBodyBatch& b = at(set.batches, c.batch);
  if (c.gradient_end > set.volume_gradients.size() || c.gradient_start > c.gradient_end)
    soft_detail::index_out_of_bounds(c.gradient_end, set.volume_gradients.size());
  return {b.body, std::span<const std::uint32_t>(set.particle_solver_indices.data() + b.particle_start, b.particle_count),
          &at(b.body->volume_regions, c.region),
          std::span<const Vec3>(set.volume_gradients.data() + c.gradient_start, c.gradient_end - c.gradient_start)};
}

void apply_volume(const VolumeView& v, std::span<SolverVel> velocities, float j) {
  for (const std::uint32_t p : v.region->particles) {
    const std::uint32_t s = at(v.run, p);
    if (s == NO_INDEX || s >= velocities.size()) continue;
    // A positive impulse moves particles against the volume gradient and so shrinks the region; a
    // negative one inflates it.
    velocities[s].linear = velocities[s].linear - at(v.g, p) * (v.body->particles[p].inverse_mass * j);
  }
}

}  // namespace

// Uses the gradients and error stored by prepare_volumes, so that must have run for the batch
// first. The impulse is not clamped, which lets the row resist both growth and shrinkage.
void solve_volume_constraint(SoftConstraintsSet& set, std::uint64_t constraint, SolverBodies& bodies, bool warmstart,
                             float coefficient) {
  SoftBodyVolumeConstraint& k = at(set.volume_constraints, constraint);
  const VolumeView v = volume_view(set, k);
  float m = 0.f;
  for (const std::uint32_t p : v.region->particles) {
    if (at(v.run, p) == NO_INDEX) continue;
    const float cand = geometry::norm(at(v.g, p)) * v.body->particles[p].inverse_mass;
    if (cand > m) m = cand;
  }
  // Now the largest speed change one unit of bias causes in a particle. The cap follows: with 0.5
  // per unit impulse, effective mass 4 and a maximum of 3, m is 2 and c is 1.5.
  m *= k.effective_mass;
  float c = SOFT_F32_MAX;
  if (m > 0.f) {
    c = k.max_corrective_velocity / m;
    // Has a negative or NaN cap refused here, before the warm start touches impulse or velocities.
    if (!(-c <= c)) checked_clamp(0.f, -c, c);
  }
  if (warmstart) {
    k.impulse *= coefficient;
    apply_volume(v, bodies.velocities, k.impulse);
  }
  // Read after the warm start, so the row corrects what the carried over impulse left behind.
  float jv = 0.f;
  for (const std::uint32_t p : v.region->particles) {
    const std::uint32_t s = at(v.run, p);
    if (s == NO_INDEX) continue;
    jv += dot(at(v.g, p), linear_velocity(bodies, s));
  }
  const float b = checked_clamp(k.value * k.bias_rate, -c, c);
  const float lambda = k.impulse;
  const float next = (b + jv - k.compliance_term * lambda) * k.effective_mass + lambda;
  k.impulse = next;
  apply_volume(v, bodies.velocities, next - lambda);
}

namespace {

struct RigidSide {
  bool present = false;
  std::uint32_t index = NO_INDEX;
  Vec3 inv_mass;
  geometry::SymMat3 inv_inertia = geometry::SymMat3::zeros();
};

// The side counts as present once its velocity exists. Without a pose its inverse mass and inertia
// stay zero: its motion is still measured but impulses do not change it.
RigidSide rigid_side(const SoftVolumeConstraint& o, const SolverBodies& bodies) {
  RigidSide r;
  if (o.has_rigid == 0 || o.rigid_body >= bodies.velocities.size()) return r;
  r.present = true;
  r.index = o.rigid_body;
  if (o.rigid_body < bodies.poses.size()) {
    r.inv_mass = bodies.poses[o.rigid_body].inv_mass;
    r.inv_inertia = bodies.poses[o.rigid_body].inv_inertia;
  }
  return r;
}

std::span<const SoftOverlapGradientEntry> overlap_entries(const SoftConstraintsSet& set, const SoftVolumeConstraint& o) {
  // Entry impulses run parallel to the gradient entries, so the range has to fit both arrays.
  if (o.entries.end > set.overlap_gradient_entries.size() || o.entries.start > o.entries.end ||
      o.entries.end > set.overlap_entry_impulses.size())
    soft_detail::index_out_of_bounds(o.entries.end, set.overlap_gradient_entries.size());
  return std::span<const SoftOverlapGradientEntry>(set.overlap_gradient_entries).subspan(o.entries.start, o.entries.size());
}

}  // namespace

void warmstart_overlap_volume(SoftConstraintsSet& set, std::uint64_t constraint, SolverBodies& bodies) {
  SoftVolumeConstraint& o = at(set.overlap_volume_constraints, constraint);
  if (o.memory_linked == 0) return;
  const std::span<const SoftOverlapGradientEntry> entries = overlap_entries(set, o);
  const RigidSide r = rigid_side(o, bodies);
  std::span<SolverVel> vel = bodies.velocities;
  if (o.warm_pending == 1) {
    // Cleared at once so the remembered impulses are applied a single time; later calls take the
    // lambda path below.
    o.warm_pending = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const SoftOverlapGradientEntry& e = entries[i];
      if (e.solver_index >= vel.size()) continue;
      // These are full vectors that already carry their direction, hence the plus sign, unlike the
      // lambda path, which subtracts along the gradient.
      vel[e.solver_index].linear = vel[e.solver_index].linear + set.overlap_entry_impulses[o.entries.start + i] * e.inverse_mass;
    }
    if (r.present) {
      vel[r.index].linear = vel[r.index].linear + component_mul(r.inv_mass, o.rigid_warm_linear);
      vel[r.index].angular = vel[r.index].angular + r.inv_inertia * o.rigid_warm_angular;
    }
    return;
  }
  const float lambda = o.lambda;
  for (const SoftOverlapGradientEntry& e : entries) {
    if (e.solver_index >= vel.size()) continue;
    vel[e.solver_index].linear = vel[e.solver_index].linear - e.gradient * (e.inverse_mass * lambda);
  }
  if (r.present) {
    vel[r.index].linear = vel[r.index].linear - component_mul(r.inv_mass, o.rigid_linear_jacobian) * lambda;
    vel[r.index].angular = vel[r.index].angular - (r.inv_inertia * o.rigid_angular_jacobian) * lambda;
  }
}

// A one-sided row: a positive target is overlap to push out, a negative one room that may still
// close. The impulse acts against the gradients, so a positive jv means the overlap is growing.
void solve_overlap_volume(SoftConstraintsSet& set, std::uint64_t constraint, SolverBodies& bodies) {
  SoftVolumeConstraint& o = at(set.overlap_volume_constraints, constraint);
  const std::span<const SoftOverlapGradientEntry> entries = overlap_entries(set, o);
  const RigidSide r = rigid_side(o, bodies);
  std::span<SolverVel> vel = bodies.velocities;
  float w = 0.f, m = 0.f;
  for (const SoftOverlapGradientEntry& e : entries) {
    if (e.solver_index >= vel.size()) continue;
    w += e.inverse_mass * dot(e.gradient, e.gradient);
    // m is the largest linear speed change per unit impulse among the particles and the rigid
    // body; both speed limits below are derived from it.
    const float cand = e.inverse_mass * geometry::norm(e.gradient);
    if (cand > m) m = cand;
  }
  if (r.present) {
    const Vec3 ml = component_mul(r.inv_mass, o.rigid_linear_jacobian);
    w += dot(o.rigid_linear_jacobian, ml) + dot(o.rigid_angular_jacobian, r.inv_inertia * o.rigid_angular_jacobian);
    const float cand = geometry::norm(ml);
    if (cand > m) m = cand;
  }
  // Nothing here can be moved, so the stored impulse stays as it is.
  if (!(w > 0.f)) return;
  if (o.skin_mode != 0) {
    // Estimates the overlap now from the value at the reference pose plus gradient times
    // displacement, without rebuilding the geometry.
    float t = o.remaining;
    for (const SoftOverlapGradientEntry& e : entries)
      if (e.solver_index < vel.size()) t += dot(e.gradient, pose_translation(bodies, e.solver_index) - e.position);
    if (r.present) {
      t += dot(o.rigid_linear_jacobian, pose_translation(bodies, r.index) - o.rigid_center);
      const Quat q = r.index < bodies.poses.size() ? bodies.poses[r.index].rotation : Quat::identity();
      const Quat d = q * o.rigid_rotation.conjugate();
      const Vec3 v = d.imag();
      const float len = geometry::norm(v);
      // Converts the turn since the reference pose into axis times angle. A quarter turn about z
      // has len and d.w both 0.707, so the angle is 2*atan2(0.707, 0.707), about 1.571. Tiny turns
      // are skipped because v/len has no direction there.
      if (!(len < 1e-8f)) t += dot(o.rigid_angular_jacobian, v / len * (2.f * std::atan2(len, d.w)));
    }
    o.target = t;
  }
  const float d = w + o.softness * w;
  const float em = std::fabs(d) <= 1e-20f ? 0.f : 1.f / d;
  const float rr = m * em;
  const float c = o.target;
  float b = 0.f;
  if (c < 0.f) {
    // Lets the sides close the remaining gap within one step. With c = -0.01 and inv_step 100 the
    // bias is -1, so with no stored impulse a closing speed up to 1 causes no push.
    b = o.inv_step * c;
  } else if (rr > 0.f) {
    // Limits the push-out so that the bias changes no linear velocity by more than max_speed: with
    // rr 0.5 and max_speed 2 the bias stops at 4.
    const float cap = o.max_speed / rr;
    b = checked_clamp(o.bias_rate * c, 0.f, cap);
  } else {
    b = std::max(o.bias_rate * c, 0.f);
  }
  float jv = 0.f;
  for (const SoftOverlapGradientEntry& e : entries)
    if (e.solver_index < vel.size()) jv += dot(e.gradient, vel[e.solver_index].linear);
  if (r.present)
    jv += dot(o.rigid_linear_jacobian, vel[r.index].linear) + dot(o.rigid_angular_jacobian, vel[r.index].angular);
  const float lambda = o.lambda;
  // The accumulated impulse may not go below zero, so the row separates the sides but does not
  // pull them together. A single pass can still reduce it.
  float next = std::max(0.f, em * (b + jv - o.softness * w * lambda) + lambda);
  // Without overlap, and outside skin mode, the whole accumulated impulse is held to what changes
  // a linear velocity by max_speed.
  if (o.skin_mode == 0 && c <= 0.f && m > 0.f) {
    const float bound = o.max_speed / m;
    if (next > bound) next = bound;
  }
  o.lambda = next;
  const float delta = next - lambda;
  for (const SoftOverlapGradientEntry& e : entries) {
    if (e.solver_index >= vel.size()) continue;
    vel[e.solver_index].linear = vel[e.solver_index].linear - e.gradient * (e.inverse_mass * delta);
  }
  if (r.present) {
    vel[r.index].linear = vel[r.index].linear - component_mul(r.inv_mass, o.rigid_linear_jacobian) * delta;
    vel[r.index].angular = vel[r.index].angular - (r.inv_inertia * o.rigid_angular_jacobian) * delta;
  }
}

// Ties particles to points on bodies, or to a still point when there is no body. The impulse has
// no limit, so the tie holds in every direction.
void solve_attachments(SoftConstraintsSet& set, std::uint64_t group, SolverBodies& bodies, bool relaxation,
                       bool first_iteration, bool warmstart, float coefficient) {
  const SoftSubstepGroup& g = at(set.groups, group);
  if (g.attachment_range.end > set.attachments.size())
    soft_detail::index_out_of_bounds(g.attachment_range.end, set.attachments.size());
  for (std::uint64_t i = g.attachment_range.start; i < g.attachment_range.end; ++i) {
    SoftAttachment& a = set.attachments[i];
    // Refreshes the row's data before the warm start and solve below use it; later passes keep
    // that data.
    if (first_iteration) a.refresh(bodies, relaxation);
    if (warmstart) {
      a.impulse = a.impulse * coefficient;
      a.apply_impulse(bodies.velocities, set.jacobians, a.impulse);
    }
    const Vec3 vp = a.solver_index < bodies.velocities.size() ? bodies.velocities[a.solver_index].linear : Vec3{};
    Vec3 vb;
    if (a.body_solver_index != NO_INDEX && a.body_solver_index < bodies.velocities.size()) {
      const SolverVel& v = bodies.velocities[a.body_solver_index];
      // Velocity of the anchor point: the body's own motion plus its spin at the lever arm.
      vb = v.linear + cross(v.angular, a.lever_arm);
    }
    const Vec3 e = (vp - vb) + a.bias - (a.effective * a.impulse) * a.compliance;
    const Vec3 before = a.impulse;
    // The softened inverse multiplies the whole error vector, so the three axes are solved
    // together, since through a body's rotation a push along one axis can move the anchor along
    // another.
    a.impulse = before + a.softened_inverse * e;
    a.apply_impulse(bodies.velocities, set.jacobians, a.impulse - before);
  }
}

}  // namespace kelvo::physics::soft_constraint_solve
