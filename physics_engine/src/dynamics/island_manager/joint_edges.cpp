/*
 * Turns joints, multibodies and soft bodies into links between rigid bodies, in two directions
 * that must agree. One side writes keyed edges into the persistent islands; the other lists, for a
 * single body, the keys of such edges or the bodies it is tied to. Chain keys carry a slot number
 * rather than a body, so both sides have to number the slots over the same filtered bodies.
 */
#include "dynamics/island_manager/joint_edges.hpp"

#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

namespace {

std::vector<RigidBodyHandle> link_bodies(const Multibody& mb) {
  std::vector<RigidBodyHandle> out;
  for (const MultibodyLink& l : mb.links) out.push_back(l.body);
  return out;
}

// The same filter that update_chain_edges applies: missing, fixed and disabled bodies take no
// chain slot. If the two differed, the keys listed here would not match the stored edges.
bool retained(const RigidBodySet& bodies, RigidBodyHandle h) {
  const RigidBody* b = bodies.get(h);
  return b != nullptr && !b->is_fixed() && b->enabled;
}

std::vector<RigidBodyHandle> cluster_proxies(const SoftBody& sb) {
  std::vector<RigidBodyHandle> out;
  for (const SoftCluster& c : sb.clusters)
    if (!c.proxy.is_invalid()) out.push_back(c.proxy);
  return out;
}

}  // namespace

RigidBodyHandle parent_of(const ColliderSet& colliders, ColliderHandle c) {
  const Collider* col = colliders.get(c);
  if (col == nullptr || !col->parent) return RigidBodyHandle::invalid();
  return col->parent->handle;
}

void update_multibody_chain(PersistentIslands& islands, RigidBodySet& bodies, MultibodyHandle h, const Multibody& mb) {
  islands.update_chain_edges(bodies, island_edge_kind::MULTIBODY_LINK, h.index, h.generation, link_bodies(mb));
}

// Old edges go first because add_edge ignores a key already present, which would keep an edge to a
// body since detached. The removal also queues the pairs for the split check, even when the same
// edge is added right back.
void update_soft_body_edges(PersistentIslands& islands, RigidBodySet& bodies, SoftBodyHandle h, const SoftBody& sb) {
  islands.update_chain_edges(bodies, island_edge_kind::SOFT_CHAIN, h.index, h.generation, cluster_proxies(sb));
  islands.remove_owner_edges(island_edge_kind::SOFT_ATTACHMENT, h.index, h.generation);
  for (std::uint32_t i = 0; i < sb.attachments.size(); ++i)
    islands.add_edge(bodies, IslandEdgeKey::soft(island_edge_kind::SOFT_ATTACHMENT, i, h), sb.root_proxy,
                     sb.attachments[i].body);
}

void add_all_joint_edges(PersistentIslands& islands, RigidBodySet& bodies, const IslandContext& ctx) {
  if (ctx.impulse_joints != nullptr) {
    for (const auto& edge : ctx.impulse_joints->graph().edges()) {
      const ImpulseJoint& j = edge.weight;
      // A disabled joint links nothing, here as in append_jointed_bodies and append_joint_keys.
      if (j.data.enabled == JointEnabled::Enabled)
        islands.add_edge(bodies, IslandEdgeKey::joint(j.handle), j.body1, j.body2);
    }
  }
  if (ctx.multibody_joints != nullptr) {
    ctx.multibody_joints->multibodies().for_each(
        [&](MultibodyHandle h, const Multibody& mb) { update_multibody_chain(islands, bodies, h, mb); });
  }
  if (ctx.soft_bodies != nullptr) {
    ctx.soft_bodies->bodies.for_each(
        [&](SoftBodyHandle h, const SoftBody& sb) { update_soft_body_edges(islands, bodies, h, sb); });
  }
}

void append_soft_bound_bodies(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                              std::vector<RigidBodyHandle>& out) {
  if (ctx.soft_bodies == nullptr) return;
  const RigidBody* b = bodies.get(h);
  if (b == nullptr) return;
  if (b->kind == RigidBodyKind::ClusterProxy)
    if (const SoftBody* sb = ctx.soft_bodies->get(b->soft_body)) {
      // The attached bodies are listed for whichever proxy is asked, though the stored edges run
      // from the root proxy; the cluster chain ties the proxies together.
      for (const ParticleAttachment& a : sb->attachments) out.push_back(a.body);
      for (const SoftCluster& c : sb->clusters)
        if (!c.proxy.is_invalid() && c.proxy != h) out.push_back(c.proxy);
    }
  if (const auto it = ctx.soft_bodies->attachment_index.find(h); it != ctx.soft_bodies->attachment_index.end())
    for (const AttachmentIndexEntry& e : it->second)
      if (const SoftBody* sb = ctx.soft_bodies->get(SoftBodyHandle{e.body_index, e.body_generation}))
        out.push_back(sb->root_proxy);
}

// A proxy lists the keys of its whole soft body, not only those that touch it. Asking several
// proxies therefore repeats keys, and the receiver has to cope with duplicates.
void append_soft_keys(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                      std::vector<InteractionKey>& out) {
  if (ctx.soft_bodies == nullptr) return;
  const RigidBody* b = bodies.get(h);
  if (b == nullptr) return;
  if (const SoftBody* sb = ctx.soft_bodies->get(b->soft_body)) {
    for (std::uint32_t i = 0; i < sb->attachments.size(); ++i)
      out.push_back(IslandEdgeKey::soft(island_edge_kind::SOFT_ATTACHMENT, i, b->soft_body));
    std::uint32_t c = 0;
    for (const SoftCluster& cl : sb->clusters) c += retained(bodies, cl.proxy) ? 1 : 0;
    // c retained proxies make c - 1 links: 4 clusters with one disabled proxy give c = 3 and slots
    // 0 and 1. Writing k + 1 < c instead of k < c - 1 keeps an unsigned zero from wrapping.
    for (std::uint32_t k = 0; k + 1 < c; ++k)
      out.push_back(IslandEdgeKey::soft(island_edge_kind::SOFT_CHAIN, k, b->soft_body));
  }
  // e.attachment serves as the key's ordinal, so it has to equal the index that
  // update_soft_body_edges used.
  if (const auto it = ctx.soft_bodies->attachment_index.find(h); it != ctx.soft_bodies->attachment_index.end())
    for (const AttachmentIndexEntry& e : it->second)
      out.push_back(IslandEdgeKey::soft(island_edge_kind::SOFT_ATTACHMENT, e.attachment,
                                        SoftBodyHandle{e.body_index, e.body_generation}));
}

void append_jointed_bodies(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                           std::vector<RigidBodyHandle>& out) {
  (void)bodies;
  if (ctx.impulse_joints != nullptr) {
    ctx.impulse_joints->for_each_body_joint(h, [&](std::uint32_t, const ImpulseJoint& j) {
      if (j.data.enabled != JointEnabled::Enabled) return;
      out.push_back(j.body1 == h ? j.body2 : j.body1);
    });
  }
  if (ctx.multibody_joints != nullptr) {
    // The link's multibody is taken to exist. All its bodies are appended, h included.
    if (const auto e = ctx.multibody_joints->get(h)) {
      for (const MultibodyLink& l : ctx.multibody_joints->get_multibody(e->multibody)->links) out.push_back(l.body);
    }
  }
}

void append_joint_keys(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                       std::vector<InteractionKey>& out) {
  if (ctx.impulse_joints != nullptr) {
    ctx.impulse_joints->for_each_body_joint(h, [&](std::uint32_t, const ImpulseJoint& j) {
      if (j.data.enabled == JointEnabled::Enabled) out.push_back(IslandEdgeKey::joint(j.handle));
    });
  }
  if (ctx.multibody_joints != nullptr) {
    if (const auto e = ctx.multibody_joints->get(h)) {
      // Only the count matters: with links A, B (fixed), C and D, m is 3, and slots 0 and 1 are
      // listed for whichever link is asked, matching update_multibody_chain.
      std::uint32_t m = 0;
      for (const MultibodyLink& l : ctx.multibody_joints->get_multibody(e->multibody)->links)
        m += retained(bodies, l.body) ? 1 : 0;
      for (std::uint32_t k = 0; k + 1 < m; ++k) out.push_back(IslandEdgeKey::multibody_link(k, e->multibody));
    }
  }
}

}  // namespace kelvo::physics
