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
#include <unordered_map>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/physics/data/arena.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_body_builder.hpp"
#include "kelvo/physics/world_parts.hpp"

namespace kelvo::physics {

class RigidBodySet;
class ColliderSet;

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
  // A body was split in this step.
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
  // Run before a cluster's proxy body is removed: empties the cluster in
  // place (its particles lose one membership each, its mesh slots empty,
  // its proxy link cleared) and re-picks the body's root proxy. Nothing
  // for a stale body, a cluster beyond the list or one without proxy.
  void release_cluster_proxy(SoftBodyHandle h, std::uint32_t cluster);
  // Rebuilds `attachment_index` from every live body and clears the flag.
  void rebuild_attachment_index();
};

}  // namespace kelvo::physics
