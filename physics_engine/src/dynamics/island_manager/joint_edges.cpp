#include "dynamics/island_manager/joint_edges.hpp"

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"

namespace kelvo::physics {

RigidBodyHandle parent_of(const ColliderSet& colliders, ColliderHandle c) {
  const Collider* col = colliders.get(c);
  if (col == nullptr || !col->parent) return RigidBodyHandle::invalid();
  return col->parent->handle;
}

void add_all_joint_edges(PersistentIslands& islands, RigidBodySet& bodies, const IslandContext& ctx) {
  (void)islands;
  (void)bodies;
  (void)ctx;
}

void append_jointed_bodies(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                           std::vector<RigidBodyHandle>& out) {
  (void)bodies;
  (void)ctx;
  (void)h;
  (void)out;
}

void append_joint_keys(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                       std::vector<InteractionKey>& out) {
  (void)bodies;
  (void)ctx;
  (void)h;
  (void)out;
}

}  // namespace kelvo::physics
