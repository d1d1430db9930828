#pragma once
// What binds a body into its island, as keys: contact edges with active
// contacts (per collider, in walk order), enabled impulse joints, and the
// chain slots of its multibody. The local split moves these keys' records
// with a separated component. Nothing for a stale handle.

#include <vector>

#include "kelvo/physics/dynamics/island_manager/island_context.hpp"
#include "kelvo/physics/dynamics/island_manager/island_edge_key.hpp"

namespace kelvo::physics {

void interaction_keys(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                      std::vector<InteractionKey>& out);

}  // namespace kelvo::physics
