/*
 * Checks the simulation parameters and returns the first failure, or an empty result when all
 * listed values pass. It changes nothing.
 */
#include "kelvo/physics/dynamics/integration_parameters.hpp"

namespace kelvo::physics {

PhysicsResult IntegrationParameters::validate() const {
  // One list, checked in declaration order, so the first bad field is the
  // one reported.
  struct Check {
    // Passed to the check together with the value, so nested fields carry their full path to tell
    // apart equal names such as the two natural_frequency entries.
    const char* field;
    float value;
    // True demands a value above zero, false also accepts zero. Here length_unit alone is strict.
    bool positive;
  };
  const Check checks[] = {
      {"min_ccd_dt", min_ccd_dt, false},
      {"contact_softness.natural_frequency", contact_softness.natural_frequency, false},
      {"contact_softness.damping_ratio", contact_softness.damping_ratio, false},
      {"static_contact_softness.natural_frequency", static_contact_softness.natural_frequency, false},
      {"static_contact_softness.damping_ratio", static_contact_softness.damping_ratio, false},
      {"warmstart_coefficient", warmstart_coefficient, false},
      {"length_unit", length_unit, true},
      {"normalized_allowed_linear_error", normalized_allowed_linear_error, false},
      {"normalized_max_corrective_velocity", normalized_max_corrective_velocity, false},
      {"normalized_prediction_distance", normalized_prediction_distance, false},
      {"normalized_max_linear_velocity", normalized_max_linear_velocity, false},
      {"normalized_contact_recycle_distance", normalized_contact_recycle_distance, false},
      {"soft_bodies.recovery.recovery_pace", soft_bodies.recovery.recovery_pace, false},
      {"soft_bodies.recovery.overlap_constraint_pace", soft_bodies.recovery.overlap_constraint_pace, false},
      {"soft_bodies.recovery.overlap_kept_depth", soft_bodies.recovery.overlap_kept_depth, false},
      {"soft_bodies.recovery.overlap_progress_margin", soft_bodies.recovery.overlap_progress_margin, false},
      {"soft_bodies.resweep_strain", soft_bodies.resweep_strain, false},
      {"soft_bodies.contact_stiffening", soft_bodies.contact_stiffening, false},
  };
  // The time step is tested before the table and goes through check_finite instead of a sign
  // check, so it follows a different rule from the entries above. If both dt and a table entry are
  // bad, dt is the one reported.
  if (PhysicsResult r = check_finite("dt", dt); !r) return r;
  for (const Check& c : checks) {
    PhysicsResult r = c.positive ? check_positive(c.field, c.value) : check_non_negative(c.field, c.value);
    if (!r) return r;
  }
  return {};
}

}  // namespace kelvo::physics
