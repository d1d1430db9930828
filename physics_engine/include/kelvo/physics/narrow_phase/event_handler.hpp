#pragma once
// Receiver of the step's events: collisions that start or stop (contact
// pairs and sensor pairs), contact forces above a collider's threshold,
// soft bodies that tore, and the broad phase's full pair budget. Called synchronously
// on the step's thread; the defaults do nothing.

#include <cstddef>
#include <cstdint>

#include "kelvo/physics/narrow_phase/contact_pair.hpp"
#include "kelvo/physics/soft/soft_tearing_types.hpp"

namespace kelvo::physics {

class RigidBodySet;
class ColliderSet;
struct SoftBodySet;

namespace active_events {
inline constexpr std::uint32_t COLLISION_EVENTS = 0x1;
inline constexpr std::uint32_t CONTACT_FORCE_EVENTS = 0x2;
}  // namespace active_events

struct ContactForceEvent {
  ColliderHandle collider1;
  ColliderHandle collider2;
  Vec3 total_force;
  float total_force_magnitude = 0.f;
  Vec3 max_force_direction;
  float max_force_magnitude = 0.f;
  // The pair was not over its threshold at the previous force check.
  bool newly_over_threshold = false;
};

// The event for a pair whose force `magnitude` passed its threshold:
// impulses of the manifolds in use (or soft contacts) divided by dt (0
// for |dt| ≤ 1e-20).
ContactForceEvent contact_force_event_from_pair(float dt, const ContactPair& pair, float magnitude);

// The broad phase's pair budget was full and it refused new overlapping
// pairs: those colliders get no contacts with each other. Sent once per
// episode (until an update refuses nothing and the pair count is below
// the budget again).
struct PairBudgetOverflowEvent {
  std::size_t budget = 0;
  // Pairs kept, and overlaps refused by the update that sent the event.
  std::size_t pairs = 0;
  std::size_t refused = 0;
};

class EventHandler {
public:
  virtual ~EventHandler() = default;
  // `pair` is null for sensor pairs.
  virtual void handle_collision_event(const RigidBodySet&, const ColliderSet&, const PairContactEvent&,
                                      const ContactPair*) {}
  virtual void handle_contact_force_event(float /*dt*/, const RigidBodySet&, const ColliderSet&,
                                          const ContactPair&, float /*magnitude*/) {}
  // One per body that tore in the step, after every tear of the step was
  // handled (the set already holds the pieces).
  virtual void handle_soft_body_tear_event(const SoftBodySet&, const SoftTearEvent&) {}
  virtual void handle_pair_budget_overflow(const PairBudgetOverflowEvent&) {}
};

}  // namespace kelvo::physics
