// Soft attachments: a particle held to a point of a rigid body (both are
// solver bodies of the island) or to a fixed world point, by a stiff
// critically damped spring. Assembly per substep group, the per-pass
// refresh of the effective matrix and the impulse application.

#include <cmath>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {

namespace {

using soft_detail::at;

// A determinant of magnitude 2⁻⁴⁶ or less gives the zero matrix: the
// attachment then applies nothing.
Mat3 adjugate_inverse_or_zero(const Mat3& m) {
  const float det = m.determinant();
  if (std::fabs(det) <= 1.4210855e-14f) return Mat3::zeros();
  return cofactor_inverse(m, 1.f / det);
}

}  // namespace

// Run before the impulses of a pass: it stores the lever arm and the body's inverse mass and
// inertia that apply_impulse reads back.
void SoftAttachment::refresh(const SolverBodies& bodies, bool zero_bias) {
  const Vec3 x = solver_index < bodies.poses.size() ? bodies.poses[solver_index].center : Vec3{};
  const Mat3 p = form == 1 ? block_matrix : Mat3::identity() * inverse_mass;
  Vec3 a = anchor;
  Mat3 k = p;
  // Without a solver body the anchor is already a world point and only the particle side enters
  // the matrix.
  if (body_solver_index != NO_INDEX) {
    Quat q;
    Vec3 c;
    if (body_solver_index < bodies.poses.size()) {
      const SolverPose& pose = bodies.poses[body_solver_index];
      q = pose.rotation;
      c = pose.center;
      body_inverse_mass = pose.inv_mass;
      body_inverse_inertia = pose.inv_inertia;
    }
    a = c + q.rotate(anchor);
    lever_arm = a - c;
    const Mat3 rx = cross_matrix(lever_arm);
    // The cross matrix is skew, so minus rx · I⁻¹ · rx equals rx · I⁻¹ · rxᵀ and adds to the
    // diagonal; a plus sign would make the body seem stiffer against rotation.
    k = p + Mat3::from_diagonal(body_inverse_mass) - rx * body_inverse_inertia.to_mat3() * rx;
  }
  effective = k;
  // The determinant grows with the cube of the inverse mass: at a fixed point with zero
  // compliance, inverse mass 2 gives 8 and an inverse of 0.5 per axis, while 1e-5 gives 1e-15 and
  // so the zero matrix.
  softened_inverse = adjugate_inverse_or_zero(k * (1.f + compliance));
  bias = zero_bias ? Vec3{} : (x - a) * bias_rate;
}

void SoftAttachment::apply_impulse(std::span<SolverVel> velocities, std::span<const Vec3> jacobians, Vec3 p) const {
  if (form == 1) {
    const std::uint64_t n = block_count;
    // One check covers all three axes, so the inner loop indexes the jacobians unchecked.
    if (block_offset + 3 * n > jacobians.size()) soft_detail::index_out_of_bounds(block_offset + 3 * n, jacobians.size());
    for (int axis = 0; axis < 3; ++axis) {
      const float pa = p[axis];
      if (pa == 0.f) continue;
      for (std::uint64_t i = 0; i < n; ++i) {
        SolverVel& v = at(velocities, block_first + i);
        // Entries lie axis by axis, n per axis: with n = 4, axis 2 and i = 1 read block_offset +
        // 9. No inverse mass is applied here, so the entries must already carry it.
        v.linear = v.linear - jacobians[block_offset + static_cast<std::uint64_t>(axis) * n + i] * pa;
      }
    }
  } else if (solver_index < velocities.size()) {
    velocities[solver_index].linear = velocities[solver_index].linear - p * inverse_mass;
  }
  if (body_solver_index != NO_INDEX && body_solver_index < velocities.size()) {
    SolverVel& v = velocities[body_solver_index];
    v.linear = v.linear + component_mul(body_inverse_mass, p);
    v.angular = v.angular + body_inverse_inertia * cross(lever_arm, p);
  }
}

std::uint64_t SoftConstraintsSet::assemble_attachments(std::span<const RigidBodyHandle> island,
                                                       const RigidBodySet& rigid_bodies,
                                                       std::span<const SolverGroup> solver_groups) {
  attachments.clear();
  if (groups.empty()) return 0;
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    SoftSubstepGroup& g = groups[gi];
    const SoftSpring spring = soft_attachment_spring(at(solver_groups, gi).substep_dt);
    const std::uint64_t start = attachments.size();
    for (std::uint64_t bi = g.batch_range.start; bi < g.batch_range.end; ++bi) {
      const SoftBodyBatch& b = at(batches, bi);
      if (b.immobile != 0) continue;
      // Together with the d.particle test below, this bounds the unchecked particle_solver_indices
      // read.
      if (b.particle_start + b.particle_count > particle_solver_indices.size())
        soft_detail::index_out_of_bounds(b.particle_start + b.particle_count, particle_solver_indices.size());
      const SoftBody& body = *b.body;
      for (std::uint32_t ai = 0; ai < body.attachments.size(); ++ai) {
        const ParticleAttachment& d = body.attachments[ai];
        if (d.particle >= b.particle_count) continue;
        const SoftParticle& particle = at(body.particles, d.particle);
        const RigidBody* rb = rigid_bodies.get(d.body);
        if (rb == nullptr) continue;
        const Quat q = rb->position.rotation;
        const Vec3 t = rb->position.translation;
        const Vec3 x = q.rotate(d.local_point) + t;
        SoftAttachment a;
        const std::uint32_t pos = rb->island_links.position;
        // The stored position counts only if the island holds this very body there; the size test
        // must come first. A sleeping, disabled or fixed body serves as a fixed world point.
        const bool solved =
            pos < island.size() && island[pos] == d.body && !rb->sleeping && rb->enabled && !rb->is_fixed();
        if (solved) {
          a.body_solver_index = pos;
          const Vec3 c = q.rotate(rb->local_mass_properties.local_com) + t;
          // The anchor is relative to the centre of mass, as refresh rotates it about the pose's
          // centre. Unrotated, with translation 5, local_com 1 and local_point 3 along x: x = 8, c
          // = 6, anchor = 2.
          a.anchor = q.inverse_rotate(x - c);
        } else {
          a.anchor = x;
        }
        a.batch = static_cast<std::uint32_t>(bi);
        a.attachment = ai;
        a.solver_index = particle_solver_indices[b.particle_start + d.particle];
        a.inverse_mass = particle.inverse_mass;
        a.world_anchor = x;
        a.bias_rate = spring.bias_rate;
        a.compliance = spring.compliance;
        a.impulse = d.impulse;
        attachments.push_back(a);
      }
    }
    // Groups append in turn, so each range is contiguous and half-open, and empty when nothing was
    // added.
    g.attachment_range = {start, attachments.size()};
  }
  return groups.size();
}

}  // namespace kelvo::physics
