#pragma once
// The parameter record of one physics step. Every `normalized_` distance is
// in length units and becomes a world distance when multiplied by
// `length_unit`; sleep thresholds and broad-phase margins scale with it too.
// The caller owns the record; the step reads it (and works on a copy when
// it shortens `dt` for a substep).
//
// `validate()` refuses values that would make later clamps cross or boxes
// loosen by a negative margin: `length_unit` ≤ 0, negative or non-finite
// distances, velocities, softness and counts' companions. Call it whenever
// the game edits the record; the step assumes a validated record.

#include <cstddef>
#include <cstdint>

#include "kelvo/physics/physics_error.hpp"

namespace kelvo::physics {

// Softness of a constraint: natural frequency (Hz) and damping ratio.
struct SpringCoefficients {
  float natural_frequency = 30.f;
  float damping_ratio = 10.f;
  friend constexpr bool operator==(const SpringCoefficients&, const SpringCoefficients&) = default;
};

enum class FrictionModel : std::uint8_t {
  // One friction direction pair with a twist term; cheap and stable.
  Simplified = 0,
  // Per-point Coulomb cones; closer to reality for stacked or sliding bodies.
  Coulomb = 1,
};

enum class SoftPatchConstraints : std::uint8_t { Keep = 0, StandDown = 1, AlongNormal = 2 };

// How the soft-body contact code recovers from tangles and overlaps.
struct SoftRecoverySettings {
  bool authored_velocity_margin = true;
  bool edge_speculation = false;
  bool inverted_cell_detection = true;
  bool self_crossing_detection = true;
  bool detection_motion_gating = true;
  bool cross_body_detection = true;
  bool self_stand_down = true;
  bool cross_body_expel_gate = true;
  bool edge_stand_down = true;
  bool crossing_repulsion = false;
  bool crossing_repulsion_guide = false;
  bool crossing_repulsion_self_guide = false;
  float recovery_pace = 0.5f;
  bool overlap_constraints = true;
  bool overlap_rigid = true;
  bool overlap_skip_self_tangled = true;
  bool overlap_edge_stand_down = true;
  float overlap_constraint_pace = 1.f;
  SoftPatchConstraints overlap_patch_constraints = SoftPatchConstraints::AlongNormal;
  bool overlap_skin_volume = false;
  float overlap_kept_depth = 0.f;
  bool overlap_self_regions = false;
  bool overlap_normal_push = true;
  bool overlap_multi_volume = false;
  std::uint32_t overlap_split = 3;
  std::uint32_t overlap_patience = 240;
  float overlap_progress_margin = 0.02f;

  friend bool operator==(const SoftRecoverySettings&, const SoftRecoverySettings&) = default;
};

struct SoftBodiesSettings {
  SoftRecoverySettings recovery;
  float resweep_strain = 0.75f;
  std::size_t max_extra_substeps = 4;
  float contact_stiffening = 4.f;

  friend bool operator==(const SoftBodiesSettings&, const SoftBodiesSettings&) = default;
};

struct IntegrationParameters {
  // Step length in seconds; ≤ 0 only detects collisions.
  float dt = 1.f / 60.f;
  // A CCD remainder not longer than this (seconds) merges into the substep.
  float min_ccd_dt = 1.f / 60.f / 100.f;
  SpringCoefficients contact_softness{30.f, 10.f};
  SpringCoefficients static_contact_softness{60.f, 10.f};
  float warmstart_coefficient = 1.f;
  // Metres per scene unit; must be positive.
  float length_unit = 1.f;
  float normalized_allowed_linear_error = 0.005f;
  // Length units per second.
  float normalized_max_corrective_velocity = 3.f;
  float normalized_prediction_distance = 0.02f;
  // Length units per second.
  float normalized_max_linear_velocity = 400.f;
  std::size_t num_solver_iterations = 4;
  std::size_t num_internal_pgs_iterations = 1;
  std::size_t num_internal_stabilization_iterations = 1;
  // 0 turns CCD substepping and the CCD solver off.
  std::size_t max_ccd_substeps = 1;
  bool contact_clustering = true;
  bool contact_recycling = true;
  float normalized_contact_recycle_distance = 0.05f;
  bool friction_in_bias_pass = false;
  bool warmstart_joints = false;
  SoftBodiesSettings soft_bodies;
  FrictionModel friction_model = FrictionModel::Simplified;

  float prediction_distance() const { return normalized_prediction_distance * length_unit; }
  float allowed_linear_error() const { return normalized_allowed_linear_error * length_unit; }
  float max_corrective_velocity() const { return normalized_max_corrective_velocity * length_unit; }
  float max_linear_velocity() const { return normalized_max_linear_velocity * length_unit; }
  // 0 when recycling is off, whatever the normalized distance holds.
  float contact_recycle_distance() const {
    return contact_recycling ? length_unit * normalized_contact_recycle_distance : 0.f;
  }
  // The loose-leaf margin of the broad phase.
  float broad_phase_leaf_margin() const { return 0.04f * length_unit; }

  // The first refused field, or success. `dt` may be zero or negative
  // (collision-only steps) but must be finite.
  PhysicsResult validate() const;

  friend bool operator==(const IntegrationParameters&, const IntegrationParameters&) = default;
};

}  // namespace kelvo::physics
