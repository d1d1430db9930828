#pragma once
// The island's joint constraints before and after the solve: the selected
// impulse joints split into those touching a multibody link (generic
// builders) and the others (the solver's one-joint and four-lane rows),
// the generic builders and rows, and the write-back of every row's
// accumulated impulse into the joint it serves.
//
// Generic builders (joints touching multibody links, and the links' own
// joints) are sized here but stay empty slots: their row builders belong
// to multibody support, which has none yet, so such joints add no rows.
//
// Single-threaded: the island solve's preparation and worker 0's
// write-back.

#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/solver/generic_joint_row.hpp"
#include "kelvo/physics/solver/joint_constraint.hpp"

namespace kelvo::physics {

class RigidBodySet;

// A generic joint builder slot; tag 5 is the empty slot.
struct GenericJointBuilder {
  static constexpr std::uint8_t EMPTY = 5;
  std::uint8_t tag = EMPTY;
};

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
  std::vector<JointRow> rows;
  std::vector<SimdJointRow> simd_rows;

  // Sizes the generic builders (one per multibody joint; link joints count
  // none until multibodies build rows) and the generic rows; the builder
  // list never shrinks. Returns the number of builders in use.
  std::size_t build_generic_builders(std::span<const RigidBodyHandle> island, const RigidBodySet& bodies,
                                     const MultibodyJointSet& multibodies, const ImpulseJointSet& joints);
  // Generic rows, then one-joint rows, then four-lane rows, each in order.
  void write_back_impulses(ImpulseJointSet& joints) const;
};

}  // namespace kelvo::physics
