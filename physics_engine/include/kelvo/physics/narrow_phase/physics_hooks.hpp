#pragma once
// Hooks the embedding code may install to filter pairs and edit solver
// contacts. They run synchronously on the step's thread, one pair at a
// time, and only for pairs where one collider asks for them through its
// `active_hooks` bits (0: contact pair filter, 1: intersection pair
// filter, 2: solver-contact modification). The defaults change nothing.

#include <cstdint>
#include <optional>
#include <vector>

#include "kelvo/physics/narrow_phase/contact_pair.hpp"

namespace kelvo::physics {

class RigidBodySet;
class ColliderSet;

namespace active_hooks {
inline constexpr std::uint32_t FILTER_CONTACT_PAIRS = 0x1;
inline constexpr std::uint32_t FILTER_INTERSECTION_PAIRS = 0x2;
inline constexpr std::uint32_t MODIFY_SOLVER_CONTACTS = 0x4;
}  // namespace active_hooks

struct PairFilterInput {
  const RigidBodySet& bodies;
  const ColliderSet& colliders;
  ColliderHandle collider1;
  ColliderHandle collider2;
  std::optional<RigidBodyHandle> body1;
  std::optional<RigidBodyHandle> body2;
};

// What `modify_solver_contacts` may edit. For a rigid pair `manifold` is
// the manifold being prepared (its points read-only) and the solver
// contacts hold world points; for a soft pair `manifold` is null and
// `soft_contacts` is the pair's cache.
struct ContactEditInput {
  const RigidBodySet& bodies;
  const ColliderSet& colliders;
  ColliderHandle collider1;
  ColliderHandle collider2;
  std::optional<RigidBodyHandle> body1;
  std::optional<RigidBodyHandle> body2;
  const PairManifold* manifold = nullptr;
  SolverContactList* solver_contacts = nullptr;
  SoftContactCache* soft_contacts = nullptr;
  Vec3* normal = nullptr;
  float* friction = nullptr;
  float* restitution = nullptr;
  std::uint32_t* user_data = nullptr;
};

class PhysicsHooks {
public:
  virtual ~PhysicsHooks() = default;
  // The solver flags for the pair, or none to drop its contacts.
  virtual std::optional<std::uint32_t> filter_contact_pair(const PairFilterInput&) const {
    return SOLVER_FLAG_COMPUTE_IMPULSES;
  }
  // False: the sensor pair is reported as not intersecting.
  virtual bool filter_intersection_pair(const PairFilterInput&) const { return true; }
  virtual void modify_solver_contacts(ContactEditInput&) const {}
};

}  // namespace kelvo::physics
