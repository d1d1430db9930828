#pragma once
// The bend (hinge) constraint's geometry and plasticity: the dihedral
// angle's deviation from rest with its gradients, and the creep of the
// rest angle under a sustained bend.

#include <array>

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/soft/soft_body_elements.hpp"
#include "kelvo/physics/soft/soft_body_material.hpp"

namespace kelvo::physics::soft_bend {

using geometry::Vec3;

// Hinge p0–p1, wings p2 and p3. θ = acos of the cosine between the wing
// normals (0 folded shut, π flat); returns θ − rest with ∂θ/∂pk in
// `gradients`. A degenerate wing (normal below 1e-9) gives 0 and zero
// gradients; an almost flat or folded hinge (sin θ < 1e-6) gives θ − rest
// and zero gradients.
float dihedral_angle(const std::array<Vec3, 4>& points, float rest_angle, std::array<Vec3, 4>& gradients);

// Moves the rest angle towards θ by min(creep · step, 1) of the excess
// beyond the yield band, within ±edge_plastic_max of the built angle, and
// scales the stored impulse so warm starting does not push back. True when
// the rest angle moved by more than 1e-4. A NaN rest angle or offset
// leaves the bend unchanged (false).
bool creep_rest_angle(SoftBodyBend& bend, float angle, const SoftBodyMaterial& material, float step);

}  // namespace kelvo::physics::soft_bend
