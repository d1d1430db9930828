/*
 * Re-expresses both anchor frames of a joint for the solver, each according to whether its own
 * body is fixed.
 */
#include "kelvo/physics/dynamics/joint/generic_joint.hpp"

namespace kelvo::physics {

namespace {
Isometry to_solver_space(const Isometry& frame, const RigidBody& body) {
  // Fixed bodies get a world-space frame; others stay body-local, measured from the centre of
  // mass.
  if (body.is_fixed()) return body.position * frame;
  return {frame.rotation, frame.translation - body.local_mass_properties.local_com};
}
}  // namespace

std::pair<Isometry, Isometry> joint_frames_in_solver_space(const Isometry& frame1, const Isometry& frame2,
                                                           const RigidBody& body1, const RigidBody& body2) {
  return {to_solver_space(frame1, body1), to_solver_space(frame2, body2)};
}

}  // namespace kelvo::physics
