// Multibody kinematics: link poses and jacobians from the joint
// coordinates, the root's joint following its body's type, link velocities
// written into the bodies, and the generalised jacobian rows of forces on
// one or two links.

#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/joint/multibody.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {

bool counts_as_dynamic(const RigidBody& b) { return b.kind != RigidBodyKind::Fixed && !is_kinematic(b.kind); }

// Drops the first `drop` entries of the five vectors and puts `zeros` new
// zero entries in front.
void replace_front(Multibody& m, std::size_t drop, std::size_t zeros) {
  for (DVector* v : {&m.velocities, &m.damping, &m.armature, &m.frictions, &m.accelerations}) {
    const std::size_t old = v->len();
    const std::size_t keep = old - drop;
    const std::size_t len = keep + zeros;
    if (zeros > drop) v->resize_keep(len);
    float* d = v->data();
    // The entries move within one buffer, so the direction matters: growing copies from the back
    // and shrinking from the front, or entries would be overwritten before they are read. With
    // drop 0 and zeros 6, entry 1 goes to 7 before entry 0 goes to 6.
    if (zeros > drop) {
      for (std::size_t i = keep; i-- > 0;) d[zeros + i] = d[drop + i];
    } else {
      for (std::size_t i = 0; i < keep; ++i) d[zeros + i] = d[drop + i];
    }
    for (std::size_t i = 0; i < zeros; ++i) d[i] = 0.f;
    v->resize_keep(len);
  }
}

void check_parent(std::size_t i, std::size_t parent, std::size_t count) {
  if (parent == i) fw::fatal("Internal error: circular rigid body dependency.");
  if (parent >= count) fw::fatal("Invalid parent index.");
}

// The loops below read the 6-row jacobians and the contiguous row slices
// through plain pointers: the views' checked element access costs more
// than the products (a linear index is a division per entry).
void check_jacobian(const DMatrix& j) {
  if (j.nrows() != 6) fw::fatal("Internal error: a multibody link's jacobian does not match its dofs.");
}

// Linear part += angular part × offset, column by column.
void shift_columns(DMatrix& j, Vec3 offset) {
  check_jacobian(j);
  float* p = j.data();
  for (std::size_t c = 0; c < j.ncols(); ++c, p += 6) {
    const Vec3 d = cross(Vec3{p[3], p[4], p[5]}, offset);
    p[0] += d.x;
    p[1] += d.y;
    p[2] += d.z;
  }
}

// Row `out` (n entries) = Jᵀ·(force, torque).
void transpose_times(const DMatrix& jac, Vec3 force, Vec3 torque, float sign, const MatView& out) {
  // Adds to what the row already holds, so the caller has to zero it first. two_link_jacobian
  // relies on this to take one link's share from the other's with sign = -1.
  check_jacobian(jac);
  if (out.nrows() != jac.ncols() || out.ncols() != 1 || out.row_stride() != 1)
    fw::fatal("Matrix slicing out of bounds.");
  const float* p = jac.data();
  float* o = out.data();
  for (std::size_t c = 0; c < jac.ncols(); ++c, p += 6)
    o[c] += sign * (p[0] * force.x + p[1] * force.y + p[2] * force.z + p[3] * torque.x + p[4] * torque.y +
                    p[5] * torque.z);
}

float sum_squares(const MatRef& m) {
  float s = 0.f;
  for (std::size_t c = 0; c < m.ncols(); ++c)
    for (std::size_t r = 0; r < m.nrows(); ++r) s += m.at_unchecked(r, c) * m.at_unchecked(r, c);
  return s;
}

}  // namespace

// Recomputes poses and offsets from the joint coordinates and then the jacobians, which use the
// poses and offsets of the same pass. With take_body_pose the root follows its body; without it
// the root keeps the pose it already has. Returns false, with nothing changed, if a non-root link
// is not dynamic.
bool Multibody::forward_kinematics(const RigidBodySet& bodies, bool take_body_pose) {
  if (links.empty()) return true;
  // A non-root link must be dynamic: its pose is the joint's business, and
  // a fixed or kinematic link has no rule here. Leave everything as it is.
  for (std::size_t i = 1; i < links.size(); ++i)
    if (!counts_as_dynamic(bodies.index(links[i].body))) return false;

  MultibodyLink& root = links[0];
  if (const RigidBody* rb = bodies.get(root.body)) {
    const bool dynamic = counts_as_dynamic(*rb);
    // A change of the root's kind changes its dof count: a free root has SPATIAL_DIM of them at
    // the front of the vectors, a locked one none. Front entries are added or dropped, and the
    // other links' assembly ids shift by the same amount, so that they still find their own
    // values.
    if (dynamic != root_dynamic) {
      const Isometry pose = take_body_pose ? rb->position : root.world_pose;
      const std::size_t old_n = root.joint.dof_count();
      if (dynamic) {
        MultibodyJoint free_joint(GenericJoint{}, false);
        free_joint.set_free_pose(pose);
        root.joint = free_joint;
        // The freed root starts from zero velocity, damping, armature, friction and acceleration,
        // while the other links' values move along unchanged.
        replace_front(*this, old_n, SPATIAL_DIM);
        dof_count = static_cast<std::uint32_t>(dof_count - old_n + SPATIAL_DIM);
        for (std::size_t i = 1; i < links.size(); ++i)
          links[i].assembly_id = static_cast<std::uint32_t>(links[i].assembly_id + SPATIAL_DIM - old_n);
      } else {
        if (velocities.len() < SPATIAL_DIM) fw::fatal("assertion failed: self.velocities.len() >= SPATIAL_DIM");
        if (damping.len() < SPATIAL_DIM) fw::fatal("assertion failed: self.damping.len() >= SPATIAL_DIM");
        if (armature.len() < SPATIAL_DIM) fw::fatal("assertion failed: self.armature.len() >= SPATIAL_DIM");
        if (frictions.len() < SPATIAL_DIM) fw::fatal("assertion failed: self.frictions.len() >= SPATIAL_DIM");
        if (accelerations.len() < SPATIAL_DIM) fw::fatal("assertion failed: self.accelerations.len() >= SPATIAL_DIM");
        // With all six axes locked the joint has no free coordinate to hold the pose, so the pose
        // goes into local_frame1.
        GenericJoint fixed = GenericJoint::with_locked_axes(0x3f);
        fixed.local_frame1 = pose;
        root.joint = MultibodyJoint(fixed, false);
        replace_front(*this, old_n, 0);
        dof_count = static_cast<std::uint32_t>(dof_count - old_n);
        for (std::size_t i = 1; i < links.size(); ++i)
          links[i].assembly_id = static_cast<std::uint32_t>(links[i].assembly_id - old_n);
      }
      root.assembly_id = 0;
      root_dynamic = dynamic;
    }
    if (take_body_pose) {
      // The lock mask tells the two kinds of root joint apart: a locked root has its pose in the
      // frame, a free one in its coordinates.
      if (root.joint.data.locked_axes != 0) {
        root.joint.data.local_frame1 = rb->position;
      } else {
        root.joint.set_free_pose(rb->position);
      }
    }
  }
  root.parent_pose = root.world_pose = root.joint.link_pose_in_parent();
  // Reading parent.world_pose here counts on parents standing before their children in links.
  for (std::size_t i = 1; i < links.size(); ++i) {
    MultibodyLink& link = links[i];
    check_parent(i, link.parent, links.size());
    const MultibodyLink& parent = links[link.parent];
    link.parent_pose = link.joint.link_pose_in_parent();
    link.world_pose = parent.world_pose * link.parent_pose;
    const Vec3 c0 = parent.world_pose.transform_point(bodies.index(parent.body).local_mass_properties.local_com);
    const Vec3 c2 = link.world_pose.transform_point(link.joint.data.local_frame2.translation);
    const Vec3 c3 = link.world_pose.transform_point(bodies.index(link.body).local_mass_properties.local_com);
    // The way from the parent's centre of mass to the child's is split at the joint anchor:
    // anchor_offset leads to it, com_offset away from it. The jacobians below need the split,
    // since the joint's own motion enters at the anchor.
    link.anchor_offset = c2 - c0;
    link.com_offset = c3 - c2;
  }
  const std::size_t n = dof_count;
  link_jacobians.resize(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    MultibodyLink& link = links[i];
    DMatrix& jac = link_jacobians[i];
    if (jac.ncols() != n || jac.nrows() != 6) jac.resize_zeroed(6, n);
    Quat r;
    if (i == 0) {
      jac.fill(0.f);
    } else {
      // Starts from the parent's jacobian at its centre of mass and carries it to the anchor. The
      // joint's own columns are added there, and the last shift takes the sum to the link's centre
      // of mass. Adding them before the first shift or after the last would give the joint's
      // rotation a wrong lever arm.
      jac.copy_from(link_jacobians[link.parent]);
      shift_columns(jac, link.anchor_offset);
      r = links[link.parent].world_pose.rotation;
    }
    const std::size_t nd = link.joint.dof_count();
    if (nd > 0) {
      joint_scratch.resize_zeroed(6, nd);
      link.joint.fill_jacobian(r * link.joint.data.local_frame1.rotation, joint_scratch);
      for (std::size_t c = 0; c < nd; ++c)
        for (std::size_t row = 0; row < 6; ++row) jac(row, link.assembly_id + c) += joint_scratch(row, c);
    }
    shift_columns(jac, link.com_offset);
  }
  return true;
}

void Multibody::write_link_poses(RigidBodySet& bodies, bool update_mass, bool next_only) const {
  for (const MultibodyLink& link : links) {
    RigidBody* b = bodies.get_mut_internal(link.body);
    if (b == nullptr) continue;
    b->next_position = link.world_pose;
    if (!next_only) b->position = link.world_pose;
    if (update_mass) b->update_world_mass();
  }
}

void Multibody::remember_substep_start() {
  substep_start.resize(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    const MultibodyJoint& j = links[i].joint;
    substep_start[i] = {j.coordinates, j.joint_rotation, j.data.locked_axes};
  }
}

bool Multibody::rewind_substep(float t, RigidBodySet& bodies) {
  for (std::size_t i = 0; i < links.size() && i < substep_start.size(); ++i) {
    const JointStart& s = substep_start[i];
    MultibodyJoint& j = links[i].joint;
    // A root whose type changed since has a new joint: nothing to go back to.
    if (s.locked_axes != j.data.locked_axes) continue;
    j.interpolate_from(s.coordinates, s.rotation, t);
  }
  // Taking the root's pose from its body here would overwrite the interpolated one, hence false.
  if (!forward_kinematics(bodies, false)) return false;
  // The write-back that follows sets the poses and world mass.
  write_link_poses(bodies, false, true);
  return true;
}

// Turns the generalised velocities into body velocities, root first. It reads the links' world
// poses and com_offset, so forward_kinematics has to have run for the current coordinates.
void Multibody::update_link_velocities(RigidBodySet& bodies) {
  if (links.empty()) return;
  {
    MultibodyLink& root = links[0];
    const std::size_t nd = root.joint.dof_count();
    const SpatialVector jv = root.joint.local_velocity(velocities.rows(root.assembly_id, nd));
    root.joint_world_velocity = jv;
    RigidBody& b = bodies.index_mut_internal(root.body);
    b.linvel = jv.linear();
    b.angvel = jv.angular();
  }
  for (std::size_t i = 1; i < links.size(); ++i) {
    MultibodyLink& link = links[i];
    check_parent(i, link.parent, links.size());
    // Joint velocities are expressed in the joint's frame on the parent; this rotation takes them
    // to world axes.
    const Quat r = links[link.parent].world_pose.rotation * link.joint.data.local_frame1.rotation;
    const std::size_t nd = link.joint.dof_count();
    const SpatialVector local = link.joint.local_velocity(velocities.rows(link.assembly_id, nd));
    const Vec3 jl = r.rotate(local.linear());
    const Vec3 ja = r.rotate(local.angular());
    link.joint_world_velocity = SpatialVector::from_parts(jl, ja);
    const MultibodyLink& parent_link = links[link.parent];
    const RigidBody& parent = bodies.index(parent_link.body);
    const Vec3 plin = parent.linvel;
    const Vec3 pang = parent.angvel;
    // Centres of mass from the link poses: within a substep the bodies'
    // world centres of mass may still be those of the last mass update.
    const Point3 pcom = parent_link.world_pose.transform_point(parent.local_mass_properties.local_com);
    RigidBody& b = bodies.index_mut_internal(link.body);
    const Point3 com = link.world_pose.transform_point(b.local_mass_properties.local_com);
    b.angvel = pang + ja;
    // Sums the parent's velocity, the joint's linear velocity, the parent's spin over the distance
    // between the two centres of mass, and the joint's spin over the distance from its anchor.
    // With pang = (0, 0, 2) and centres 0.5 apart along x, the third part is 1 along y.
    b.linvel = plin + jl + cross(pang, com - pcom) + cross(ja, link.com_offset);
  }
}

void Multibody::solve_with_solver_mass(const MatView& v) const {
  // The factorisation covers the dofs left after the removed ones, so the vector is packed into
  // its first d entries, solved there and spread out again.
  removed_dofs.gather_vector(v);
  const std::size_t d = removed_dofs.effective_dim(dof_count);
  if (d > 0) solver_mass_lu.solve_mut(v.rows(0, d));
  removed_dofs.scatter_vector(v);
}

// Writes 2n entries at position, the row J and then its solve against the solver mass, and moves
// position past them. The pair returned is J·M⁻¹·Jᵀ, how readily the link gives way along the
// force, and J·v, its present velocity along it. With no dofs nothing is written and position
// stays.
std::pair<float, float> Multibody::point_jacobian(std::uint32_t link, Vec3 unit_force, Vec3 unit_torque,
                                                  std::size_t& position, DVector& jacobians) const {
  const std::size_t n = dof_count;
  if (n == 0) return {0.f, 0.f};
  const MatView row = jacobians.rows(position, n);
  const MatView weighted = jacobians.rows(position + n, n);
  row.fill(0.f);
  transpose_times(link_jacobians.at(link), unit_force, unit_torque, 1.f, row);
  weighted.copy_from(row);
  solve_with_solver_mass(weighted);
  position += 2 * n;
  if (velocities.len() < n) fw::fatal("Matrix slicing out of bounds.");
  const float* j = row.data();
  const float* w = weighted.data();
  const float* v = velocities.data();
  float jw = 0.f;
  float jv = 0.f;
  for (std::size_t k = 0; k < n; ++k) {
    jw += j[k] * w[k];
    jv += j[k] * v[k];
  }
  return {jw, jv};
}

void Multibody::two_link_jacobian(std::uint32_t link_a, Vec3 force_a, Vec3 torque_a, std::uint32_t link_b, Vec3 force_b,
                                  Vec3 torque_b, std::size_t& position, DVector& jacobians) const {
  const std::size_t n = dof_count;
  if (n == 0) return;
  const MatView row = jacobians.rows(position, n);
  const MatView weighted = jacobians.rows(position + n, n);
  row.fill(0.f);
  const DMatrix& ja = link_jacobians.at(link_a);
  const DMatrix& jb = link_jacobians.at(link_b);
  // Link b is added and link a subtracted, so the row times the velocities gives b's motion
  // relative to a's along the given directions.
  transpose_times(jb, force_b, torque_b, 1.f, row);
  transpose_times(ja, force_a, torque_a, -1.f, row);
  // Two links moved as one (a fixed joint between them) give a row that
  // is only rounding noise; solving with it would inject that noise.
  const float scale = (norm_squared(force_a) + norm_squared(torque_a)) * sum_squares(ja) +
                      (norm_squared(force_b) + norm_squared(torque_b)) * sum_squares(jb);
  // Both sides are squared sizes, so the test is relative and does not depend on how long the
  // force vectors are. A zeroed row gives a zero weighted copy too, and its 2n entries are still
  // used up.
  if (sum_squares(row) <= 1.4210855e-8f * scale) row.fill(0.f);
  weighted.copy_from(row);
  solve_with_solver_mass(weighted);
  position += 2 * n;
}

}  // namespace kelvo::physics
