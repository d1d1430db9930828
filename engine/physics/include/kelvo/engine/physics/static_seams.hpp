#pragma once
// Static seams: the city's ground is boxes laid edge to edge, and a body
// crossing the line where two meet touches the next box's side face and
// snags on a seam the surface does not have. The topology finds the boxes
// that share an identical face and switches the solver-contact hook on for
// them; SeamHooks::drop_seam_contacts drops the contacts that lie on a
// covered face and point out through it.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::engine {

using geometry::Vec3;

struct StaticBox {
  fw::Entity entity;
  fw::Entity context;
  physics::ColliderHandle collider;
  physics::RigidBodyHandle body;
  Vec3 min;
  Vec3 max;
  friend bool operator==(const StaticBox&, const StaticBox&) = default;
};

// A diagnostic counter written through a shared reference while the step
// runs; copying takes the value (resources move).
class SeamCounter {
public:
  SeamCounter() = default;
  SeamCounter(const SeamCounter& o) : v_(o.load()) {}
  SeamCounter& operator=(const SeamCounter& o) {
    v_.store(o.load(), std::memory_order_relaxed);
    return *this;
  }
  std::uint64_t load() const { return v_.load(std::memory_order_relaxed); }
  void add(std::uint64_t n) const { v_.fetch_add(n, std::memory_order_relaxed); }

private:
  mutable std::atomic<std::uint64_t> v_{0};
};

// (entity, context, collider): ordered by context, entity, collider index
// and generation, the order the hook bits are reconciled in.
struct HookedCollider {
  fw::Entity entity;
  fw::Entity context;
  physics::ColliderHandle collider;
  friend bool operator<(const HookedCollider& a, const HookedCollider& b) {
    return std::tuple(a.context, a.entity, a.collider.index, a.collider.generation) <
           std::tuple(b.context, b.entity, b.collider.index, b.collider.generation);
  }
  friend bool operator==(const HookedCollider&, const HookedCollider&) = default;
};

inline constexpr std::size_t MAX_SEAM_CANDIDATES = 65536;

// Slots: −x, +x, −y, +y, −z, +z (2 × axis + side).
using SeamNeighbours = std::array<std::optional<fw::Entity>, 6>;

struct StaticSeamTopology {
  std::unordered_map<fw::Entity, StaticBox> boxes;
  std::unordered_map<fw::Entity, SeamNeighbours> neighbours;
  std::set<HookedCollider> hooked;
  SeamCounter removed_contacts;
  SeamCounter hook_calls;
  std::uint64_t revision = 0;
  std::uint64_t candidates = 0;
  bool truncated = false;
};

// The static box a collider makes, or none: user data naming the entity,
// enabled, no sensor, skin exactly 0, identity rotation, a live enabled
// fixed parent body, a cuboid, and finite minimum below maximum per axis.
std::optional<StaticBox> static_box_for_collider(fw::Entity entity, fw::Entity context, physics::ColliderHandle handle,
                                                 const physics::Collider& collider,
                                                 const physics::RigidBodySet& bodies);

// The fixed-update system: rebuilds the topology when the box set changed
// and reconciles the hook bits every time.
void build_static_seam_topology(fw::World& world);

// The world's physics hooks: every pair solved, every intersection kept,
// seam contacts dropped.
class SeamHooks : public physics::PhysicsHooks {
public:
  explicit SeamHooks(fw::World& world);
  explicit SeamHooks(const StaticSeamTopology* topology) : topology_(topology) {}
  void modify_solver_contacts(physics::ContactEditInput& input) const override { drop_seam_contacts(input); }
  void drop_seam_contacts(physics::ContactEditInput& input) const;

private:
  const StaticSeamTopology* topology_ = nullptr;
};

}  // namespace kelvo::engine
