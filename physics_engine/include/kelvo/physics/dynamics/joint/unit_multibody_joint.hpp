#pragma once
// One-sided rows on a single degree of freedom of a multibody: a link
// joint's limit, motor and joint friction. The row's jacobian is the unit
// vector of that degree of freedom; its weighted copy is the matching
// column of the inverse solver mass. Each builder writes rows[insert],
// advances `insert` by one and `jacobian_offset` by 2 × dof_count.
//
// Failure: an offset past the buffer or an insert index past the rows
// stops the run (bounds checks); the link builders reserve both.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "kelvo/physics/dynamics/joint/multibody.hpp"
#include "kelvo/physics/solver/generic_joint_row.hpp"

namespace kelvo::physics {

struct DofLimits {
  float min = 0.f;
  float max = 0.f;
};

void unit_joint_limit_row(const Multibody& mb, const MultibodyLink& link, DofLimits limits, float curr_pos,
                          std::size_t dof_id, float dt, SpringCoefficients softness, std::size_t& jacobian_offset,
                          DVector& jacobians, std::vector<GenericJointRow>& rows, std::size_t& insert);
void unit_joint_motor_row(const Multibody& mb, const MultibodyLink& link, const JointMotor& motor, float curr_pos,
                          std::optional<DofLimits> limits, std::size_t dof_id, float dt, std::size_t& jacobian_offset,
                          DVector& jacobians, std::vector<GenericJointRow>& rows, std::size_t& insert);
void unit_joint_friction_row(const Multibody& mb, const MultibodyLink& link, float friction, std::size_t dof_id,
                             float dt, SpringCoefficients softness, std::size_t& jacobian_offset, DVector& jacobians,
                             std::vector<GenericJointRow>& rows, std::size_t& insert);

// The limit, motor and friction rows of one link's joint, axis by axis
// (linear: motor, limit, friction; angular: limit, motor, friction).
// Returns the number of rows written.
std::size_t link_rows(const IntegrationParameters& params, const Multibody& mb, std::uint32_t link,
                      std::size_t& jacobian_offset, DVector& jacobians, std::vector<GenericJointRow>& rows,
                      std::size_t& insert);
// How many rows `link_rows` writes for the link (its jacobian space is
// that count × 2 × dof_count).
std::size_t link_row_count(const Multibody& mb, std::uint32_t link);

// One row per coordinate coupling whose first link is `link`: holds
// coordinate 2 at ratio × coordinate 1 + offset. Returns the rows written.
std::size_t coupling_rows(const Multibody& mb, std::uint32_t link, const IntegrationParameters& params,
                          std::size_t& jacobian_offset, DVector& jacobians, std::vector<GenericJointRow>& rows,
                          std::size_t& insert);

}  // namespace kelvo::physics
