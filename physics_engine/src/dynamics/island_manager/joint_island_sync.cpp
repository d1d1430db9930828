// The joint sets' logs turned into wake-ups and persistent-island edges.

#include "dynamics/island_manager/joint_edges.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

namespace {

// The same condition under which add_body grants a persistent island; other bodies neither wake a
// partner nor get woken by the rules below.
bool takes_part(const RigidBody* b) { return b != nullptr && !b->is_fixed() && b->enabled; }

}  // namespace

void IslandManager::wake_joint_bodies(RigidBodySet& bodies, ImpulseJointSet* impulse_joints,
                                      MultibodyJointSet* multibody_joints) {
  std::vector<RigidBodyHandle> wake;
  // Taking the logs also empties them, so each request is served once.
  if (impulse_joints != nullptr) wake = std::exchange(impulse_joints->to_wake_up, {});
  if (multibody_joints != nullptr) {
    const std::vector<RigidBodyHandle> more = std::exchange(multibody_joints->to_wake_up, {});
    wake.insert(wake.end(), more.begin(), more.end());
  }
  for (const RigidBodyHandle h : wake) wake_up(bodies, h, true);
}

// For each change, bodies are woken while their islands are still apart, and only then is the edge
// added. merge clears the sleeping flag when just one side sleeps, and without that flag wake_up
// no longer restarts the timers of all members.
void IslandManager::apply_joint_changes(RigidBodySet& bodies, ImpulseJointSet* impulse_joints,
                                        MultibodyJointSet* multibody_joints) {
  // Two bodies of which exactly one sleeps: the sleeping one wakes.
  auto wake_rule = [&](RigidBodyHandle a, RigidBodyHandle b) {
    const RigidBody* ba = bodies.get(a);
    const RigidBody* bb = bodies.get(b);
    // With a asleep and b awake, a wakes. With both asleep, both stay so, and the new edge joins
    // two sleeping islands.
    if (!takes_part(ba) || !takes_part(bb) || ba->sleeping == bb->sleeping) return;
    wake_up(bodies, ba->sleeping ? a : b, true);
  };
  if (impulse_joints != nullptr) {
    impulse_joints->jointed_pairs.clear();
    impulse_joints->export_changes();
    const std::vector<JointGraphEvent> events = std::exchange(impulse_joints->events, {});
    for (const JointGraphEvent& e : events) {
      if (e.kind == JointGraphEventKind::JointDetached) {
        persistent_.remove_edge(IslandEdgeKey::joint(e.joint));
      } else {
        // Any kind other than a detach counts as an attach; add_edge ignores a key already stored.
        wake_rule(e.body1, e.body2);
        persistent_.add_edge(bodies, IslandEdgeKey::joint(e.joint), e.body1, e.body2);
      }
    }
  }
  if (multibody_joints != nullptr) {
    const std::vector<MultibodyHandle> changed = std::exchange(multibody_joints->changed_multibodies, {});
    for (const MultibodyHandle h : changed) {
      const Multibody* mb = multibody_joints->get_multibody(h);
      if (mb == nullptr) {
        // The multibody is gone, but its handle still spells the keys of its old chain.
        persistent_.remove_owner_edges(island_edge_kind::MULTIBODY_LINK, h.index, h.generation);
        continue;
      }
      bool any_awake = false;
      bool any_asleep = false;
      for (const MultibodyLink& l : mb->links) {
        const RigidBody* b = bodies.get(l.body);
        if (!takes_part(b)) continue;
        any_awake = any_awake || !b->sleeping;
        any_asleep = any_asleep || b->sleeping;
      }
      // A mix of awake and sleeping links wakes the sleepers. Each body is looked up again,
      // because waking one link wakes its whole sleeping persistent island and may already cover
      // the next.
      if (any_awake && any_asleep)
        for (const MultibodyLink& l : mb->links)
          if (const RigidBody* b = bodies.get(l.body); takes_part(b) && b->sleeping) wake_up(bodies, l.body, true);
      update_multibody_chain(persistent_, bodies, h, *mb);
    }
  }
}

// The changed list belongs to the caller and is not emptied here. As with joints, sleepers wake
// before update_soft_body_edges can merge their islands.
void IslandManager::apply_soft_body_changes(RigidBodySet& bodies, const SoftBodySet& soft_bodies,
                                            std::span<const SoftBodyHandle> changed) {
  for (const SoftBodyHandle h : changed) {
    if (const SoftBody* sb = soft_bodies.get(h)) {
      // The root proxy and each attached body: one asleep, one awake
      // wakes the sleeper.
      for (const ParticleAttachment& a : sb->attachments) {
        // Looked up anew for each attachment, since an earlier round may already have woken the
        // root.
        const RigidBody* root = bodies.get(sb->root_proxy);
        const RigidBody* other = bodies.get(a.body);
        if (takes_part(root) && takes_part(other) && root->sleeping != other->sleeping)
          wake_up(bodies, root->sleeping ? sb->root_proxy : a.body, true);
      }
      // The proxies move as one: any awake wakes the rest.
      bool any_awake = false;
      // Checked after the attachments, because an attached body may just have woken a proxy.
      for (const SoftCluster& c : sb->clusters)
        if (const RigidBody* p = bodies.get(c.proxy); takes_part(p) && !p->sleeping) any_awake = true;
      if (any_awake)
        for (const SoftCluster& c : sb->clusters)
          if (const RigidBody* p = bodies.get(c.proxy); takes_part(p) && p->sleeping) wake_up(bodies, c.proxy, true);
      update_soft_body_edges(persistent_, bodies, h, *sb);
    } else {
      // Both kinds of edge are keyed by the owner's index and generation, so the dead handle is
      // enough to find them.
      persistent_.remove_owner_edges(island_edge_kind::SOFT_CHAIN, h.index, h.generation);
      persistent_.remove_owner_edges(island_edge_kind::SOFT_ATTACHMENT, h.index, h.generation);
    }
  }
}

}  // namespace kelvo::physics
