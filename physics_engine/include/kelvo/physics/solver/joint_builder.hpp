#pragma once
// Impulse-joint builders: when an island's joints are prepared, a builder
// records what its joint needs (the joint data with frames in solver-body
// space, its first row, cached impulses, angular-limit data) and reserves
// the joint's rows; at every substep it rebuilds the rows from the current
// solver poses and warm starts them. `SimdJointBuilder` does the same for
// four joints of one shape (same locked and free-limit axes), one lane
// each. After the last substep `write_back_joint_impulses` stores the
// solved impulses in the joints.
//
// Cost: generate looks up the bodies; update builds at most 12 rows and
// allocates nothing.
// Failure: a stale body handle stops the program ("No element at index");
// a row's joint index past the joint graph's edges, or a target axis past
// 5, is a bounds stop.

#include <array>
#include <cstdint>
#include <span>

#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/solver/joint_constraint.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"

namespace kelvo::physics {

class RigidBodySet;
struct RigidBody;

// A soft-body cluster frame (`SoftFrame`) whose world inverse inertia is
// exactly zero in all six entries: joints on it take no angular rows.
bool soft_frame_without_inertia(const RigidBody& b);

// Rows a joint reserves: one per locked axis, one per limit and per motor
// of a free axis that is not coupled, and one each for the coupled linear
// and the coupled angular axes' limit and motor as soon as one axis of the
// group qualifies. The assembly may build fewer (it never builds a coupled
// angular motor, and a coupled limit only when the group's lowest axis is
// limited); the rest stay inert.
std::uint64_t joint_row_count(std::uint8_t locked, std::uint8_t limited, std::uint8_t motorised, std::uint8_t coupled);

struct JointBuilder {
  // The joint's data, frames in solver-body space; on a `SoftFrame` body
  // without inverse inertia the masks keep only their linear bits.
  GenericJoint joint;
  std::uint64_t joint_id = 0;
  std::uint64_t first_row = 0;
  std::array<float, 6> axis_impulses{};
  std::uint32_t solver_body1 = NO_INDEX;
  std::uint32_t solver_body2 = NO_INDEX;
  std::array<HalfAngleLimit, 3> limits_ang{};

  std::uint64_t row_count() const {
    return joint_row_count(joint.locked_axes, joint.limit_axes, joint.motor_axes, joint.coupled_axes);
  }

  // Fills `out` for joint `joint_id` of `joints` and adds its row count
  // to `row_counter`.
  static void generate(const ImpulseJointSet& joints, const RigidBodySet& bodies, std::uint64_t joint_id,
                       JointBuilder& out, std::uint64_t& row_counter);
  // Rebuilds the joint's rows (from first_row on in `rows`) for the
  // current poses; warm starts them when `warmstart_joints`. Returns the
  // rows written.
  std::size_t update(const IntegrationParameters& params, std::uint64_t substep, bool warmstart_joints,
                     float warmstart_coefficient, const SolverBodies& solver_bodies, std::span<JointRow> rows) const;
  // A kept builder reloads the joint's cached impulses.
  void refresh_impulses(const ImpulseJoint& j);
};

struct SimdJointBuilder {
  std::array<std::uint64_t, JOINT_LANES> joint_ids{};
  // Gathered only for axes limited and not locked in the first joint.
  std::array<std::array<JointLinearLimits, JOINT_LANES>, 3> linear_limits{};
  std::array<SpringCoefficients, JOINT_LANES> softness{};
  std::array<LaneF32, 6> axis_impulses{};
  std::array<LaneF32, 6> limit_impulses{};
  // Both bodies of every lane: mass data filled at substep 0 of each
  // solve, centres of mass at every substep.
  SimdJointBody body1{};
  SimdJointBody body2{};
  LaneU32 solver_body1{};
  LaneU32 solver_body2{};
  std::array<Isometry, JOINT_LANES> local_frame1{};
  std::array<Isometry, JOINT_LANES> local_frame2{};
  std::array<std::array<HalfAngleLimit, JOINT_LANES>, 3> limits_ang{};
  std::uint64_t first_row = 0;
  std::uint8_t locked = 0;
  std::uint8_t free_limits = 0;

  std::uint64_t row_count() const;

  static void generate(const ImpulseJointSet& joints, const RigidBodySet& bodies,
                       const std::array<std::uint64_t, JOINT_LANES>& joint_ids, SimdJointBuilder& out,
                       std::uint64_t& row_counter);
  std::size_t update(const IntegrationParameters& params, std::uint64_t substep, bool warmstart_joints,
                     float warmstart_coefficient, const SolverBodies& solver_bodies, std::span<SimdJointRow> rows);
  void refresh_impulses(const ImpulseJointSet& joints);
};

// Stores a solved row's impulse in the joint its target names. A row with
// joint index NO_JOINT (reserved, never built) or target `Nothing` writes
// nothing; a four-lane row writes lanes 0 to 3 into their joints in turn.
void write_back_joint_impulses(const JointRow& row, ImpulseJointSet& joints);
void write_back_joint_impulses(const SimdJointRow& row, ImpulseJointSet& joints);

}  // namespace kelvo::physics
