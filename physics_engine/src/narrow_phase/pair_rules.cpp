#include <algorithm>
#include <cmath>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/narrow_phase/contact_pair.hpp"
#include "kelvo/physics/narrow_phase/pair_update.hpp"

namespace kelvo::physics {

namespace {

bool awake_dynamic(const RigidBody* b) { return b != nullptr && b->is_dynamic_like() && !b->sleeping; }

}  // namespace

bool body_is_awake_dynamic(const RigidBodySet& bodies, const std::optional<ColliderParent>& parent) {
  if (!parent) return false;
  // A parent that is gone is no body: the pair has nothing awake to
  // simulate, and the step must not stop over a pair it can skip.
  return awake_dynamic(bodies.get(parent->handle));
}

float shape_reach(const geometry::Shape& shape) {
  const Aabb box = shape.local_aabb();
  const float a = norm(box.mins);
  const float b = norm(box.maxs);
  if (a != a) return b;
  if (b != b) return a;
  return std::max(a, b);
}

std::uint16_t pair_activity_word(const RigidBodySet& bodies, const Collider& c1, const Collider& c2,
                                 std::uint16_t active_manifolds) {
  const bool awake = body_is_awake_dynamic(bodies, c1.parent) || body_is_awake_dynamic(bodies, c2.parent);
  return static_cast<std::uint16_t>((awake ? activity_word::AWAKE_DYNAMIC : 0) |
                                    (active_manifolds & activity_word::COUNT_MASK));
}

std::uint16_t pair_activity_word(const RigidBody* parent1, const RigidBody* parent2, std::uint16_t active_manifolds) {
  const bool awake = awake_dynamic(parent1) || awake_dynamic(parent2);
  return static_cast<std::uint16_t>((awake ? activity_word::AWAKE_DYNAMIC : 0) |
                                    (active_manifolds & activity_word::COUNT_MASK));
}

bool moving_box_meets(const Aabb& box, Vec3 motion, const Aabb& other) {
  // Slab test of the moving box against the still one over t in [0, 1].
  float t0 = 0.f;
  float t1 = 1.f;
  for (int i = 0; i < 3; ++i) {
    const float lo = other.mins[i] - box.maxs[i];
    const float hi = other.maxs[i] - box.mins[i];
    const float v = motion[i];
    if (v == 0.f) {
      if (lo > 0.f || hi < 0.f) return false;
      continue;
    }
    float a = lo / v;
    float b = hi / v;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return false;
  }
  return true;
}

}  // namespace kelvo::physics
