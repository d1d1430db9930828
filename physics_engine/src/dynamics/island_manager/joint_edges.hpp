#pragma once
// Small lookups the island passes share: a collider's parent, and the
// keyed edges and bound bodies that the joint sets contribute.

#include <vector>

#include "kelvo/physics/dynamics/island_manager/island_context.hpp"
#include "kelvo/physics/dynamics/island_manager/island_edge_key.hpp"
#include "kelvo/physics/dynamics/island_manager/persistent_islands.hpp"
#include "kelvo/physics/dynamics/joint/multibody.hpp"
#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics {

// The parent body of a live collider; the invalid handle otherwise.
RigidBodyHandle parent_of(const ColliderSet& colliders, ColliderHandle c);

// A multibody's chain edges rebuilt between its retained link bodies.
void update_multibody_chain(PersistentIslands& islands, RigidBodySet& bodies, MultibodyHandle h, const Multibody& mb);

// A soft body's keyed edges: its cluster proxies chained in cluster order
// (kind 3) and each attachment between its root proxy and the attached
// body (kind 2, ordinal = attachment index). Old edges of the owner go.
void update_soft_body_edges(PersistentIslands& islands, RigidBodySet& bodies, SoftBodyHandle h, const SoftBody& sb);
// Every impulse joint, multibody chain and soft body's edges as keyed
// edges (full rebuild).
void add_all_joint_edges(PersistentIslands& islands, RigidBodySet& bodies, const IslandContext& ctx);

// Appends the bodies joined to `h` by enabled impulse joints (joint-graph
// walk order), then those of its multibody's links.
void append_jointed_bodies(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                           std::vector<RigidBodyHandle>& out);

// Appends the bodies a soft body binds to `h`: for a cluster proxy of a
// live soft body, the bodies attached to it and its other cluster
// proxies; for a body soft bodies hang on, their root proxies.
void append_soft_bound_bodies(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                              std::vector<RigidBodyHandle>& out);
// Appends the soft-body attachment and cluster-slot keys of `h`.
void append_soft_keys(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                      std::vector<InteractionKey>& out);
// Appends the joint and multibody-slot keys of `h`.
void append_joint_keys(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                       std::vector<InteractionKey>& out);

}  // namespace kelvo::physics
