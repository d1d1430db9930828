#pragma once
// Every soft body of a physics world, in the engine's generational arena,
// with the bookkeeping the step reads: the handles modified since the step
// last looked (also the "changed bodies" reported to the set's owner, and
// drained by the step; a handle may occur several times), the index from
// rigid bodies to the particle attachments hanging on them, and that
// index's rebuild flag.
//
// A new set holds four free slots; growth doubles. Lookups are O(1) and
// give none for a stale or out-of-range handle. Single-threaded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <unordered_map>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/physics/data/arena.hpp"
#include "kelvo/physics/dynamics/cluster_proxy.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_builder.hpp"
#include "kelvo/physics/world_parts.hpp"

namespace kelvo::physics {

class RigidBodySet;
class ColliderSet;
class ImpulseJointSet;
class EventHandler;
struct IntegrationParameters;

struct AttachmentIndexEntry {
  std::uint32_t body_index = NO_INDEX;
  std::uint32_t body_generation = NO_INDEX;
  // Index in the soft body's `attachments`.
  std::uint32_t attachment = NO_INDEX;
  friend bool operator==(const AttachmentIndexEntry&, const AttachmentIndexEntry&) = default;
};

struct RigidBodyHandleHash {
  std::size_t operator()(RigidBodyHandle h) const {
    return std::hash<std::uint64_t>{}((std::uint64_t{h.index} << 32) | h.generation);
  }
};

// Rigid body → every attachment that refers to it (bodies in slot order,
// attachments in list order).
using AttachmentIndex =
    std::unordered_map<RigidBodyHandle, std::vector<AttachmentIndexEntry>, RigidBodyHandleHash>;

struct SoftBodySet {
  Arena<SoftBody, SoftBodyHandle> bodies = Arena<SoftBody, SoftBodyHandle>::create(4);
  std::vector<SoftBodyHandle> modified;
  AttachmentIndex attachment_index;
  // Attachments disappeared with a removed body or removed particles: the
  // next pre-step rebuilds `attachment_index`.
  std::uint8_t attachment_index_dirty = 0;
  // A body was split in this step: cleared when the step's tear pass
  // (`post_solve_sync`) begins, set by each split.
  bool bodies_split = false;

  const SoftBody* get(SoftBodyHandle h) const { return bodies.get(h); }
  SoftBody* get_mut(SoftBodyHandle h) { return bodies.get_mut(h); }
  // Stops with "No element at index" for a handle that does not resolve.
  const SoftBody& index(SoftBodyHandle h) const { return bodies.index(h); }
  SoftBody& index_mut(SoftBodyHandle h) { return bodies.index_mut(h); }
  std::size_t len() const { return bodies.len(); }

  // Stores the body and lists it as modified.
  SoftBodyHandle insert(SoftBody body);
  // Frees the slot (reused last-freed-first with a newer generation) and
  // hands the body back; none for a stale handle. A body that had
  // attachments marks the attachment index dirty.
  std::optional<SoftBody> remove(SoftBodyHandle h);
  // Builds the body (refusing a faulty description before anything is
  // inserted), gives it one cluster 0 holding every particle with a new
  // proxy body, and the collision mesh of its own surface when it has one
  // (with its deformable collider when the description asks for one; a
  // collider that cannot be made leaves the mesh without one). Lists the
  // body as modified.
  fw::Expected<SoftBodyHandle, SoftBodyDescriptionError> insert(const SoftBodyBuilder& description,
                                                                 RigidBodySet& bodies, ColliderSet& colliders);
  // Takes the body out with its proxy bodies, their colliders and joints,
  // and drops its island links; none for a stale handle.
  std::optional<SoftBody> remove(SoftBodyHandle h, IslandManager* islands, RigidBodySet& bodies,
                                 ColliderSet& colliders, ImpulseJointSet* impulse_joints,
                                 MultibodyJointSet* multibody_joints);
  // --- clusters (soft_body_set_clusters.cpp)
  // A new cluster over the given particles (indices beyond the body
  // dropped, sorted, repeats dropped) with a new proxy body; none for a
  // stale handle or when no index remains.
  std::optional<std::uint32_t> add_cluster(SoftBodyHandle h, std::span<const std::uint32_t> particles,
                                           RigidBodySet& bodies);
  // Run before a cluster's proxy body is removed (the caller removes the
  // proxy): empties the cluster in place, removes the particles that lie
  // in no other cluster, moves the root proxy on and wakes it. Removing
  // the last present cluster removes the body. `body_removed` 2: nothing
  // done (stale body, cluster beyond the list or absent).
  ClusterRemoval remove_cluster(SoftBodyHandle h, std::uint32_t cluster, IslandManager* islands,
                                RigidBodySet& bodies, ColliderSet& colliders);
  // Rebuilds `attachment_index` from every live body and clears the flag.
  void rebuild_attachment_index();

  // Builds without NDEBUG stop ("soft body invariant broken", with the
  // rule) when the body (or, for the second form, any body) breaks an
  // invariant of `soft_body_invariant_violation`; release builds do
  // nothing. The set's operations that change bodies run it last.
  void check_invariants(SoftBodyHandle h, const RigidBodySet& bodies, const ColliderSet& colliders) const;
  void check_invariants(const RigidBodySet& bodies, const ColliderSet& colliders) const;

  // --- step synchronisation (soft_body_step_sync.cpp)
  // Start of a step, before the user changes: solid flags, the reaction
  // to `changed` (non-finite bodies disabled and listed, root proxies
  // woken or disabled), pending collider syncs, the authored velocity
  // margin, and the attachment index.
  void pre_step_sync(RigidBodySet& bodies, ColliderSet& colliders, const IntegrationParameters& params,
                     std::vector<SoftBodyHandle>& non_finite);
  // End of a step: the soft pre-step of every body, then proxies and
  // colliders of the bodies that ran; colliders whose pose or shape
  // changed are appended to `changed_colliders` for the broad phase.
  // Gives the number of bodies whose proxies and colliders it wrote.
  std::size_t end_step_sync(RigidBodySet& bodies, ColliderSet& colliders, const IntegrationParameters& params, float dt,
                     std::vector<SoftBodyHandle>& non_finite, std::vector<ColliderHandle>& changed_colliders);
  // Copies every present mesh's vertex positions into its snapshot.
  void refresh_position_snapshots();

  // --- tearing (soft_body_step_sync.cpp)
  // After the substep loop: every body whose write-back flagged tears gets
  // its tears taken and `step_sync`ed; each event then goes to the
  // handler (when given), in slot order. Gives the events handed on.
  std::size_t post_solve_sync(RigidBodySet& bodies, ColliderSet& colliders, ImpulseJointSet& joints,
                              EventHandler* events);
  // One body's tears: cracks, then cluster and body splits, proxies and
  // colliders re-synced, moved proxies' attachments rebased, root proxies
  // woken. None for a stale handle or when nothing was cut.
  std::optional<SoftTearEvent> step_sync(SoftBodyHandle h, const PendingTears& tears, RigidBodySet& bodies,
                                         ColliderSet& colliders, ImpulseJointSet& joints);

  // --- splits (soft_body_set_split.cpp); a handle that does not resolve
  // stops with "No element at index"
  // Splits every proxied cluster whose particles the seeds show fell
  // apart; true when one was split.
  bool split_torn_clusters(SoftBodyHandle h, std::span<const std::array<std::uint32_t, 2>> seeds,
                           RigidBodySet& bodies, ColliderSet& colliders, ImpulseJointSet& joints,
                           SoftTearEvent& report, std::vector<ProxyPoseRecord>& proxy_poses);
  // The first group keeps the cluster and its proxy; every other group
  // gets a new cluster with a new proxy, its part of the meshes (with
  // colliders) and the joints whose anchors lie nearest it.
  void split_cluster(SoftBodyHandle h, std::uint32_t cluster, std::span<const std::vector<std::uint32_t>> groups,
                     RigidBodySet& bodies, ColliderSet& colliders, ImpulseJointSet& joints, SoftTearEvent& report,
                     std::vector<ProxyPoseRecord>& proxy_poses);
  // The largest piece stays; every other touched piece becomes a body of
  // its own with its clusters, proxies, meshes and colliders. The new
  // handles in piece order; empty when the body stays whole.
  std::vector<SoftBodyHandle> split_torn_bodies(SoftBodyHandle h, std::span<const std::array<std::uint32_t, 2>> seeds,
                                                RigidBodySet& bodies, ColliderSet& colliders, ImpulseJointSet& joints,
                                                SoftTearEvent& report, std::vector<ProxyPoseRecord>& proxy_poses);

private:
  // Kept between steps so that the synchronisation allocates nothing once
  // the lists have grown.
  std::vector<SoftBodyHandle> sync_handles_;
  std::vector<std::pair<SoftBodyHandle, bool>> sync_inactive_;
  std::vector<SoftPreStepRequest> sync_requests_;
};

// The proxy settings a soft body hands to every new cluster proxy.
ClusterProxyDescription cluster_proxy_description(const SoftBody& body);

}  // namespace kelvo::physics
