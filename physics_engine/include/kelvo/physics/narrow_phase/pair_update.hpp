#pragma once
// Small rules of the pair update, kept apart so they can be tested alone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/physics/geometry/collider.hpp"

namespace kelvo::physics {

class RigidBodySet;
struct RigidBody;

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
// The same from the parents themselves (null: no parent), for a caller
// that has already looked them up.
std::uint16_t pair_activity_word(const RigidBody* parent1, const RigidBody* parent2, std::uint16_t active_manifolds);

// Friction or restitution of a pair: the larger rule code of the two wins.
// Inline: every full pair update combines two pairs of coefficients.
inline float combine_coefficients(CoefficientCombineRule rule1, float a, CoefficientCombineRule rule2, float b) {
  switch (std::max(rule1, rule2)) {
    case CoefficientCombineRule::Average:
      return (a + b) * 0.5f;
    case CoefficientCombineRule::Min:
      return std::fabs(std::fmin(a, b));
    case CoefficientCombineRule::Multiply:
      return a * b;
    case CoefficientCombineRule::Max:
      return std::fmax(a, b);
    case CoefficientCombineRule::ClampedSum:
      return std::clamp(a + b, 0.f, 1.f);
    case CoefficientCombineRule::GeometricMean:
      return std::sqrt(std::max(a, 0.f) * std::max(b, 0.f));
  }
  return (a + b) * 0.5f;
}

// Bit 4·t1 + t2 of the mask (or 4·t2 + t1) allows the body types, with
// 0 dynamic, 1 fixed or parentless, 2 and 3 kinematic.
constexpr bool collision_types_allow(std::uint16_t mask, std::uint32_t t1, std::uint32_t t2) {
  return ((mask >> (4 * t1 + t2)) & 1u) != 0 || ((mask >> (4 * t2 + t1)) & 1u) != 0;
}

// Whether a box moving by `motion` over [0, 1] meets `other`.
bool moving_box_meets(const Aabb& box, Vec3 motion, const Aabb& other);

}  // namespace kelvo::physics
