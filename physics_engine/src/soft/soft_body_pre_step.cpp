// The soft pre-step at the end of every physics step, and the rest-shape
// reconciliation it runs after plastic flow.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_volume.hpp"

namespace kelvo::physics {

namespace {

// Written to last_max_speed in a pre-step that finds the rest shape changed, in place of the
// measured speed.
constexpr float LARGEST_FINITE = std::numeric_limits<float>::max();
// Upper bound on the work per pre-step. A shape still moving after the last round goes on in the
// next one, because reconciliation_pending stays set.
constexpr int RECONCILE_ROUNDS = 8;


// ceil(x) as a count: negative and NaN give 0, beyond the range saturates.
std::uint64_t ceil_count(float x) {
  // Written as a negated comparison so that NaN takes this exit too; converting NaN to an integer
  // is undefined.
  if (!(x > 0.f)) return 0;
  const float c = std::ceil(x);
  // As a float the literal rounds up to 2^64, the first value that doesn't fit, so the test must
  // be >= and not >.
  if (c >= 18446744073709551615.f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(c);
}

// Moves at most one level per call, with separate thresholds for rising and falling so that a load
// near a limit doesn't flip the level every step. A load of 15 keeps level 0 at 0 and level 1 at
// 1; a load of 100 takes level 0 to 1 and reaches 2 on the next call. A NaN load leaves the level
// as it is.
std::uint8_t next_load_level(std::uint8_t level, float load) {
  switch (level) {
    case 0: return load > 20.f ? 1 : 0;
    case 1: return load > 60.f ? 2 : (load < 10.f ? 0 : 1);
    default: return load < 30.f ? 1 : level;
  }
}

}  // namespace

SoftPreStepRequest SoftBody::pre_step(bool asleep, const IntegrationParameters& params, float time_step) {
  contact_peak_updated = 0;
  const bool finite = has_finite_state(*this);
  if (finite) update_inversion_flags(*this);

  // A body that may not sleep is never treated as resting, yet the asleep argument alone still
  // ends the pre-step early below.
  const bool resting = may_sleep != 0 && asleep;
  // Stopped once, when it falls asleep, not on every sleeping step.
  if (resting && was_asleep == 0)
    for (SoftParticle& p : particles) p.velocity = Vec3{};
  was_asleep = resting ? 1 : 0;

  const bool rest_changed = rest_shape_changed != 0;
  rest_shape_changed = 0;
  if (rest_changed) {
    // Keeps the proxies awake until a later pre-step measures again.
    last_max_speed = LARGEST_FINITE;
    reconciliation_pending = 1;
  }
  // The pending flag carries over what could not be finished earlier: a change that came while the
  // body rested or held non-finite values, or a shape that hadn't settled.
  if ((rest_changed || reconciliation_pending != 0) && !resting && finite)
    if (reconcile_rest_positions()) reconciliation_pending = 0;

  SoftPreStepRequest out;
  // Done ahead of the early returns, so the previous target keeps up on sleeping and non-finite
  // steps as well.
  for (SoftCluster& c : clusters) c.previous_kinematic_target = c.kinematic_target;
  if (asleep) return out;
  if (!finite) {
    out.present = 1;
    out.finite = false;
    return out;
  }
  refresh_embedded_meshes(*this);

  const float v = largest_particle_speed(*this);
  if (!rest_changed) last_max_speed = v;
  out.present = 1;
  out.displacement = params.dt * v;

  float h = 0.f;
  // Without a contact peak from this or the previous step h stays 0, and speed alone asks for no
  // substeps.
  if (contact_peak || previous_contact_peak) {
    h = v;
    if (contact_peak) h = std::max(h, *contact_peak);
    if (previous_contact_peak) h = std::max(h, *previous_contact_peak);
  }
  // With dt 0.5, h 3 and an allowance of 0.25 this gives 6; against 4 solver iterations, 2 extra
  // remain. The floor keeps a zero allowance from dividing by zero.
  std::uint64_t needed = ceil_count(params.dt * h / std::max(displacement_allowance, 1e-6f));
  const std::uint64_t base = params.num_solver_iterations;
  // Compared before subtracting, since the unsigned difference would wrap around.
  needed = needed > base ? needed - base : 0;

  float mass = 0.f;
  for (const SoftParticle& p : particles) mass += p.mass;
  mass = std::max(mass, 1e-9f);
  const float load = contact_load / (time_step * mass * 10.f * params.length_unit);
  load_level = next_load_level(load_level, load);

  const std::uint64_t cap = params.soft_bodies.max_extra_substeps;
  const std::uint64_t wanted = std::min(std::max<std::uint64_t>(needed, load_level), cap);
  // The body's own minimum is applied after the cap and may exceed it: wanted 6, cap 4 and minimum
  // 5 give 5.
  out.extra_substeps = std::max(wanted, settings.min_extra_substeps);
  return out;
}

// Moves the rest positions toward the plastic cell shapes and edge rest lengths by averaging what
// each element proposes for its particles. Returns true when nothing needs doing or the last round
// moved no particle beyond the tolerance.
bool SoftBody::reconcile_rest_positions() {
  const bool element_pass = material.plastic_yield > 0.f && element_plasticity != 0 && !cells.empty();
  const bool edge_pass = material.edge_plastic_yield > 0.f && !edges.empty();
  if (!element_pass && !edge_pass) return true;

  float reach = 0.f;
  for (const SoftParticle& p : particles) reach = std::max(reach, geometry::norm(p.rest_position));
  const float tolerance = std::max(reach, 1.1920929e-7f) * 1e-5f;

  std::vector<Vec3> sums(particles.size());
  std::vector<float> counts(particles.size());
  bool settled = false;
  for (int round = 0; round < RECONCILE_ROUNDS && !settled; ++round) {
    std::fill(sums.begin(), sums.end(), Vec3{});
    std::fill(counts.begin(), counts.end(), 0.f);
    if (element_pass) {
      for (const SoftBodyCell& cell : cells) {
        if (cell.rest_volume == 0.f) continue;
        std::array<Vec3, 4> a{};
        Vec3 centroid;
        const Vec3 x0 = soft_detail::at(particles, cell.particles[0]).reference_position;
        for (int k = 0; k < 4; ++k) {
          const SoftParticle& q = soft_detail::at(particles, cell.particles[k]);
          centroid = centroid + q.rest_position;
          if (k > 0) a[k] = cell.plastic_matrix * (q.reference_position - x0);
        }
        centroid = centroid / 4.f;
        // a[0] stays zero, being corner 0 relative to itself. Subtracting the mean puts the
        // plastic shape's centroid on the current rest centroid, so a cell proposes a shape
        // without shifting itself.
        const Vec3 mean = (a[0] + a[1] + a[2] + a[3]) / 4.f;
        for (int k = 0; k < 4; ++k) {
          const std::uint32_t p = cell.particles[k];
          sums[p] = sums[p] + (centroid + a[k] - mean);
          counts[p] += 1.f;
        }
      }
    }
    if (edge_pass) {
      for (const SoftBodyEdge& e : edges) {
        if (!(e.rest_length > 0.f)) continue;
        const std::uint32_t ia = e.particles[0], ib = e.particles[1];
        const Vec3 ra = soft_detail::at(particles, ia).rest_position;
        const Vec3 rb = soft_detail::at(particles, ib).rest_position;
        const Vec3 d = rb - ra;
        const float u = geometry::norm(d);
        if (!(u > 1.1920929e-7f)) continue;
        const Vec3 mid = (ra + rb) / 2.f;
        // An edge now 2 long with rest length 3 gives s = 0.75, which puts each end 1.5 from the
        // midpoint.
        const float s = (e.rest_length / 2.f) / u;
        sums[ia] = sums[ia] + (mid - d * s);
        sums[ib] = sums[ib] + (mid + d * s);
        counts[ia] += 1.f;
        counts[ib] += 1.f;
      }
    }
    // Jacobi: every proposal above read the positions of the last round.
    float moved = 0.f;
    for (std::size_t i = 0; i < particles.size(); ++i) {
      if (!(counts[i] > 0.f)) continue;
      const Vec3 next = sums[i] / counts[i];
      moved = std::max(moved, geometry::norm(next - particles[i].rest_position));
      particles[i].rest_position = next;
    }
    settled = moved <= tolerance;
  }

  // Averaging can shift the shape, so its mass-weighted centre is put back at the origin, settled
  // or not. A massless body is left where it is.
  if (!particles.empty()) {
    float m = 0.f;
    Vec3 s;
    for (const SoftParticle& p : particles) {
      m += p.mass;
      s = s + p.rest_position * p.mass;
    }
    if (m > 0.f) {
      const Vec3 c = s / m;
      for (SoftParticle& p : particles) p.rest_position = p.rest_position - c;
    }
  }
  return settled;
}

}  // namespace kelvo::physics
