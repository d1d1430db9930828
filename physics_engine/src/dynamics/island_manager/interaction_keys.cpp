/*
 * Collects the keys of whatever currently ties one body to others: contact edges with active
 * contacts first, then joint keys, then soft-body keys, all appended to the caller's list.
 */
#include "kelvo/physics/dynamics/island_manager/interaction_keys.hpp"

#include "dynamics/island_manager/joint_edges.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

void interaction_keys(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                      std::vector<InteractionKey>& out) {
  const RigidBody* b = bodies.get(h);
  if (b == nullptr) return;
  // Without a contact source in ctx, only the joint and soft keys are appended.
  if (ctx.contacts != nullptr) {
    std::vector<std::uint32_t> edges;
    for (const ColliderHandle c : b->colliders) {
      edges.clear();
      ctx.contacts->collider_edges(c, edges);
      for (const std::uint32_t e : edges)
        if (ctx.contacts->edge_has_active_contacts(e)) out.push_back(InteractionKey::contact(e));
    }
  }
  append_joint_keys(bodies, ctx, h, out);
  append_soft_keys(bodies, ctx, h, out);
}

}  // namespace kelvo::physics
