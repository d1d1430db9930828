#pragma once
// Small rules of the pair update, kept apart so they can be tested alone.

#include <cstdint>
#include <optional>

#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/physics/geometry/collider.hpp"

namespace kelvo::physics {

class RigidBodySet;

// Whether a collider's parent is a dynamic (or cluster proxy) body that is
// awake. A collider without a parent, or whose parent is gone, is not.
bool body_is_awake_dynamic(const RigidBodySet& bodies, const std::optional<ColliderParent>& parent);

// The larger distance of the shape's local box corners from its origin
// (an undefined length yields the other).
float shape_reach(const geometry::Shape& shape);

// The pair's activity word: 0x8000 when either parent is awake and
// dynamic, or'ed with the number of active manifolds.
std::uint16_t pair_activity_word(const RigidBodySet& bodies, const Collider& c1, const Collider& c2,
                                 std::uint16_t active_manifolds);

// Friction or restitution of a pair: the larger rule code of the two wins.
float combine_coefficients(CoefficientCombineRule rule1, float a, CoefficientCombineRule rule2, float b);

// Bit 4·t1 + t2 of the mask (or 4·t2 + t1) allows the body types, with
// 0 dynamic, 1 fixed or parentless, 2 and 3 kinematic.
constexpr bool collision_types_allow(std::uint16_t mask, std::uint32_t t1, std::uint32_t t2) {
  return ((mask >> (4 * t1 + t2)) & 1u) != 0 || ((mask >> (4 * t2 + t1)) & 1u) != 0;
}

// Whether a box moving by `motion` over [0, 1] meets `other`.
bool moving_box_meets(const Aabb& box, Vec3 motion, const Aabb& other);

}  // namespace kelvo::physics
