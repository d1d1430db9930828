// Generic contacts: contacts touching multibody links, solved on the
// links' generalised velocities.

#include "kelvo/physics/solver/generic_contact.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/narrow_phase/narrow_phase.hpp"
#include "kelvo/physics/solver/contact_lane_access.hpp"

namespace kelvo::physics {

namespace {

using contact_lanes::mul;

// The returned reference belongs to the set. A stale handle ends in fw::fatal, so callers use the
// result without a test.
const Multibody& live(const MultibodyJointSet& set, MultibodyHandle h) {
  const Multibody* mb = set.get_multibody(h);
  if (mb == nullptr) fw::fatal("No element at index");
  return *mb;
}

// Scans the solver's multibody list. For a multibody that is not listed, generate gives the side
// no solver velocity, so its links act as immovable.
bool moved_by_solver(const SolverBodies& solver, MultibodyHandle h) {
  for (const SolverBodies::MultibodyEntry& e : solver.multibodies)
    if (e.handle == h) return true;
  return false;
}

// Pose of a side: a link's current link pose (its centre of mass), a
// rigid side's solver pose, world space for a side without a body.
struct SidePose {
  Quat rotation;
  Vec3 center;
};

// The link test comes first because generate sets pose_body to NO_INDEX for links. Link poses are
// read from the multibody set at each call, so update sees where the links are at that moment. A
// pose_body outside solver.poses falls through to the default pose.
SidePose side_pose(const GenericContactSide& s, const SolverBodies& solver, const MultibodyJointSet& multibodies) {
  if (s.link) {
    const Isometry& p = live(multibodies, s.multibody).links.at(s.link_index).world_pose;
    return {p.rotation, p.transform_point(s.local_com)};
  }
  if (s.pose_body < solver.poses.size()) return {solver.poses[s.pose_body].rotation, solver.poses[s.pose_body].center};
  return {};
}

// A side's velocity along one row (side 2 takes the negated directions).
struct SideView {
  const GenericContactSide* side;
  SolverVel* rigid = nullptr;
  float* generalized = nullptr;
};

// Resolves a side to a pointer into the solver's velocity arrays, which is valid only while those
// arrays are not resized. A side with solver_vel at NO_INDEX keeps both pointers null, so along
// returns 0 for it and apply does nothing.
SideView view_of(const GenericContactSide& s, SolverBodies& solver) {
  SideView v{&s};
  if (s.solver_vel == NO_INDEX) return v;
  if (s.link) {
    if (std::size_t{s.solver_vel} + s.ndofs > solver.generalized_velocities.size())
      fw::fatal("Matrix slicing out of bounds.");
    v.generalized = solver.generalized_velocities.data() + s.solver_vel;
  } else if (s.solver_vel < solver.velocities.size()) {
    v.rigid = &solver.velocities[s.solver_vel];
  }
  return v;
}

// Offsets of a row's side jacobians: J1 at `row`, W1 after it, J2 after
// W1, W2 after J2.
float along(const SideView& v, Vec3 dir, Vec3 gcross, const geometry::DVector& jac, std::size_t j) {
  // The rigid case is the row's jacobian times the body velocity, with gcross as the angular part.
  // The link case below is the same product over the generalised velocities.
  if (v.rigid != nullptr) return dot(dir, v.rigid->linear) + dot(gcross, v.rigid->angular);
  if (v.generalized != nullptr) {
    // One bounds check for the slice, then plain pointers: the views'
    // linear index costs a division per entry, more than the product.
    const float* row = jac.rows(j, v.side->ndofs).data();
    float s = 0.f;
    for (std::size_t k = 0; k < v.side->ndofs; ++k) s += row[k] * v.generalized[k];
    return s;
  }
  return 0.f;
}

// Adds the velocity change caused by an impulse along one row. For a link, W holds the change per
// unit impulse for each degree of freedom, so no mass matrix is needed here. W starts ndofs
// entries after J.
void apply(const SideView& v, Vec3 dir, Vec3 ii_gcross, const geometry::DVector& jac, std::size_t j, float impulse) {
  if (v.rigid != nullptr) {
    v.rigid->linear = v.rigid->linear + mul(v.side->inv_mass, dir) * impulse;
    v.rigid->angular = v.rigid->angular + ii_gcross * impulse;
  } else if (v.generalized != nullptr) {
    const float* w = jac.rows(j + v.side->ndofs, v.side->ndofs).data();
    float* out = v.generalized;
    for (std::size_t k = 0; k < v.side->ndofs; ++k) out[k] += w[k] * impulse;
  }
}

}  // namespace

// Builds a unit vector perpendicular to the unit vector f without branching on its direction.
// Giving s the sign of f.z keeps s + f.z at least 1 in magnitude, so the division cannot blow up.
// For f = (0, 1, 0), s = 1 and a = -1, which gives (0, 0, -1).
Vec3 generic_contact_tangent(Vec3 f) {
  const float s = std::signbit(f.z) ? -1.f : 1.f;
  const float a = -1.f / (s + f.z);
  const float b = f.x * f.y * a;
  return {b, s + f.y * f.y * a, -f.y};
}

// Rebuilds the constraint from its manifold and reserves its jacobian range at jacobian_counter.
// The normal row's rhs and the cfm of each point are left to update, which has to run before
// solve.
void GenericContactConstraint::generate(const ContactRef& r, const NarrowPhase& narrow_phase,
                                        const RigidBodySet& bodies, const MultibodyJointSet& multibodies,
                                        const SolverBodies& solver, geometry::DVector& jacobians,
                                        std::size_t& jacobian_counter) {
  const PairManifold& m = narrow_phase.resolve(r);
  *this = GenericContactConstraint{};
  ref = r;
  const std::optional<RigidBodyHandle> handles[2] = {m.body1, m.body2};
  const std::uint32_t solver_index[2] = {m.solver_body1, m.solver_body2};
  // A side takes part (its points are relative to its centre of mass)
  // unless it dominates the other.
  const bool takes_part[2] = {handles[0].has_value() && m.relative_dominance <= 0,
                              handles[1].has_value() && m.relative_dominance >= 0};
  SolverVel body_vel[2];
  for (int k = 0; k < 2; ++k) {
    GenericContactSide& s = sides[k];
    const RigidBody* b = handles[k] ? bodies.get(*handles[k]) : nullptr;
    // A skipped side keeps the values from the reset above, and its contact points are then read
    // as world-space points.
    if (b == nullptr || !takes_part[k]) continue;
    s.pose_body = solver_index[k];
    // A sleeping or fixed body still supplies its pose and velocity, but it gets no solver
    // velocity and so takes no impulse.
    const bool stands = b->sleeping || b->is_fixed();
    const auto entry = multibodies.get(*handles[k]);
    if (entry) {
      const Multibody& mb = live(multibodies, entry->multibody);
      s.link = true;
      s.multibody = entry->multibody;
      s.link_index = entry->link;
      s.local_com = b->local_mass_properties.local_com;
      s.pose_body = NO_INDEX;
      // A still root, or a multibody the solve leaves alone, does not move.
      const bool moves = !stands && moved_by_solver(solver, entry->multibody) && !(entry->link == 0 && !mb.root_dynamic) &&
                         mb.dof_count > 0;
      if (moves) {
        // For a link, solver_vel indexes generalized_velocities, while for a rigid side it indexes
        // velocities. The link flag tells view_of which array is meant.
        s.solver_vel = mb.solver_offset;
        s.ndofs = mb.dof_count;
      }
      // A link's velocity is taken from its rigid body, and it is used below only for the
      // restitution term.
      body_vel[k] = {b->linvel, b->angvel};
    } else {
      body_vel[k] = contact_lanes::velocity_of(solver, solver_index[k]);
      if (!stands && solver_index[k] != NO_INDEX) {
        s.solver_vel = solver_index[k];
        const SolverPose p = contact_lanes::pose_of(solver, solver_index[k]);
        s.inv_mass = p.inv_mass;
        s.inv_inertia = p.inv_inertia;
      }
    }
  }
  // The manifold normal is flipped so that a positive impulse along f pushes side 1 by +f and side
  // 2 by -f. A negative f · (v1 - v2) then means the sides approach.
  const Vec3 f = -m.normal;
  dir1 = f;
  tangent1 = generic_contact_tangent(f);
  friction = m.friction;
  // update, warmstart, solve and write_back rebuild the third direction with the same cross
  // product. They must agree with this one, because the stored jacobians belong to these exact
  // directions.
  const Vec3 dirs[3] = {f, tangent1, cross(f, tangent1)};
  point_count = static_cast<std::uint8_t>(std::min(m.solver_contacts.size(), GENERIC_CONTACT_POINTS));
  const std::size_t n1 = sides[0].ndofs;
  const std::size_t n2 = sides[1].ndofs;
  first_jacobian = jacobian_counter;
  // Each point has three rows, and each row holds J and W for both sides, hence the factor 6. With
  // n1 = 6, n2 = 0 and two points this reserves 72 floats, and the last row (k = 1, d = 2) starts
  // at 36 + 24 = 60.
  const std::size_t needed = first_jacobian + (n1 + n2) * point_count * 6;
  // The buffer is shared and already holds the rows of constraints generated earlier, so it is
  // only ever grown here.
  if (jacobians.len() < needed) jacobians.resize_keep(needed);
  const SidePose p1 = side_pose(sides[0], solver, multibodies);
  const SidePose p2 = side_pose(sides[1], solver, multibodies);
  auto world = [](const SidePose& p, bool relative, Vec3 v) { return relative ? p.rotation.rotate(v) + p.center : v; };
  for (std::size_t k = 0; k < point_count; ++k) {
    const ManifoldSolverContact& c = m.solver_contacts[k];
    // The id can carry the new-point flag, which must be masked off before the id serves as an
    // index.
    const std::size_t pi = c.contact_id & ~CONTACT_ID_NEW_POINT;
    if (pi >= m.points.size()) fw::fatal("solver contact names a tracked contact beyond its manifold");
    const ManifoldPoint& P = m.points[pi];
    GenericContactPoint& pt = points[k];
    // write_back uses the slot to find the same tracked point again.
    pt.slot = static_cast<std::uint8_t>(pi & 0xff);
    const Vec3 r1 = point_r1(P);
    const Vec3 r2 = point_r2(P);
    const Vec3 friction_impulse{m.points.word(pi, 7), m.points.word(pi, 8), m.points.word(pi, 9)};
    for (std::size_t d = 0; d < 3; ++d) {
      GenericContactRow& row = pt.rows[d];
      const Vec3 dir = dirs[d];
      row.gcross1 = cross(r1, dir);
      row.gcross2 = cross(r2, -dir);
      // Collects both sides' velocity response to a unit impulse along the row. Its inverse
      // becomes r, the factor that turns a velocity error into an impulse.
      float sum = 0.f;
      std::size_t j = first_jacobian + 6 * (n1 + n2) * k + 2 * (n1 + n2) * d;
      for (int side = 0; side < 2; ++side) {
        const GenericContactSide& s = sides[side];
        const Vec3 sd = side == 0 ? dir : -dir;
        const Vec3 g = side == 0 ? row.gcross1 : row.gcross2;
        // The offset j stays put for a side that does not move. Such a side has no ndofs, so side
        // 2 still begins at j + 2 * n1, where warmstart and solve look for it.
        if (s.solver_vel == NO_INDEX) continue;
        if (s.link) {
          std::size_t at = j;
          sum += live(multibodies, s.multibody).point_jacobian(s.link_index, sd, g, at, jacobians).first;
          j = at;
        } else {
          // Kept in the row so that apply can change the angular velocity without a matrix product
          // at each iteration.
          const Vec3 ii = s.inv_inertia * g;
          (side == 0 ? row.ii_gcross1 : row.ii_gcross2) = ii;
          sum += dot(s.inv_mass, mul(sd, sd)) + dot(ii, g);
        }
      }
      row.r = contact_lanes::inverse_or_zero(sum);
      if (d == 0) {
        row.impulse = m.points.word(pi, point_data::IMPULSE);
      } else {
        row.rhs = row.rhs_wo_bias = dot(c.tangent_velocity, dir);
        // Last step's friction is held as a vector and projected onto the new tangents, so the
        // warm start stays valid when the tangent directions have changed.
        row.impulse = dot(friction_impulse, dir);
      }
      // The first update adds the impulse back: the step's total starts at 0.
      row.total_impulse = -row.impulse;
    }
    const Vec3 v1 = body_vel[0].linear + cross(body_vel[0].angular, r1);
    const Vec3 v2 = body_vel[1].linear + cross(body_vel[1].angular, r2);
    pt.restitution_velocity = contact_lanes::restitution_term(m, P, dot(f, v1 - v2));
    // Only a side that takes part and has a pose stores its points relative to its centre of mass.
    // For the others r1 or r2 is already a world point and must not be moved by a pose.
    const bool rel1 = takes_part[0] && (sides[0].link || sides[0].pose_body != NO_INDEX);
    const bool rel2 = takes_part[1] && (sides[1].link || sides[1].pose_body != NO_INDEX);
    const Vec3 wp1 = rel1 ? p1.center + r1 : r1;
    const Vec3 wp2 = rel2 ? p2.center + r2 : r2;
    // Anchors are stored in the side's own rotated frame, so update can carry them along with the
    // body as it turns.
    pt.anchor1 = rel1 ? p1.rotation.inverse_rotate(wp1 - p1.center) : wp1;
    pt.anchor2 = rel2 ? p2.rotation.inverse_rotate(wp2 - p2.center) : wp2;
    const float sep = dot(f, world(p1, rel1, c.point1) - world(p2, rel2, c.point2));
    // Stores the part of the separation that the anchors do not account for. With sep = -0.02 and
    // anchors 0.01 apart along f, distance is -0.03. If side 1 then moves 0.005 along f, update
    // finds -0.03 + 0.015 = -0.015.
    pt.distance = sep - dot(f, wp1 - wp2);
    pt.tangent_velocity = c.tangent_velocity;
  }
  jacobian_counter = needed;
}

// Refreshes the right-hand sides for one substep from the current poses, while jacobians and r
// stay as generated. It also banks the impulses, so it must run once per substep, before
// warmstart.
void GenericContactConstraint::update(const IntegrationParameters& params, float elapsed, const SolverBodies& solver,
                                      const MultibodyJointSet& multibodies) {
  const contact_lanes::SubstepSoftness substep(params);
  const ContactSoftness& soft = substep.of(sides[0].solver_vel, sides[1].solver_vel);
  cfm_factor = soft.cfm_factor;
  const SidePose p1 = side_pose(sides[0], solver, multibodies);
  const SidePose p2 = side_pose(sides[1], solver, multibodies);
  const Vec3 dirs[3] = {dir1, tangent1, cross(dir1, tangent1)};
  for (std::size_t k = 0; k < point_count; ++k) {
    GenericContactPoint& pt = points[k];
    const Vec3 w1 = p1.rotation.rotate(pt.anchor1) + p1.center + pt.tangent_velocity * elapsed;
    const Vec3 w2 = p2.rotation.rotate(pt.anchor2) + p2.center;
    const Vec3 delta = w1 - w2;
    const float sep = pt.distance + dot(dir1, delta);
    GenericContactRow& n = pt.rows[0];
    // An open gap allows just enough closing speed to shut it within the substep. A penetrating
    // point gets 0 here, and its push-out exists only in the biased rhs.
    n.rhs_wo_bias = std::max(sep, 0.f) * substep.inv_dt;
    n.rhs = substep.biased_rhs(soft, sep);
    // Softness applies only to touching or penetrating points. An open gap uses the factor 1.
    pt.cfm = sep <= 0.f ? cfm_factor : 1.f;
    for (std::size_t d = 0; d < 3; ++d) {
      GenericContactRow& row = pt.rows[d];
      // The last impulse is banked before it is scaled for the warm start. If generate loads 5,
      // the total starts at -5 and becomes 0 here. If the solve then reaches 6, the next update
      // makes the total 6.
      row.total_impulse += row.impulse;
      row.impulse *= params.warmstart_coefficient;
      if (d > 0) {
        const float base = dot(pt.tangent_velocity, dirs[d]);
        row.rhs_wo_bias = base;
        // The contact points' tangential drift is pulled back: static
        // friction holds its place, not just its speed.
        row.rhs = base + dot(delta, dirs[d]) * substep.inv_dt;
      }
    }
  }
}

// Switches the rows to their targets without position correction, so further solve calls leave no
// push-out speed in the velocities. The next update puts the bias back.
void GenericContactConstraint::remove_bias() {
  cfm_factor = 1.f;
  for (std::size_t k = 0; k < point_count; ++k) {
    points[k].cfm = 1.f;
    for (GenericContactRow& row : points[k].rows) row.rhs = row.rhs_wo_bias;
  }
}

// Applies the impulses the rows already hold. solve pushes only differences from row.impulse, so
// skipping this or running it twice would leave velocities and impulses out of step.
void GenericContactConstraint::warmstart(const geometry::DVector& jacobians, SolverBodies& solver) const {
  const SideView v1 = view_of(sides[0], solver);
  const SideView v2 = view_of(sides[1], solver);
  const std::size_t n1 = sides[0].ndofs;
  const std::size_t n2 = sides[1].ndofs;
  const Vec3 dirs[3] = {dir1, tangent1, cross(dir1, tangent1)};
  for (std::size_t k = 0; k < point_count; ++k)
    for (std::size_t d = 0; d < 3; ++d) {
      const GenericContactRow& row = points[k].rows[d];
      const std::size_t j = first_jacobian + 6 * (n1 + n2) * k + 2 * (n1 + n2) * d;
      apply(v1, dirs[d], row.ii_gcross1, jacobians, j, row.impulse);
      apply(v2, -dirs[d], row.ii_gcross2, jacobians, j + 2 * n1, row.impulse);
    }
}

void GenericContactConstraint::solve(const geometry::DVector& jacobians, SolverBodies& solver, bool solve_normal,
                                     bool solve_friction) {
  const SideView v1 = view_of(sides[0], solver);
  const SideView v2 = view_of(sides[1], solver);
  const std::size_t n1 = sides[0].ndofs;
  const std::size_t n2 = sides[1].ndofs;
  const Vec3 dirs[3] = {dir1, tangent1, cross(dir1, tangent1)};
  auto row_at = [&](std::size_t k, std::size_t d) { return first_jacobian + 6 * (n1 + n2) * k + 2 * (n1 + n2) * d; };
  // Relative velocity along a row. Side 2 adds its part with the negated direction, and its
  // jacobian lies 2 * n1 entries after that of side 1.
  auto dv = [&](const GenericContactRow& row, std::size_t k, std::size_t d) {
    const std::size_t j = row_at(k, d);
    return along(v1, dirs[d], row.gcross1, jacobians, j) + along(v2, -dirs[d], row.gcross2, jacobians, j + 2 * n1);
  };
  auto push = [&](const GenericContactRow& row, std::size_t k, std::size_t d, float delta) {
    const std::size_t j = row_at(k, d);
    apply(v1, dirs[d], row.ii_gcross1, jacobians, j, delta);
    apply(v2, -dirs[d], row.ii_gcross2, jacobians, j + 2 * n1, delta);
  };
  if (solve_normal)
    for (std::size_t k = 0; k < point_count; ++k) {
      GenericContactRow& n = points[k].rows[0];
      // The result is the new accumulated impulse, not an increment, so only the change is pushed
      // to the bodies. The velocities are updated at once, and the next point already sees them.
      const float fresh = contact_lanes::normal_impulse(n.impulse, n.r, dv(n, k, 0) + n.rhs, points[k].cfm);
      push(n, k, 0, fresh - n.impulse);
      n.impulse = fresh;
    }
  if (solve_friction)
    for (std::size_t k = 0; k < point_count; ++k) {
      GenericContactRow* t[2] = {&points[k].rows[1], &points[k].rows[2]};
      // Friction is bounded by the point's current normal impulse, which is why the normal rows
      // are solved first when both are requested.
      const float limit = friction * points[k].rows[0].impulse;
      float cand[2];
      // Both candidates are computed before either is applied, so the pair can be limited as one
      // vector.
      for (std::size_t d = 0; d < 2; ++d) cand[d] = t[d]->impulse - t[d]->r * (dv(*t[d], k, d + 1) + t[d]->rhs);
      const float mag = std::sqrt(cand[0] * cand[0] + cand[1] * cand[1]);
      // With friction 0.5 and a normal impulse of 10 the limit is 5, and candidates (6, 8) of
      // length 10 shrink to (3, 4). The direction is kept, unlike with a clamp on each axis.
      if (limit < mag) {
        const float scale = limit / mag;
        cand[0] *= scale;
        cand[1] *= scale;
      }
      for (std::size_t d = 0; d < 2; ++d) {
        push(*t[d], k, d + 1, cand[d] - t[d]->impulse);
        t[d]->impulse = cand[d];
      }
    }
}

bool GenericContactConstraint::needs_restitution() const {
  for (std::size_t k = 0; k < point_count; ++k)
    if (points[k].restitution_velocity < 0.f) return true;
  return false;
}

// Runs one normal pass aimed at the bounce velocity. It overwrites rhs and r, and r is set again
// only by generate, so this belongs after the last ordinary solve of the step.
void GenericContactConstraint::solve_restitution(const geometry::DVector& jacobians, SolverBodies& solver) {
  if (!needs_restitution()) return;
  bool any = false;
  for (std::size_t k = 0; k < point_count; ++k) {
    GenericContactRow& n = points[k].rows[0];
    // A point bounces only if it carried load during the step, which the total plus the current
    // impulse shows. A restitution velocity of -2 as rhs makes the solve aim for a separating
    // speed of 2.
    if (points[k].restitution_velocity < 0.f && n.impulse + n.total_impulse > 0.f) {
      n.rhs = points[k].restitution_velocity;
      any = true;
    } else {
      // With r at zero, the measured velocity no longer has any weight for a point that must not
      // bounce.
      n.r = 0.f;
    }
  }
  if (!any) return;
  cfm_factor = 1.f;
  for (std::size_t k = 0; k < point_count; ++k) points[k].cfm = 1.f;
  solve(jacobians, solver, true, false);
}

// Returns the impulses to the tracked points, where the next generate reads its warm start. The
// totals lack the last substep, since update banks an impulse only when the following substep
// begins, so it is added here.
void GenericContactConstraint::write_back(NarrowPhase& narrow_phase) const {
  if (point_count == 0) return;
  PairManifold& m = narrow_phase.resolve_mut(ref);
  const Vec3 t2 = cross(dir1, tangent1);
  for (std::size_t k = 0; k < point_count; ++k) {
    const GenericContactPoint& pt = points[k];
    const std::size_t pi = contact_lanes::tracked_point(m, pt.slot);
    const std::array<float, 2> tangent{pt.rows[1].impulse, pt.rows[2].impulse};
    m.points.word(pi, 0) = pt.rows[1].total_impulse + tangent[0];
    m.points.word(pi, 1) = pt.rows[2].total_impulse + tangent[1];
    contact_lanes::write_point_impulses(m.points, pi, pt.rows[0].impulse, pt.rows[0].total_impulse + pt.rows[0].impulse,
                                        tangent, tangent1, t2);
  }
}

// Constraints follow the order of refs, and their jacobian ranges are packed one after another
// through the shared counter. They hold offsets rather than pointers because the buffer may be
// reallocated while later ones are generated.
void init_generic_contacts(std::vector<GenericContactConstraint>& out, std::span<const ContactRef> refs,
                           const NarrowPhase& narrow_phase, const RigidBodySet& bodies,
                           const MultibodyJointSet& multibodies, const SolverBodies& solver,
                           geometry::DVector& jacobians, std::size_t& jacobian_counter) {
  out.resize(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i)
    out[i].generate(refs[i], narrow_phase, bodies, multibodies, solver, jacobians, jacobian_counter);
}

}  // namespace kelvo::physics
