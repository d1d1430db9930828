// Joint categorisation, generic builder sizing and the impulse write-back.

#include "kelvo/physics/dynamics/joint/joint_constraints_set.hpp"

#include <string>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/solver/joint_builder.hpp"

namespace kelvo::physics {

// One end in a multibody is enough to send a joint to the multibody list. Both lists keep the
// order of the selection, and hold edge indices rather than handles.
void categorize_joints(const ImpulseJointSet& joints, std::span<const std::uint32_t> selected,
                       const MultibodyJointSet& multibodies, std::vector<std::uint64_t>& ordinary,
                       std::vector<std::uint64_t>& multibody) {
  ordinary.clear();
  multibody.clear();
  for (const std::uint32_t e : selected) {
    const ImpulseJoint& j = joints.joint_at(e);
    if (multibodies.get(j.body1) || multibodies.get(j.body2))
      multibody.push_back(e);
    else
      ordinary.push_back(e);
  }
}

// Fills builder slots with the joints first and the links after them: three joints and two links
// with rows use slots 0..2 and 3..4, and 5 is returned. The builder vector never shrinks, so the
// returned count tells how many of its entries belong to this call.
std::size_t JointConstraintsSet::build_generic_builders(std::span<const RigidBodyHandle> island,
                                                        const RigidBodySet& bodies,
                                                        const MultibodyJointSet& multibodies,
                                                        const ImpulseJointSet* joints, const SolverBodies* solver) {
  // Slots: every multibody joint, and every island link with own rows.
  std::size_t count = joints == nullptr ? 0 : multibody_joints.size();
  auto moved = [&](MultibodyHandle h) {
    // Without solver bodies every multibody counts as moved.
    if (solver == nullptr) return true;
    for (const SolverBodies::MultibodyEntry& e : solver->multibodies)
      if (e.handle == h) return true;
    return false;
  };
  for (const RigidBodyHandle h : island) {
    const auto entry = multibodies.get(h);
    if (entry && moved(entry->multibody) && link_row_count(multibodies, entry->multibody, entry->link) > 0) ++count;
  }
  if (generic_builders.size() < count) generic_builders.resize(count, GenericJointBuilder{});
  // Entries beyond count may remain from a larger earlier call, so all are reset.
  for (GenericJointBuilder& b : generic_builders) b = GenericJointBuilder{};
  // Both counters run on through joints and links, giving each builder its own stretch of the
  // shared jacobians and rows; their final values size the storage below.
  std::uint64_t jacobian_counter = 0;
  std::uint64_t row_counter = 0;
  std::size_t slot = 0;
  for (std::size_t i = 0; joints != nullptr && i < multibody_joints.size(); ++i) {
    const std::uint64_t e = multibody_joints[i];
    const ImpulseJoint& j = joints->joint_at(static_cast<std::uint32_t>(e));
    GenericJointBuilder::generate(e, j, bodies, multibodies, solver, generic_builders.at(slot), jacobian_counter,
                                  generic_jacobians, row_counter);
    ++slot;
  }
  for (const RigidBodyHandle h : island) {
    // Stops before the unchecked index can pass the counted slots.
    if (slot >= count) break;
    const auto entry = multibodies.get(h);
    if (!entry || !moved(entry->multibody)) continue;
    // A slot is consumed only if the link reports that it produced something; otherwise the next
    // link reuses it.
    if (GenericJointBuilder::generate_link(multibodies, entry->multibody, entry->link, generic_builders[slot],
                                           jacobian_counter, generic_jacobians, row_counter))
      ++slot;
  }
  generic_rows.resize(row_counter);
  for (GenericJointRow& r : generic_rows) r = GenericJointRow{};
  if (generic_jacobians.len() < jacobian_counter) generic_jacobians.resize_keep(jacobian_counter);
  return count;
}

void JointConstraintsSet::write_back_impulses(ImpulseJointSet& joints) const {
  for (const GenericJointRow& r : generic_rows) {
    // Rows without an impulse joint have nowhere to store an impulse.
    if (r.joint_id == NO_JOINT) continue;
    // Only the three fields set here are carried over, so generic rows share the write-back of
    // ordinary ones.
    JointRow as_row;
    as_row.writeback = r.writeback;
    as_row.joint_id = r.joint_id;
    as_row.impulse = r.impulse;
    write_back_joint_impulses(as_row, joints);
  }
  for (const JointRow& r : rows) write_back_joint_impulses(r, joints);
  for (const SimdJointRow& r : simd_rows) write_back_joint_impulses(r, joints);
}

}  // namespace kelvo::physics
