// Joint categorisation, generic builder sizing and the impulse write-back.

#include "kelvo/physics/dynamics/joint/joint_constraints_set.hpp"

#include <string>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/solver/joint_builder.hpp"

namespace kelvo::physics {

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

std::size_t JointConstraintsSet::build_generic_builders([[maybe_unused]] std::span<const RigidBodyHandle> island,
                                                        [[maybe_unused]] const RigidBodySet& bodies,
                                                        [[maybe_unused]] const MultibodyJointSet& multibodies,
                                                        [[maybe_unused]] const ImpulseJointSet& joints) {
  // One builder per joint touching a link; the island's link bodies would
  // add one each when their joint produces constraints, which none does
  // while multibodies have no row builders.
  const std::size_t count = multibody_joints.size();
  if (generic_builders.size() < count) generic_builders.resize(count, GenericJointBuilder{});
  // Each builder would add its rows to the counter; empty slots add none.
  std::uint64_t row_counter = 0;
  for (std::size_t i = 0; i < count; ++i) generic_builders[i] = GenericJointBuilder{};
  generic_rows.resize(row_counter, GenericJointRow{});
  return count;
}

void JointConstraintsSet::write_back_impulses(ImpulseJointSet& joints) const {
  for (const GenericJointRow& r : generic_rows) {
    if (r.joint_id == NO_JOINT) continue;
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
