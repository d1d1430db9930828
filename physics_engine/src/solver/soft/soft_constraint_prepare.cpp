// Preparation of the soft constraints: the particles' solver bodies once
// per island solve, and per pass of a substep group the clusters' goals
// and rigid velocities, deformation damping and the volume constraints.

#include <cmath>

#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_rotation.hpp"
#include "kelvo/physics/soft/symmetric_eigen3.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics::soft_constraint_prepare {

namespace {

using soft_detail::at;

// Square root of the f32 machine epsilon.
constexpr float SQRT_EPSILON = 0.00034526698f;

// The run maps a particle of the body to its solver body. A particle without one is read from the
// body's own record, and an index past the poses reads as the origin.
Vec3 position_of(const SoftBody& body, std::span<const std::uint32_t> run, const SolverBodies& bodies,
                 std::uint32_t p) {
  const std::uint32_t j = at(run, p);
  if (j == NO_INDEX) return at(body.particles, p).position;
  return j < bodies.poses.size() ? bodies.poses[j].center : Vec3{};
}

Vec3 velocity_of(const SoftBody& body, std::span<const std::uint32_t> run, const SolverBodies& bodies,
                 std::uint32_t p) {
  const std::uint32_t j = at(run, p);
  if (j == NO_INDEX) return at(body.particles, p).velocity;
  return j < bodies.velocities.size() ? bodies.velocities[j].linear : Vec3{};
}

Quat scale_quat(Quat q, float s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }
Quat add_quat(Quat a, Quat b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }

// Halfway between two rotations along the shorter arc; linear blend when
// they nearly coincide.
Quat halfway(Quat q, Quat q2) {
  // For unit quaternions this is the cosine of theta, the angle between them as 4D vectors, which
  // is half the turn from one rotation to the other.
  float d = dot(q, q2);
  // q and -q are the same rotation, so flipping one of them selects the shorter arc and makes d
  // non-negative.
  if (d < 0.f) {
    q = scale_quat(q, -1.f);
    d = -d;
  }
  // Also catches a d that rounding pushed above 1, where acos has no result, and keeps the
  // division by sin(theta) below away from zero.
  if (d > 0.99999988f) return geometry::normalize(add_quat(scale_quat(q, 0.5f), scale_quat(q2, 0.5f)));
  const float theta = std::acos(d);
  // The midpoint weighs both ends by sin(theta/2)/sin(theta), which keeps unit length. With theta
  // at 60 degrees that is 0.5/0.866, about 0.577 each.
  const float s = std::sin(theta / 2.f);
  return scale_quat(add_quat(scale_quat(q, s), scale_quat(q2, s)), 1.f / std::sin(theta));
}

// Measures the enclosed volume of a region and its gradient per particle at the current solver
// positions. The gradients stay in the set, where the volume solve reads them again in later
// passes.
void prepare_volumes(SoftConstraintsSet& set, const SoftBodyBatch& b, const SolverBodies& bodies) {
  const SoftBody& body = *b.body;
  const std::span<const std::uint32_t> run(set.particle_solver_indices.data() + b.particle_start, b.particle_count);
  for (std::uint64_t k = b.volume_range.start; k < b.volume_range.end; ++k) {
    SoftBodyVolumeConstraint& c = at(set.volume_constraints, k);
    const SoftVolumeRegion& region = at(body.volume_regions, c.region);
    if (c.gradient_end > set.volume_gradients.size() || c.gradient_start > c.gradient_end)
      soft_detail::index_out_of_bounds(c.gradient_end, set.volume_gradients.size());
    // The slice is indexed by the body's particle number, not by position in the region, so it has
    // to reach the highest particle the region uses.
    const std::span<Vec3> g(set.volume_gradients.data() + c.gradient_start, c.gradient_end - c.gradient_start);
    // The triangles below add into these entries, so values from an earlier step must be cleared
    // first.
    for (const std::uint32_t p : region.particles) at(g, p) = Vec3{};
    float v = 0.f;
    for (const std::uint32_t t : region.triangles) {
      const auto& tri = at(body.surface_triangles, t);
      const Vec3 a = position_of(body, run, bodies, tri[0]);
      const Vec3 bb = position_of(body, run, bodies, tri[1]);
      const Vec3 cc = position_of(body, run, bodies, tri[2]);
      // Sums signed tetrahedra between the origin and the triangles; on a closed surface the parts
      // outside cancel. The triangle (1,0,0), (0,1,0), (0,0,1) adds 1/6. The three cross products
      // are the derivatives of this term by its corners.
      v += dot(a, cross(bb, cc)) / 6.f;
      at(g, tri[0]) = at(g, tri[0]) + cross(bb, cc) / 6.f;
      at(g, tri[1]) = at(g, tri[1]) + cross(cc, a) / 6.f;
      at(g, tri[2]) = at(g, tri[2]) + cross(a, bb) / 6.f;
    }
    // Particles without a solver body take no impulse, so they are left out of the inverse mass
    // sum.
    float s = 0.f;
    for (const std::uint32_t p : region.particles)
      if (at(run, p) != NO_INDEX) s += dot(g[p], g[p]) * body.particles[p].inverse_mass;
    c.compliance_term = c.compliance * s;
    const float d = s + c.compliance_term;
    c.effective_mass = std::fabs(d) <= 1e-20f ? 0.f : 1.f / d;
    // A region wound the other way measures negative, so its target is negated too. With target 2
    // and a measured -1.9 the error is 0.1.
    c.value = v - (region.orientation_flipped != 0 ? -c.target_volume : c.target_volume);
  }
}

}  // namespace

void prepare_particle_bodies(SoftConstraintsSet& set, SolverBodies& bodies, Vec3 gravity, float dt,
                             std::span<const SolverGroup> groups) {
  // A step of practically zero length gives a kinematic particle zero velocity instead of an
  // infinite one.
  const float inv_dt = std::fabs(dt) <= 1e-20f ? 0.f : 1.f / dt;
  for (const SoftBodyBatch& b : set.batches) {
    if (b.particle_start + b.particle_count > set.particle_solver_indices.size())
      soft_detail::index_out_of_bounds(b.particle_start + b.particle_count, set.particle_solver_indices.size());
    // Force increments use the group's substep, while kinematic velocities below use the whole dt.
    const float h = at(groups, b.group).substep_dt;
    const SoftBody& body = *b.body;
    const std::uint64_t n = std::min<std::uint64_t>(b.particle_count, body.particles.size());
    for (std::uint64_t i = 0; i < n; ++i) {
      const SoftParticle& p = body.particles[i];
      const float w = p.inverse_mass;
      Vec3 v = p.velocity;
      Vec3 inc;
      // Particles with inverse mass get forces and gravity as a velocity increment. A kinematic
      // one moves at the speed that reaches its target in dt: 0.1 away with dt 0.02 gives 5. Other
      // fixed particles keep their stored velocity.
      if (!(w == 0.f)) {
        inc = (p.external_force * w + gravity * body.gravity_scale) * h;
      } else if (p.kinematic != 0) {
        v = (p.target - p.position) * inv_dt;
      }
      const std::uint32_t j = set.particle_solver_indices[b.particle_start + i];
      SolverPose& pose = at(bodies.poses, j);
      pose.rotation = Quat::identity();
      pose.center = p.position;
      // A particle is a point mass: with zero inverse inertia no impulse can spin its solver body.
      pose.inv_inertia = geometry::SymMat3::zeros();
      pose.inv_mass = {w, w, w};
      at(bodies.velocities, j) = {v, Vec3{}};
      at(bodies.flags, j) = 0;
      at(bodies.increments, j) = {inc, Vec3{}};
    }
  }
}

// Blends particle velocities toward the body's best rigid motion, so stretching and shearing fade
// while shared translation and rotation remain. The centre, vcm and omega are finished before the
// first velocity changes, so the result does not depend on particle order.
void damp_deformation(const SoftBody& body, std::span<const std::uint32_t> run, SolverBodies& bodies, float a) {
  if (body.particles.size() > run.size()) soft_detail::index_out_of_bounds(body.particles.size(), run.size());
  float total = 0.f;
  for (const SoftParticle& p : body.particles) total += p.mass;
  // Fixed particles weigh 10000 times the body's total mass, so the rigid motion follows them. In
  // a body of mass 2 one of them counts as 20000.
  const auto weight = [&](const SoftParticle& p) { return p.inverse_mass != 0.f ? p.mass : 10000.f * total; };
  const auto x_of = [&](std::size_t i) {
    const std::uint32_t j = run[i];
    if (j == NO_INDEX) return body.particles[i].position;
    return j < bodies.poses.size() ? bodies.poses[j].center : Vec3{};
  };
  const auto v_of = [&](std::size_t i) {
    const std::uint32_t j = run[i];
    return j != NO_INDEX && j < bodies.velocities.size() ? bodies.velocities[j].linear : Vec3{};
  };
  float wsum = 0.f;
  Vec3 xs, vs;
  for (std::size_t i = 0; i < body.particles.size(); ++i) {
    const float w = weight(body.particles[i]);
    wsum += w;
    xs = xs + x_of(i) * w;
    vs = vs + v_of(i) * w;
  }
  Vec3 xcm, vcm, omega;
  if (wsum > 0.f) {
    xcm = xs / wsum;
    vcm = vs / wsum;
    Vec3 l;
    Mat3 inertia = Mat3::zeros();
    for (std::size_t i = 0; i < body.particles.size(); ++i) {
      const float w = weight(body.particles[i]);
      const Vec3 r = x_of(i) - xcm;
      l = l + cross(r, v_of(i) - vcm) * w;
      inertia = inertia + (Mat3::identity() * dot(r, r) - outer(r, r)) * w;
    }
    const float trace = inertia(0, 0) + inertia(1, 1) + inertia(2, 2);
    if (trace > 0.f) {
      // Particles on one line give a singular inertia, which this small diagonal term makes
      // invertible. Two unit masses at x = -1 and x = 1 give diag(0, 2, 2), trace 4, and 4e-6 is
      // added per axis.
      for (int d = 0; d < 3; ++d) inertia(d, d) += 1e-6f * trace;
      omega = cofactor_inverse(inertia, 1.f / inertia.determinant()) * l;
    }
  }
  for (std::size_t i = 0; i < body.particles.size(); ++i) {
    const std::uint32_t j = run[i];
    if (j == NO_INDEX || j >= bodies.velocities.size() || body.particles[i].inverse_mass == 0.f) continue;
    const Vec3 x = j < bodies.poses.size() ? bodies.poses[j].center : Vec3{};
    Vec3& v = bodies.velocities[j].linear;
    // Removes the fraction a of the deviation from rigid motion: 0.25 takes away a quarter, 1
    // leaves purely rigid velocities.
    v = v + (vcm + cross(omega, x - xcm) - v) * a;
  }
}

void prepare_batch(SoftConstraintsSet& set, std::uint64_t batch_index, SolverBodies& bodies, bool first_iteration) {
  SoftBodyBatch& b = at(set.batches, batch_index);
  const SoftBody& body = *b.body;
  if (b.particle_start + b.particle_count > set.particle_solver_indices.size())
    soft_detail::index_out_of_bounds(b.particle_start + b.particle_count, set.particle_solver_indices.size());
  const std::span<const std::uint32_t> run(set.particle_solver_indices.data() + b.particle_start, b.particle_count);
  // Damping comes first because the cluster velocities below are summed from the velocities it
  // changes.
  if (first_iteration && b.damping_factor > 0.f) damp_deformation(body, run, bodies, b.damping_factor);
  if (!first_iteration && b.clusters.empty()) return;
  const auto constraints_of = [&](std::uint32_t cluster, auto&& f) {
    for (std::uint64_t k = b.shape_matching_range.start; k < b.shape_matching_range.end; ++k) {
      SoftShapeMatchingConstraint& c = at(set.shape_matching_constraints, k);
      if (c.cluster == cluster) f(c);
    }
  };
  for (SoftClusterState& s : b.clusters) {
    const SoftCluster& cl = at(body.clusters, s.cluster);
    if (cl.kinematic_target) {
      // Pose goals of a driven cluster are set once in the first pass and hold for the later ones.
      if (!first_iteration) continue;
      Quat q = cl.kinematic_target->rotation;
      Vec3 t = cl.kinematic_target->translation;
      if (cl.previous_kinematic_target) {
        // With a previous target the goals sit halfway between the two poses, while the stored
        // rotation is the final one.
        t = (t + cl.previous_kinematic_target->translation) / 2.f;
        q = halfway(q, cl.previous_kinematic_target->rotation);
      }
      s.rotation = cl.kinematic_target->rotation;
      constraints_of(s.cluster, [&](SoftShapeMatchingConstraint& c) {
        c.target_position = t + q.rotate(at(body.particles, c.particle).rest_position);
        // Uses the goal position just written and measures its lever from the same midpoint t. The
        // cluster's velocities are inputs here.
        c.target_velocity = s.linear_velocity + cross(s.angular_velocity, c.target_position - t);
      });
      continue;
    }
    if (first_iteration) {
      float m = 0.f;
      Vec3 xs, rs;
      for (const std::uint32_t p : cl.particles) {
        const SoftParticle& q = at(body.particles, p);
        m += q.mass;
        xs = xs + position_of(body, run, bodies, p) * q.mass;
        rs = rs + q.rest_position * q.mass;
      }
      const Vec3 xbar = m > 0.f ? xs / m : xs;
      const Vec3 rbar = m > 0.f ? rs / m : rs;
      Mat3 a = Mat3::zeros();
      for (const std::uint32_t p : cl.particles) {
        const SoftParticle& q = at(body.particles, p);
        a = a + outer(position_of(body, run, bodies, p) - xbar, q.rest_position - rbar) * q.mass;
      }
      // Finds the rotation that best carries the rest shape onto the current one, starting from
      // the rotation kept from the previous evaluation.
      const Quat r = extract_rotation(a, s.rotation);
      float mm = 0.f;
      Vec3 cs;
      for (const std::uint32_t p : cl.particles) {
        const SoftParticle& q = at(body.particles, p);
        // This second centre and the inertia cover movable particles alone, since the momentum
        // below is summed over them. The shape fit above uses the whole cluster, fixed particles
        // included.
        if (!(q.inverse_mass > 0.f)) continue;
        mm += q.mass;
        cs = cs + position_of(body, run, bodies, p) * q.mass;
      }
      const Vec3 c = std::fabs(mm) <= 1e-20f ? Vec3{} : cs / mm;
      Mat3 inertia = Mat3::zeros();
      for (const std::uint32_t p : cl.particles) {
        const SoftParticle& q = at(body.particles, p);
        if (!(q.inverse_mass > 0.f)) continue;
        const Vec3 d = position_of(body, run, bodies, p) - c;
        inertia = inertia + (Mat3::identity() * dot(d, d) - outer(d, d)) * q.mass;
      }
      s.rotation = r;
      s.mean_position = xbar;
      s.rest_centre = rbar;
      s.mass_centre = c;
      // The cutoff for negligible moments grows with distance from the origin, as position
      // rounding does. With the centre 99 away tol is about 0.0345, so the cutoff is about 0.0012
      // times the mass.
      const float tol = (geometry::norm(c) + 1.f) * SQRT_EPSILON;
      s.inverse_inertia = symmetric_pseudo_inverse(geometry::SymMat3::from_upper(inertia), mm * tol * tol);
      constraints_of(s.cluster, [&](SoftShapeMatchingConstraint& k) {
        k.target_position = xbar + r.rotate(at(body.particles, k.particle).rest_position - rbar);
      });
    }
    // Runs in later passes too: velocities are summed afresh, about the mass centre and with the
    // inverse inertia stored by the first pass.
    float mm = 0.f;
    Vec3 momentum, angular;
    for (const std::uint32_t p : cl.particles) {
      const SoftParticle& q = at(body.particles, p);
      if (!(q.inverse_mass > 0.f)) continue;
      const Vec3 mv = velocity_of(body, run, bodies, p) * q.mass;
      mm += q.mass;
      momentum = momentum + mv;
      angular = angular + cross(position_of(body, run, bodies, p) - s.mass_centre, mv);
    }
    const Vec3 vc = std::fabs(mm) <= 1e-20f ? Vec3{} : momentum / mm;
    const Vec3 w = s.inverse_inertia * angular;
    constraints_of(s.cluster, [&](SoftShapeMatchingConstraint& k) {
      // The goal velocity is the cluster's rigid motion at the particle, so the shape matching row
      // opposes deformation rather than the cluster's own movement.
      k.target_velocity = vc + cross(w, position_of(body, run, bodies, k.particle) - s.mass_centre);
    });
  }
  // A body without clusters gets here as well in the first pass, because the early return above
  // applies to later passes.
  if (first_iteration) prepare_volumes(set, b, bodies);
}

}  // namespace kelvo::physics::soft_constraint_prepare
