#pragma once
// The rotational part of a deformation matrix, found by refining a
// starting rotation rather than by a polar decomposition: at most eight
// fixed-point steps, each turning R towards A about Σ rᵢ × aᵢ. Close to
// the polar rotation when the start is within a few tens of degrees;
// allocation-free, one sine and cosine only for steps above 0.1 rad.

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/quat.hpp"

namespace kelvo::physics {

// Steps smaller than this (2⁻¹⁹ rad) end the refinement.
inline constexpr float ROTATION_EXTRACTION_TOLERANCE = 1.9073486e-6f;
inline constexpr int ROTATION_EXTRACTION_ITERATIONS = 8;
// Steps the solver takes each time it reads a cell's rotation (twice a
// substep, from the rotation it found last): the refinement goes on from
// one reading to the next, each step cutting the error about 2.6 times,
// so a cell turning steadily lags its polar rotation by about a sixth of
// its turn per reading (0.005 rad at 0.03 rad a reading) and a resting one
// converges. Running every reading to convergence was a quarter of a soft
// step (the 4000-cell pile); the pile's volume error and drift are
// unchanged by the cap, its penetration moves with any change of the
// solve (11.2 mm converged, 10.6 mm at two steps, 16.0 mm at three).
inline constexpr int SOLVER_ROTATION_STEPS = 2;

// A is read by its columns; q0 must be a unit quaternion. Returns a unit
// quaternion (q0 itself when A is a positive multiple of R(q0) or zero).
geometry::Quat extract_rotation(const geometry::Mat3& a, geometry::Quat q0);
// The same with at most `max_steps` steps.
geometry::Quat extract_rotation(const geometry::Mat3& a, geometry::Quat q0, int max_steps);

}  // namespace kelvo::physics
