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

// A is read by its columns; q0 must be a unit quaternion. Returns a unit
// quaternion (q0 itself when A is a positive multiple of R(q0) or zero).
geometry::Quat extract_rotation(const geometry::Mat3& a, geometry::Quat q0);

}  // namespace kelvo::physics
