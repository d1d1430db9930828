// Generic joint builders: generation (row and jacobian reservation) and the
// per-substep rebuild of external and link builders.

#include "kelvo/physics/solver/generic_joint_builder.hpp"

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/unit_multibody_joint.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/solver/joint_builder.hpp"

namespace kelvo::physics {

namespace {

// Bits 0 to 2 of an axis mask. A mask of 0x3f combined with it becomes 0x07, which drops the
// angular axes.
constexpr std::uint8_t LINEAR_AXES = 0x07;

const Multibody& live(const MultibodyJointSet& set, MultibodyHandle h) {
  const Multibody* mb = set.get_multibody(h);
  if (mb == nullptr) fw::fatal("No element at index");
  return *mb;
}

// Without a solver, every multibody counts as being solved.
bool solver_has(const SolverBodies* solver, MultibodyHandle h) {
  if (solver == nullptr) return true;
  for (const SolverBodies::MultibodyEntry& e : solver->multibodies)
    if (e.handle == h) return true;
  return false;
}

void grow(geometry::DVector& jacobians, std::uint64_t len) {
  if (jacobians.len() < len) jacobians.resize_keep(len);
}

}  // namespace

// A coupling is counted only at its link1, so it gets one row even though it names two links. A
// link index beyond the multibody gives 0, and generate_link then creates no builder.
std::size_t link_row_count(const MultibodyJointSet& multibodies, MultibodyHandle multibody, std::uint32_t link) {
  const Multibody& mb = live(multibodies, multibody);
  if (link >= mb.links.size()) return 0;
  std::size_t n = link_row_count(mb, link);
  for (const CoordinateCoupling& c : mb.couplings)
    if (c.link1 == link) ++n;
  return n;
}

// Classifies both sides, fixes their frames and reserves rows and jacobian space. When neither
// side can move it returns early, leaving out, both counters and the buffer untouched.
void GenericJointBuilder::generate(std::uint64_t joint_id, const ImpulseJoint& joint, const RigidBodySet& bodies,
                                   const MultibodyJointSet& multibodies, const SolverBodies* solver,
                                   GenericJointBuilder& out, std::uint64_t& jacobian_counter,
                                   geometry::DVector& jacobians, std::uint64_t& row_counter) {
  const RigidBody* rb[2] = {bodies.get(joint.body1), bodies.get(joint.body2)};
  if (rb[0] == nullptr || rb[1] == nullptr) fw::fatal("No element at index");
  const RigidBodyHandle handles[2] = {joint.body1, joint.body2};
  GenericJointBuilder b;
  b.joint_id = joint_id;
  b.data = joint.data;
  std::uint64_t ndofs = 0;
  for (int k = 0; k < 2; ++k) {
    const bool fixed = rb[k]->kind == RigidBodyKind::Fixed || joint.solver_bodies[k] == NO_INDEX;
    const auto entry = multibodies.get(handles[k]);
    if (entry && !fixed) {
      const Multibody& mb = live(multibodies, entry->multibody);
      // A link of a multibody the solve does not move (one of its links
      // is not dynamic) holds still like a fixed body.
      const bool moves = solver_has(solver, entry->multibody) && !(entry->link == 0 && !mb.root_dynamic);
      // A link that fails this test does not reach the Rigid branch below, because that branch is
      // tied to having no multibody entry. It keeps its initial kind and adds no degrees of
      // freedom.
      if (moves && mb.dof_count > 0) {
        b.kinds[k] = GenericSideKind::Link;
        b.multibody_handles[k] = entry->multibody;
        b.links[k] = entry->link;
        ndofs += mb.dof_count;
      }
    } else if (!fixed) {
      b.kinds[k] = GenericSideKind::Rigid;
      b.solver_bodies[k] = joint.solver_bodies[k];
      ndofs += 6;
    }
    // Copied now because update receives no rigid body set. update uses the mass values for rigid
    // sides and local_com for links.
    b.inv_inertia[k] = rb[k]->effective_world_inv_inertia;
    b.inv_mass[k] = rb[k]->effective_inv_mass;
    b.local_com[k] = rb[k]->local_mass_properties.local_com;
  }
  if (ndofs == 0) return;
  // Frames: a body that does not move in world space, a rigid body's about
  // its centre of mass; a link's as given (its pose is the body origin).
  const auto [f1, f2] = joint_frames_in_solver_space(joint.data.local_frame1, joint.data.local_frame2, *rb[0], *rb[1]);
  const Isometry frames[2] = {f1, f2};
  const Isometry given[2] = {joint.data.local_frame1, joint.data.local_frame2};
  for (int k = 0; k < 2; ++k) {
    Isometry f = frames[k];
    // The choice of frame must match pose_of in update. A link frame is multiplied by the link
    // pose there, while a fixed side's frame is already in world space and meets an identity pose.
    if (b.kinds[k] == GenericSideKind::Link) f = given[k];
    if (b.kinds[k] == GenericSideKind::Fixed) f = rb[k]->position * given[k];
    (k == 0 ? b.data.local_frame1 : b.data.local_frame2) = f;
  }
  if (soft_frame_without_inertia(*rb[0]) || soft_frame_without_inertia(*rb[1])) {
    // The angular axes are removed from all four masks before the rows are counted, so the
    // reservation agrees with the rows that update builds.
    b.data.locked_axes &= LINEAR_AXES;
    b.data.limit_axes &= LINEAR_AXES;
    b.data.motor_axes &= LINEAR_AXES;
    b.data.coupled_axes &= LINEAR_AXES;
  }
  // The assembly writes one row per set bit of the three masks (coupled
  // axes get no rows of their own), so the reservation counts the same.
  b.row_count = generic_joint_row_count(b.data);
  b.ndofs = ndofs;
  b.tag = static_cast<std::uint8_t>(b.kinds[0]);
  b.first_jacobian = jacobian_counter;
  b.first_row = row_counter;
  // Each row stores two blocks of ndofs values, as in the contact rows. A joint between two rigid
  // bodies has 12 degrees of freedom, so three rows take 12 * 3 * 2 = 72 floats.
  jacobian_counter += ndofs * b.row_count * 2;
  grow(jacobians, jacobian_counter);
  row_counter += b.row_count;
  out = b;
}

// Reserves the rows that a link needs for its own joint and its couplings. It returns false and
// changes nothing when there are none.
bool GenericJointBuilder::generate_link(const MultibodyJointSet& multibodies, MultibodyHandle multibody,
                                        std::uint32_t link, GenericJointBuilder& out,
                                        std::uint64_t& jacobian_counter, geometry::DVector& jacobians,
                                        std::uint64_t& row_counter) {
  const std::size_t n = link_row_count(multibodies, multibody, link);
  if (n == 0) return false;
  const Multibody& mb = live(multibodies, multibody);
  GenericJointBuilder b;
  b.tag = LINK;
  // A link builder uses only side 0, and its rows act on the multibody's own degrees of freedom.
  b.multibody_handles[0] = multibody;
  b.links[0] = link;
  b.ndofs = mb.dof_count;
  b.row_count = n;
  b.first_jacobian = jacobian_counter;
  b.first_row = row_counter;
  // Widened to 64 bits before multiplying, so the product is not formed in a narrower type.
  jacobian_counter += std::uint64_t{mb.dof_count} * n * 2;
  grow(jacobians, jacobian_counter);
  row_counter += n;
  out = b;
  return true;
}

// Rebuilds the rows in place for one substep. The builder itself is not changed, so every call
// writes to the range reserved at generation.
void GenericJointBuilder::update(const IntegrationParameters& params, const MultibodyJointSet& multibodies,
                                 const SolverBodies& solver, geometry::DVector& jacobians,
                                 std::vector<GenericJointRow>& rows) const {
  if (tag == EMPTY) return;
  // A local copy, since the assembly moves it forward while writing and the next substep must
  // start from the same place again.
  std::size_t offset = first_jacobian;
  if (tag == LINK) {
    const Multibody& mb = live(multibodies, multibody_handles[0]);
    std::size_t insert = first_row;
    // link_rows runs first and moves offset and insert on, and coupling_rows continues from there.
    // Together they fill the range that link_row_count sized.
    link_rows(params, mb, links[0], offset, jacobians, rows, insert);
    coupling_rows(mb, links[0], params, offset, jacobians, rows, insert);
    return;
  }
  if (ndofs == 0) return;
  // Yields the pose that each stored frame is relative to: the body origin for a link, the centre
  // of mass for a rigid body, and identity for a fixed side.
  auto pose_of = [&](int k) -> Isometry {
    if (kinds[k] == GenericSideKind::Link) return live(multibodies, multibody_handles[k]).links.at(links[k]).world_pose;
    if (kinds[k] == GenericSideKind::Rigid && solver_bodies[k] < solver.poses.size()) {
      const SolverPose& p = solver.poses[solver_bodies[k]];
      return Isometry{p.rotation, p.center};
    }
    return Isometry{};
  };
  GenericJointSide sides[2];
  for (int k = 0; k < 2; ++k) {
    GenericJointSide& s = sides[k];
    s.kind = kinds[k];
    const Isometry pose = pose_of(k);
    if (kinds[k] == GenericSideKind::Link) {
      s.multibody = &live(multibodies, multibody_handles[k]);
      s.link = links[k];
      // The link pose sits at the body origin, so the centre of mass has to be computed. A rigid
      // side's solver pose is already centred on it.
      s.body.world_com = pose.transform_point(local_com[k]);
    } else if (kinds[k] == GenericSideKind::Rigid) {
      // The mass data kept at generation; the centre from the substep.
      s.body.inv_inertia = inv_inertia[k];
      s.body.inv_mass = inv_mass[k];
      s.body.solver_vel = solver_bodies[k];
      s.body.world_com = pose.translation;
    }
  }
  const Isometry frame1 = pose_of(0) * data.local_frame1;
  const Isometry frame2 = pose_of(1) * data.local_frame2;
  // This must come before subspan, which does no range check of its own. rows is not grown here,
  // so the caller has to size it from the final row_counter.
  if (first_row + row_count > rows.size()) fw::fatal("index out of bounds: generic joint rows");
  GenericJointRow::build_joint_rows(params, joint_id, sides[0], sides[1], frame1, frame2, data, jacobians, offset,
                                    std::span<GenericJointRow>(rows).subspan(first_row, row_count));
}

}  // namespace kelvo::physics
