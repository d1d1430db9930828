#pragma once
// What the islands read of the narrow phase's contact graph: which edges
// hold active contacts and which colliders they join. The narrow phase
// implements it; tests give a small table. Kept abstract so the islands
// never depend on the narrow phase's pair records.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

class ContactGraphView {
public:
  virtual ~ContactGraphView() = default;
  virtual std::uint32_t contact_edge_count() const = 0;
  // A soft pair with soft contacts, or a rigid pair with a manifold (of the
  // list in use) holding at least one solver contact.
  virtual bool edge_has_active_contacts(std::uint32_t edge) const = 0;
  virtual std::pair<ColliderHandle, ColliderHandle> edge_colliders(std::uint32_t edge) const = 0;
  // The bodies that an edge links for the solver: the first raw
  // manifold's bodies, else the colliders' parents (none: invalid handle).
  virtual std::pair<RigidBodyHandle, RigidBodyHandle> edge_bodies(std::uint32_t edge) const = 0;
  // Appends the edges at the collider's node in walk order: outgoing,
  // then incoming without loops. Nothing for a collider without a node.
  virtual void collider_edges(ColliderHandle collider, std::vector<std::uint32_t>& out) const = 0;
};

}  // namespace kelvo::physics
