#pragma once
// The island's joint constraints before and after the solve: the selected
// impulse joints split into those touching a multibody link (generic
// builders) and the others (the solver's one-joint and four-lane rows),
// the generic builders and rows, and the write-back of every row's
// accumulated impulse into the joint it serves.
//
// Generic builders: one per joint touching a multibody link, then one per
// island link whose own joint (limits, motors, friction, couplings) has
// rows; their rows and jacobians live here.
//
// Single-threaded: the island solve's preparation and worker 0's
// write-back.

#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/solver/generic_joint_builder.hpp"
#include "kelvo/physics/solver/generic_joint_row.hpp"
#include "kelvo/physics/solver/joint_constraint.hpp"

namespace kelvo::physics {

class RigidBodySet;

// Splits `selected` (edge indices into the joint graph) into joints with a
// multibody-link body and the others, in order. An index past the edges
// stops the program.
void categorize_joints(const ImpulseJointSet& joints, std::span<const std::uint32_t> selected,
                       const MultibodyJointSet& multibodies, std::vector<std::uint64_t>& ordinary,
                       std::vector<std::uint64_t>& multibody);

struct JointConstraintsSet {
  std::vector<std::uint64_t> ordinary_joints;
  std::vector<std::uint64_t> multibody_joints;
  std::vector<GenericJointBuilder> generic_builders;
  std::vector<GenericJointRow> generic_rows;
  // The generic rows' jacobians (each builder's run of them).
  geometry::DVector generic_jacobians;
  std::vector<JointRow> rows;
  std::vector<SimdJointRow> simd_rows;

  // Generates the generic builders: external ones for the multibody
  // joints in order, then link builders for the island's link bodies that
  // have own rows; sizes the generic rows (empty rows: no joint, impulse
  // 0) and their jacobians. The builder list never shrinks; slots past the
  // returned count are empty. With `solver`, links of multibodies it does
  // not move count as fixed and get no builders.
  std::size_t build_generic_builders(std::span<const RigidBodyHandle> island, const RigidBodySet& bodies,
                                     const MultibodyJointSet& multibodies, const ImpulseJointSet* joints,
                                     const SolverBodies* solver = nullptr);
  // Generic rows, then one-joint rows, then four-lane rows, each in order.
  void write_back_impulses(ImpulseJointSet& joints) const;
};

}  // namespace kelvo::physics
