#pragma once
// Joint rows: a joint between two bodies is solved as a short block of
// one-dimensional velocity constraints (rows), each along one linear or
// angular direction with its own jacobian, effective mass, target,
// softness and impulse bounds.
//
// This header holds the per-joint frame geometry (computed once per joint
// and substep, shared by all its rows), the row records (`JointRow` for
// one joint, `SimdJointRow` for four joints side by side, one lane each),
// the row builders (lock, limit and motor, linear and angular, and the
// coupled kinds), the block finalisation (effective mass, softness and a
// mass-metric Gram–Schmidt of the stiff rows), the assembly of a joint's
// whole block and the projected Gauss–Seidel solve and warm start.
//
// The four-lane frame geometry, builders, finalisation, solve and warm
// start run the scalar formulas in `F32x4` lanes with the same operations
// in the same order (the angular limit's arc tangent lane by lane), so
// lane k of a four-lane row equals, bit for bit, the scalar row built and
// solved for lane k's joint. Only two things differ: the four-lane
// finalisation treats a row as stiff only when all four lanes are, and the
// four-lane assembly builds no motor or coupled rows and puts linear locks
// before angular ones.
//
// Cost: building and solving allocate nothing; a solve touches one row and
// two velocity entries (eight for a four-lane row).
// Concurrency: pure functions of their inputs; rows that share a moving
// body must not be solved at the same time (the joint colours see to it).
// Failure: an axis index above 2, a coupled angular limit without exactly
// two coupled angular axes, or an output span too short stop the program.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/dynamics/joint/generic_joint.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"

namespace kelvo::physics {

inline constexpr float JOINT_FMAX = 3.4028235e38f;
// Joint index of a row that serves no joint.
inline constexpr std::uint64_t NO_JOINT = ~std::uint64_t{0};
inline constexpr std::size_t JOINT_LANES = 4;
// A joint has at most 12 rows: no axis locked, each of the six limited
// and motorised, none coupled.
inline constexpr std::size_t MAX_JOINT_ROWS = 12;

using LaneF32 = std::array<float, JOINT_LANES>;
using LaneU32 = std::array<std::uint32_t, JOINT_LANES>;

// Which impulse of the joint receives a row's impulse after the solve.
enum class WritebackKind : std::uint64_t { AxisImpulse = 0, LimitImpulse = 1, MotorImpulse = 2, Nothing = 3 };

struct WritebackId {
  WritebackKind kind = WritebackKind::Nothing;
  // Axis 0..5 in `JointAxis` order; unused for `Nothing`.
  std::uint64_t axis = 0;
  friend constexpr bool operator==(const WritebackId&, const WritebackId&) = default;
};

// What a row builder needs of one body. `solver_vel` at or beyond the
// velocity array's length (NO_INDEX) is a body that does not move: it
// reads as zero velocity and is never written.
struct JointBody {
  geometry::SymMat3 inv_inertia = geometry::SymMat3::zeros();
  Vec3 inv_mass;
  Vec3 world_com;
  std::uint32_t solver_vel = NO_INDEX;
};
using SimdJointBody = std::array<JointBody, JOINT_LANES>;

struct JointFrameGeometry {
  // conj(q1)·q2 times s, s = −1 when q1·q2 has its sign bit set.
  Quat ang_err;
  geometry::Mat3 basis;
  geometry::Mat3 basis2;
  geometry::Mat3 cmat1_basis;
  geometry::Mat3 cmat2_basis;
  // Column k: s times the gradient of imag[k] of conj(q1)·q2 with respect
  // to frame 2's world angular velocity.
  geometry::Mat3 ang_basis;
  Vec3 lin_err;

  // Whether `basis2`, `ang_err` and `ang_basis` are computed. Only rows
  // about angular axes read them; with `Skip` they keep their defaults,
  // and an angular row built from such a geometry is wrong.
  enum class AngularParts { Compute, Skip };

  // frame1 and frame2 in world space. Body 1's point of application is
  // frame 2's origin slid back onto frame 1 along the locked linear axes.
  static JointFrameGeometry compute(const Isometry& frame1, const Isometry& frame2, Vec3 world_com1, Vec3 world_com2,
                                    std::uint8_t locked_axes, AngularParts angular = AngularParts::Compute);
};

// M with M·ω = d/dt imag(conj(q1)·q2) while q1 is held and q2 turns with
// world angular velocity ω (dq2/dt = ½(ω, 0)·q2). Columns in `cols`.
geometry::Mat3 relative_rotation_jacobian(Quat q1, Quat q2);

struct MotorParameters {
  float erp_inv_dt = 0.f;
  float cfm_coeff = 0.f;
  float cfm_gain = 0.f;
  float target_pos = 0.f;
  float target_vel = 0.f;
  float max_impulse = 0.f;
};

// An angular limit as half the mid angle and half the width; a width of
// 2π or more (or NaN) can never be reached and reads (1, 0, 10).
struct HalfAngleLimit {
  float cos_half_mid = 1.f;
  float sin_half_mid = 0.f;
  float half_width = 10.f;
  static HalfAngleLimit from_limits(float min, float max);
  friend constexpr bool operator==(const HalfAngleLimit&, const HalfAngleLimit&) = default;
};

// atan2(y, x) of the angular limit rows for finite arguments (0 at
// y = x = 0), within two units in the last place of std::atan2: a formula
// of plain IEEE operations, so the lane form gives lane k the scalar
// result bit for bit.
float limit_arc_tangent2(float y, float x);
geometry::F32x4 limit_arc_tangent2(geometry::F32x4 y, geometry::F32x4 x);

struct JointSoftness {
  float erp_inv_dt = 0.f;
  float cfm_coeff = 0.f;
};
JointSoftness joint_softness(SpringCoefficients softness, float dt);
MotorParameters motor_parameters(const JointMotor& motor, float dt);

// The maximum corrective velocity of the step: FMAX when the normalised
// value is exactly FMAX (no clamp), else normalised × length unit. A
// negative or NaN result (parameters the step refuses) stops the program.
float max_corrective_velocity(const IntegrationParameters& params);

struct JointLinearLimits {
  float min = 0.f;
  float max = 0.f;
};

struct JointRow {
  WritebackId writeback;
  std::uint64_t joint_id = NO_JOINT;
  // Lower, upper. Stiff rows use [−FMAX, FMAX].
  std::array<float, 2> impulse_bounds{0.f, 0.f};
  std::uint32_t solver_vel1 = NO_INDEX;
  std::uint32_t solver_vel2 = NO_INDEX;
  float impulse = 0.f;
  // Body 1 receives +lin_jac, body 2 −lin_jac.
  Vec3 lin_jac;
  Vec3 ang_jac1;
  Vec3 ang_jac2;
  Vec3 ii_ang_jac1;
  Vec3 ii_ang_jac2;
  float inv_lhs = 0.f;
  float rhs = 0.f;
  float rhs_wo_bias = 0.f;
  float cfm_gain = 0.f;
  float cfm_coeff = 0.f;
  Vec3 im1;
  Vec3 im2;

  // The whole block of one joint: motor rows first (finalised on their
  // own), then locks and limits. Returns the rows written; `rows` must
  // hold them (else the program stops).
  static std::size_t build_joint_rows(const IntegrationParameters& params, std::uint64_t joint_id,
                                      const JointBody& body1, const JointBody& body2, const Isometry& frame1,
                                      const Isometry& frame2, const GenericJoint& joint,
                                      const std::array<HalfAngleLimit, 3>& half_angle_limits, std::span<JointRow> rows);
  // One projected Gauss–Seidel step on the row.
  static void solve(JointRow& row, std::span<SolverVel> velocities);
  // Applies the row's impulse to both bodies.
  static void warmstart(const JointRow& row, std::span<SolverVel> velocities);
  // One iteration over a joint's block in row order: each row first loses
  // its bias (`remove_bias`) and is warm started (`warmstart`), then
  // solved. The same result as row by row, with the two bodies' velocities
  // read once and written once.
  static void solve_block(std::span<JointRow> rows, std::span<SolverVel> velocities, bool remove_bias,
                          bool warmstart);

  friend bool operator==(const JointRow&, const JointRow&) = default;
};

// Four joints' rows of one kind and axis, lane k for the joint of lane k.
struct SimdJointRow {
  struct Vec3Lanes {
    LaneF32 x{}, y{}, z{};
    Vec3 at(std::size_t k) const { return {x[k], y[k], z[k]}; }
    void set(std::size_t k, Vec3 v) {
      x[k] = v.x;
      y[k] = v.y;
      z[k] = v.z;
    }
  };

  WritebackId writeback;
  LaneU32 solver_vel1{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  LaneU32 solver_vel2{NO_INDEX, NO_INDEX, NO_INDEX, NO_INDEX};
  std::array<std::uint64_t, JOINT_LANES> joint_id{NO_JOINT, NO_JOINT, NO_JOINT, NO_JOINT};
  LaneF32 impulse{};
  LaneF32 bound_lower{};
  LaneF32 bound_upper{};
  Vec3Lanes lin_jac;
  Vec3Lanes ang_jac1;
  Vec3Lanes ang_jac2;
  Vec3Lanes ii_ang_jac1;
  Vec3Lanes ii_ang_jac2;
  LaneF32 inv_lhs{};
  LaneF32 rhs{};
  LaneF32 rhs_wo_bias{};
  LaneF32 cfm_gain{};
  LaneF32 cfm_coeff{};
  Vec3Lanes im1;
  Vec3Lanes im2;

  // Lane k as a scalar row (the writeback is shared).
  JointRow lane(std::size_t k) const;
  void set_lane(std::size_t k, const JointRow& r);

  // Locks (linear, then angular) and limits (angular, then linear) of four
  // joints sharing `locked` and `free_limits`, finalised as one block.
  static std::size_t build_joint_rows(const IntegrationParameters& params,
                                      const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
                                      const SimdJointBody& body1, const SimdJointBody& body2,
                                      const std::array<Isometry, JOINT_LANES>& frame1,
                                      const std::array<Isometry, JOINT_LANES>& frame2, std::uint8_t locked,
                                      std::uint8_t free_limits,
                                      const std::array<std::array<JointLinearLimits, JOINT_LANES>, 3>& linear_limits,
                                      const std::array<std::array<HalfAngleLimit, JOINT_LANES>, 3>& half_angle_limits,
                                      const std::array<SpringCoefficients, JOINT_LANES>& softness,
                                      std::span<SimdJointRow> rows);
  // `JointRow::solve` on all four lanes at once (one transpose in, one
  // out): all lanes read their velocities first, then body 1 of lanes 0..3
  // and body 2 of lanes 0..3 are written.
  static void solve(SimdJointRow& row, std::span<SolverVel> velocities);
  static void warmstart(const SimdJointRow& row, std::span<SolverVel> velocities);
  // As `JointRow::solve_block`, in four lanes at once.
  static void solve_block(std::span<SimdJointRow> rows, std::span<SolverVel> velocities, bool remove_bias,
                          bool warmstart);
};

// The frame geometry of four joints, lane k for joint k: the fields of
// `JointFrameGeometry` with every component four lanes wide. `compute`
// runs the scalar operations in their order in `F32x4` lanes, so lane k
// equals `JointFrameGeometry::compute` of joint k bit for bit.
struct SimdFrameGeometry {
  geometry::Vec3x4 ang_err_imag;
  geometry::F32x4 ang_err_w;
  // Columns, as `Mat3::cols`.
  std::array<geometry::Vec3x4, 3> basis;
  std::array<geometry::Vec3x4, 3> basis2;
  std::array<geometry::Vec3x4, 3> cmat1_basis;
  std::array<geometry::Vec3x4, 3> cmat2_basis;
  std::array<geometry::Vec3x4, 3> ang_basis;
  geometry::Vec3x4 lin_err;

  static SimdFrameGeometry compute(const std::array<Isometry, JOINT_LANES>& frame1,
                                   const std::array<Isometry, JOINT_LANES>& frame2,
                                   const std::array<Vec3, JOINT_LANES>& world_com1,
                                   const std::array<Vec3, JOINT_LANES>& world_com2, std::uint8_t locked_axes,
                                   JointFrameGeometry::AngularParts angular = JointFrameGeometry::AngularParts::Compute);
  // Four scalar geometries side by side, and lane k back as one.
  static SimdFrameGeometry from_lanes(const std::array<JointFrameGeometry, JOINT_LANES>& g);
  JointFrameGeometry lane(std::size_t k) const;
};

// --- row builders (one row each; axis 0..2 of its kind)
JointRow lock_linear(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                     int axis, float erp_inv_dt, float cfm_coeff);
JointRow lock_angular(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                      int axis, float erp_inv_dt, float cfm_coeff);
JointRow limit_linear(const JointFrameGeometry& g, const IntegrationParameters& params, std::uint64_t joint_id,
                      const JointBody& b1, const JointBody& b2, int axis, JointLinearLimits limits, float erp_inv_dt,
                      float cfm_coeff);
JointRow limit_angular(const JointFrameGeometry& g, const IntegrationParameters& params, std::uint64_t joint_id,
                       const JointBody& b1, const JointBody& b2, int axis, HalfAngleLimit limit, float erp_inv_dt,
                       float cfm_coeff);
JointRow motor_linear(const JointFrameGeometry& g, const IntegrationParameters& params, std::uint64_t joint_id,
                      const JointBody& b1, const JointBody& b2, int axis, const MotorParameters& motor,
                      const JointLinearLimits* limits);
JointRow motor_angular(const JointFrameGeometry& g, std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                       int axis, const MotorParameters& motor);
JointRow limit_linear_coupled(const JointFrameGeometry& g, const IntegrationParameters& params,
                              std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                              std::uint8_t coupled_axes, JointLinearLimits limits, float erp_inv_dt, float cfm_coeff);
JointRow motor_linear_coupled(const JointFrameGeometry& g, const IntegrationParameters& params,
                              std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                              std::uint8_t coupled_axes, const MotorParameters& motor,
                              const JointLinearLimits* limits);
JointRow limit_angular_coupled(const JointFrameGeometry& g, const IntegrationParameters& params,
                               std::uint64_t joint_id, const JointBody& b1, const JointBody& b2,
                               std::uint8_t coupled_axes, JointLinearLimits limits, float erp_inv_dt,
                               float cfm_coeff);

// Four-lane locks and limits: lane k is the scalar builder on lane k, bit
// for bit.
SimdJointRow lock_linear(const SimdFrameGeometry& g, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
                         const SimdJointBody& b1, const SimdJointBody& b2, int axis, const LaneF32& erp_inv_dt,
                         const LaneF32& cfm_coeff);
SimdJointRow lock_angular(const SimdFrameGeometry& g, const std::array<std::uint64_t, JOINT_LANES>& joint_ids,
                          const SimdJointBody& b1, const SimdJointBody& b2, int axis, const LaneF32& erp_inv_dt,
                          const LaneF32& cfm_coeff);
SimdJointRow limit_linear(const SimdFrameGeometry& g, const IntegrationParameters& params,
                          const std::array<std::uint64_t, JOINT_LANES>& joint_ids, const SimdJointBody& b1,
                          const SimdJointBody& b2, int axis, const std::array<JointLinearLimits, JOINT_LANES>& limits,
                          const LaneF32& erp_inv_dt, const LaneF32& cfm_coeff);
SimdJointRow limit_angular(const SimdFrameGeometry& g, const IntegrationParameters& params,
                           const std::array<std::uint64_t, JOINT_LANES>& joint_ids, const SimdJointBody& b1,
                           const SimdJointBody& b2, int axis, const std::array<HalfAngleLimit, JOINT_LANES>& limits,
                           const LaneF32& erp_inv_dt, const LaneF32& cfm_coeff);

// Finalises one joint's block in place (all rows share its bodies).
void finalize_rows(std::span<JointRow> rows);
// The same in four lanes, a row counting as stiff only when every lane is.
void finalize_rows(std::span<SimdJointRow> rows);

}  // namespace kelvo::physics
