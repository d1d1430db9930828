// Write-back of the soft constraint solve into the soft bodies: particle
// positions and velocities (with linear damping), accumulated impulses for
// the next step's warm start, plastic flow of edges, bends and cells, tear
// damage, cluster rotations, region warm starts and the contact peak.
//
// Element and particle items may run on several workers; each writes only
// its own element and the batch flags `rest_changed` and `torn`, which are
// only ever set to 1 (relaxed atomic stores). The body write-back runs
// once, on one worker, after every item.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/edge_plastic_flow.hpp"
#include "kelvo/physics/soft/soft_bend.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/symmetric_eigen3.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics::soft_constraint_writeback {

namespace {

using soft_detail::at;

// Floor for the tear limits, so a zero limit does not divide by zero, and the smallest absolute
// rest volume that plastic flow accepts.
constexpr float F32_EPSILON = 1.1920929e-7f;

// Relaxed order is enough because every writer stores the same 1, so it does not matter which
// store lands last.
void raise(std::uint8_t& flag) { std::atomic_ref<std::uint8_t>(flag).store(1, std::memory_order_relaxed); }

bool interior(const SoftParticle& p) { return p.on_surface == 0 && p.crack_face == 0; }

// Damage d, smoothed towards its target with time constant `tear_smoothing`.
float smoothed(float old, float d, float smoothing, float dt) {
  // Exponential approach: with smoothing equal to dt, a step covers 1 - 1/e, about 63 % of the
  // gap, so damage 0 with target 2 becomes about 1.26.
  if (smoothing > 0.f) return old + (d - old) * (1.f - std::exp(-dt / smoothing));
  return d;
}

float frobenius(const Mat3& m) {
  float s = 0.f;
  for (int c = 0; c < 3; ++c) s += dot(m.cols[c], m.cols[c]);
  return std::sqrt(s);
}

// Component order is xx, yy, zz, xy, xz, yz. The off-diagonals are plain tensor entries, stored
// once and not doubled, which is why the norm in cell_plastic_flow counts them twice.
Mat3 symmetric_of(const Vec6& e) {
  return Mat3::from_columns({e[0], e[3], e[4]}, {e[3], e[1], e[5]}, {e[4], e[5], e[2]});
}

// Handles three kinds of element, chosen by the constraint's source: bends and cell volumes return
// early, and whatever remains is treated as an edge.
void write_back_scalar(SoftConstraintsSet& set, const SoftScalarConstraint& q, float dt) {
  SoftBodyBatch& b = at(set.batches, q.batch);
  SoftBody& body = *b.body;
  const SoftBodyMaterial& m = body.material;
  const float lambda = q.impulse;
  if (q.source == SOFT_BEND) {
    SoftBodyBend& bend = at(body.bends, q.element);
    bend.bend_impulse = lambda;
    std::array<Vec3, 4> gradients{};
    // The rest angle is added back because creep takes the absolute angle. The gradients are only
    // there to satisfy the call and are dropped.
    const float theta = soft_bend::dihedral_angle(q.positions, bend.rest_angle, gradients) + bend.rest_angle;
    if (soft_bend::creep_rest_angle(bend, theta, m, dt)) raise(b.rest_changed);
    return;
  }
  if (q.source == SOFT_VOLUME) {
    // A volume constraint has a single impulse and keeps it in slot 0 of the array that
    // write_back_elastic fills completely.
    at(body.cells, q.element).strain_impulses[0] = lambda;
    return;
  }
  SoftBodyEdge& e = at(body.edges, q.element);
  const bool tears = m.tear_strain.has_value() || m.tear_force.has_value();
  float u = 1.f;
  if (tears) {
    // The edge's own strength scales its resistance. The interior bonus applies only when both
    // ends lie off the surface and off any crack face.
    u = e.strength;
    if (m.interior_strength > 1.f && interior(at(body.particles, e.particles[0])) &&
        interior(at(body.particles, e.particles[1])))
      u *= m.interior_strength;
  }
  e.impulse = lambda;
  const float length = geometry::norm(q.positions[1] - q.positions[0]);
  if (update_edge_plastic_flow(e, length, m, dt)) raise(b.rest_changed);
  if (!tears) return;
  float s = 0.f;
  // Dividing out the plastic strain makes tearing measure stretch from the length before flow.
  // With rest length 1.1 and plastic strain 0.1, l0 is 1.0; a length of 1.3 is then a strain of
  // 0.3, and a tear strain of 0.2 gives s = 1.5. Compression counts as zero.
  const float l0 = e.rest_length / (1.f + e.plastic_strain);
  if (m.tear_strain && l0 > 0.f) s = std::max(length / l0 - 1.f, 0.f) / std::max(*m.tear_strain, F32_EPSILON);
  if (m.tear_force) {
    const float peak = std::isnan(lambda) ? q.peak_impulse : std::max(q.peak_impulse, lambda);
    // Force is impulse over the group's step, not over dt. A peak of 0.5 at a group step of 0.01
    // is a force of 50, and against a tear force of 40 the ratio is 1.25. The larger of the strain
    // and force ratios wins, and a NaN ratio is ignored.
    const float inv_h = std::fabs(b.group_dt) <= 1e-20f ? 0.f : 1.f / b.group_dt;
    const float f = peak * inv_h;
    const float cand = std::max(f, 0.f) / std::max(*m.tear_force, F32_EPSILON);
    if (!std::isnan(cand)) s = std::max(s, cand);
  }
  // Strength divides the load ratio: s = 1.5 at strength 2 gives damage 0.75, which holds. A
  // strength near zero yields zero damage instead of a division by zero.
  float d = std::fabs(u) <= 1e-20f ? 0.f : s / u;
  d = smoothed(e.damage, d, m.tear_smoothing, dt);
  e.damage = d;
  // Tested after smoothing, so a short spike may pass without tearing. The flag is only raised
  // here, not lowered.
  if (d > 1.f) {
    e.torn = 1;
    raise(b.torn);
  }
}

void write_back_elastic(SoftConstraintsSet& set, const SoftElasticConstraint& c, float dt) {
  SoftBodyBatch& b = at(set.batches, c.batch);
  SoftBody& body = *b.body;
  const SoftBodyMaterial& m = body.material;
  SoftBodyCell& cell = at(body.cells, c.element);
  float g = 1.f;
  if (m.tear_strain) {
    g = cell.strength;
    bool all_interior = true;
    for (const std::uint32_t p : cell.particles) all_interior = all_interior && interior(at(body.particles, p));
    if (m.interior_strength > 1.f && all_interior) g *= m.interior_strength;
  }
  // These must be stored before the plastic flow below, which scales the cell's strain impulses
  // down by the share of strain it absorbs.
  cell.strain_impulses = c.impulses;
  cell.volume_impulse = c.volumetric_impulse;
  cell.rotation = c.rotation;
  // Only a tearing material reads the principal strain; its eigen solve
  // cost a resting pile 5 % of its step when done for every cell. It is
  // taken before the plastic flow changes the plastic matrix.
  const float p = m.tear_strain ? cell_principal_strain(c.strains, cell.plastic_matrix) : 0.f;
  if (m.plastic_yield > 0.f && m.plastic_creep > 0.f) {
    Vec6 eps{};
    // Impulse times inverse stiffness recovers the elastic strain that the solved impulses stand
    // for; this is what the yield test sees.
    for (std::size_t k = 0; k < 6; ++k) eps[k] = c.impulses[k] * c.inverse_stiffness[k];
    std::array<Vec3, 4> undeformed{};
    for (std::size_t k = 0; k < 4; ++k) undeformed[k] = at(body.particles, cell.particles[k]).reference_position;
    if (cell_plastic_flow(cell, eps, c.inverted != 0, undeformed, m, dt)) raise(b.rest_changed);
  }
  if (m.tear_strain) {
    const float inv_g = std::fabs(g) <= 1e-20f ? 0.f : 1.f / g;
    float d = std::max(p, 0.f) / std::max(*m.tear_strain, F32_EPSILON) * inv_g;
    d = smoothed(cell.damage, d, m.tear_smoothing, dt);
    cell.damage = d;
    if (d > 1.f) {
      cell.torn = 1;
      raise(b.torn);
    }
  }
}

}  // namespace

// Composes the elastic stretch I + s with the plastic matrix, so the result is strain from the
// undeformed shape. With no elastic strain and a plastic matrix whose largest stretch is 1.1, it
// returns 0.1.
float cell_principal_strain(const Vec6& s, const Mat3& plastic) {
  const Mat3 u = Mat3::from_columns({1.f + s[0], s[3], s[4]}, {s[3], 1.f + s[1], s[5]}, {s[4], s[5], 1.f + s[2]});
  const Mat3 up = u * plastic;
  // The product of two symmetric matrices is generally not symmetric, so it is averaged with its
  // transpose before the solver reads the upper triangle.
  const Mat3 m = (up + up.transpose()) * 0.5f - Mat3::identity();
  const SymmetricEigen3 e = symmetric_eigen3(geometry::SymMat3::from_upper(m));
  return std::max({e.values.x, e.values.y, e.values.z});
}

// Turns part of the elastic strain into a permanent change of rest shape. Each early return comes
// before the first write to the cell, so a rejected step leaves it unchanged. A false result can
// also mean that the shape was updated, but by too little to report.
bool cell_plastic_flow(SoftBodyCell& cell, const Vec6& e, bool inverted, const std::array<Vec3, 4>& x,
                       const SoftBodyMaterial& material, float dt) {
  if (inverted) return false;
  const float y = material.plastic_yield, k = material.plastic_creep, mx = material.plastic_max;
  // Removing the mean leaves only the shape-changing part, so pure compression or expansion does
  // not yield. The shear terms count twice because each appears twice in the full matrix.
  const float mean = (e[0] + e[1] + e[2]) / 3.f;
  const float n = std::sqrt((e[0] - mean) * (e[0] - mean) + (e[1] - mean) * (e[1] - mean) +
                            (e[2] - mean) * (e[2] - mean) + 2.f * e[3] * e[3] + 2.f * e[4] * e[4] + 2.f * e[5] * e[5]);
  if (!(n > y)) return false;
  // Fraction of the strain that flows this step, capped at all of it. With n = 0.04, y = 0.02, k =
  // 10 and dt = 0.01 it is 0.5 * 0.1 = 0.05. The negated test above also stops NaN.
  const float a = std::min(1.f, (n - y) / n * k * dt);
  Mat3 inc = Mat3::identity() + symmetric_of(e) * a;
  const float det_a = inc.determinant();
  if (!(det_a > 1e-6f)) return false;
  // Dividing by the cube root of the determinant makes it 1, so the increment changes shape and
  // not volume. The check above keeps singular, flipped or NaN matrices away from the root.
  inc = inc * (1.f / std::pow(det_a, 0.33333334f));
  Mat3 next = inc * cell.plastic_matrix;
  const Mat3 d = next - Mat3::identity();
  const float dn = frobenius(d);
  // Limits the distance from identity: at 0.3 with a maximum of 0.2, the deviation is scaled by
  // 2/3. This disturbs the determinant, hence the second normalisation.
  if (dn > mx) next = Mat3::identity() + d * (mx / dn);
  const float det_p = next.determinant();
  if (!(det_p > 1e-6f)) return false;
  next = next * (1.f / std::pow(det_p, 0.33333334f));
  // Rebuilds the rest edges from the undeformed positions rather than from the last rest shape, so
  // rounding does not build up there. A sixth of the determinant is the signed tetrahedron volume.
  const Mat3 s = next * Mat3::from_columns(x[1] - x[0], x[2] - x[0], x[3] - x[0]);
  const float det_s = s.determinant();
  const float v = det_s / 6.f;
  if (!std::isfinite(v) || std::fabs(v) <= F32_EPSILON) return false;
  cell.inverse_rest = cofactor_inverse(s, 1.f / det_s);
  cell.rest_volume = v;
  // Compared before the assignment below, which would otherwise make the difference zero.
  const bool moved = frobenius(next - cell.plastic_matrix) > 1e-4f;
  cell.plastic_matrix = next;
  // The strain that became plastic no longer pushes back, so the warm start shrinks with it: a =
  // 0.05 keeps 95 %.
  for (float& i : cell.strain_impulses) i *= (1.f - a);
  return moved;
}

// Items form one index range, scalar constraints first and elastic ones after. With 10 scalars,
// item 12 is elastic constraint 2.
void write_back_elements(SoftConstraintsSet& set, std::uint64_t first, std::uint64_t end, float dt) {
  const std::uint64_t scalars = set.scalar_constraints.size();
  for (std::uint64_t i = first; i < end; ++i) {
    if (i < scalars)
      write_back_scalar(set, set.scalar_constraints[i], dt);
    else
      write_back_elastic(set, at(set.elastic_constraints, i - scalars), dt);
  }
}

void write_back_particles(SoftConstraintsSet& set, std::uint64_t batch, const SolverBodies& bodies, float dt) {
  const SoftBodyBatch& b = at(set.batches, batch);
  SoftBody& body = *b.body;
  // Implicit damping: dividing by 1 + dt * damping cannot reverse the velocity for non-negative
  // damping. At dt 0.01 and damping 2 the scale is about 0.98.
  const float f = dt * body.linear_damping + 1.f;
  const float s = std::fabs(f) <= 1e-20f ? 0.f : 1.f / f;
  const std::uint64_t n = std::min<std::uint64_t>(b.particle_count, body.particles.size());
  for (std::uint64_t i = 0; i < n; ++i) {
    SoftParticle& p = body.particles[i];
    const std::uint32_t j = at(set.particle_solver_indices, b.particle_start + i);
    const Vec3 v = j < bodies.velocities.size() ? bodies.velocities[j].linear : Vec3{};
    const Vec3 x = j < bodies.poses.size() ? bodies.poses[j].center : Vec3{};
    if (!(p.inverse_mass == 0.f)) {
      p.velocity = v * s;
      p.position = x;
    } else {
      // Particles of zero inverse mass skip the damping, and kinematic ones land exactly on their
      // target, without solver rounding.
      p.velocity = v;
      p.position = p.kinematic != 0 ? p.target : x;
    }
  }
}

void write_back_bodies(SoftConstraintsSet& set) {
  for (const SoftAttachment& a : set.attachments) {
    SoftBody& body = *at(set.batches, a.batch).body;
    if (a.attachment < body.attachments.size()) body.attachments[a.attachment].impulse = a.impulse;
  }
  for (const SoftBodyBatch& b : set.batches) {
    SoftBody& body = *b.body;
    for (const SoftClusterState& s : b.clusters) {
      SoftCluster& c = at(body.clusters, s.cluster);
      c.rotation = s.rotation;
      // Sized before the impulses are written below. Particles that have no constraint this time
      // keep their earlier value, and new slots start at zero.
      c.shape_matching_warm_start.resize(c.particles.size(), Vec3{});
    }
    for (std::uint64_t k = b.shape_matching_range.start; k < b.shape_matching_range.end; ++k) {
      const SoftShapeMatchingConstraint& m = at(set.shape_matching_constraints, k);
      SoftCluster& c = at(body.clusters, m.cluster);
      // The binary search requires the cluster's particle list to be sorted in ascending order; an
      // unlisted particle is skipped.
      const auto it = std::lower_bound(c.particles.begin(), c.particles.end(), m.particle);
      if (it != c.particles.end() && *it == m.particle)
        c.shape_matching_warm_start[static_cast<std::size_t>(it - c.particles.begin())] = m.impulse;
    }
    for (std::uint64_t k = b.volume_range.start; k < b.volume_range.end; ++k) {
      const SoftBodyVolumeConstraint& v = at(set.volume_constraints, k);
      at(body.volume_regions, v.region).warm_start = v.impulse;
    }
    // Overwritten on each write-back, while tear_pending is only raised and stays set until other
    // code clears it.
    body.rest_shape_changed = b.rest_changed != 0 ? 1 : 0;
    if (b.torn != 0) body.tear_pending = 1;
    const bool present = b.has_contact_peak != 0;
    if (body.contact_peak_updated != 0) {
      // A second island of the same step: keep the larger peak.
      if (present && !std::isnan(b.contact_peak))
        body.contact_peak = body.contact_peak ? std::max(*body.contact_peak, b.contact_peak) : b.contact_peak;
    } else {
      // The first write-back shifts the current peak into the previous one. Later ones take the
      // branch above while the flag stays set, so the shift is not repeated.
      body.previous_contact_peak = body.contact_peak;
      body.contact_peak = present ? std::optional<float>(b.contact_peak) : std::nullopt;
      body.contact_peak_updated = 1;
    }
    body.contact_impulse = 0.f;
  }
}

}  // namespace kelvo::physics::soft_constraint_writeback
