#pragma once
// Small helpers shared by the contact constraint kernels: reading and
// writing a lane's body (an absent or out-of-range index reads as an
// immovable body at rest and is never written), the per-axis product and
// the guarded inverse of an effective mass.

#include <cstdint>

#include "kelvo/physics/solver/solver_bodies.hpp"

namespace kelvo::physics::contact_lanes {

inline constexpr float SINGULAR = 1e-20f;
inline constexpr float F32_MAX = 3.4028235e38f;

// Near-singular effective masses give zero impulses rather than huge ones.
inline float inverse_or_zero(float k) { return (k > -SINGULAR && k < SINGULAR) ? 0.f : 1.f / k; }

inline geometry::Vec3 mul(geometry::Vec3 a, geometry::Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

inline SolverVel velocity_of(const SolverBodies& b, std::uint32_t i) {
  return i >= b.velocities.size() ? SolverVel{} : b.velocities[i];
}
inline SolverPose pose_of(const SolverBodies& b, std::uint32_t i) {
  return i >= b.poses.size() ? SolverPose{} : b.poses[i];
}
inline void store(SolverBodies& b, std::uint32_t i, const SolverVel& v) {
  if (i < b.velocities.size()) b.velocities[i] = v;
}

// The bias cap of a drift correction: unbounded when the normalized cap
// is the largest float, else scaled by the length unit.
inline float max_corrective_velocity(float normalized, float length_unit) {
  return normalized == F32_MAX ? F32_MAX : normalized * length_unit;
}

}  // namespace kelvo::physics::contact_lanes
