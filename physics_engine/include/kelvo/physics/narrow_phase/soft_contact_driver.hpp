#pragma once
// The soft contact services the narrow phase calls for a world with soft
// bodies: the soft pair update (both vertex passes, the edge pass with its
// stand-down, the volume pass, numbering), the soft-rigid update (volume
// regions and vertex contacts), the self passes and the soft contact
// margin of a cluster proxy.
// Built per collision detection over the step's soft-body set and
// parameters. A pair's manifolds and edge list keep their storage from
// update to update, so a warm soft pair does not allocate.

#include "kelvo/physics/narrow_phase/contact_pair.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_services.hpp"

namespace kelvo::physics {

struct SoftBodySet;
class NarrowPhase;

class SoftContactDriver final : public SoftContactServices {
public:
  // `scratch` outlives the driver (the pipeline keeps it), so warm steps
  // reuse its lists.
  SoftContactDriver(const SoftBodySet& soft_bodies, const RigidBodySet& bodies, const IntegrationParameters& params,
                    soft_contacts::SoftPassScratch& scratch)
      : soft_bodies_(&soft_bodies), bodies_(&bodies), params_(&params), scratch_(&scratch) {}

  // Rebuilds the soft pair's cache: manifold 0 has collider 1 as face
  // side, manifold 1 collider 2; then the edge block (absent when the edge
  // pass declines or stands down); the volume block (absent without
  // overlap); contacts numbered; the soft-contact
  // flag set when any list holds a contact. A side that does not resolve
  // (body, cluster with a proxy, mesh slot) leaves the cache empty, as do
  // two meshes of one cluster, clusters sharing a particle, meshes of one
  // body without inter-cluster contacts, and bodies with no free particle.
  void soft_pair_contacts(ContactPair& pair, const Collider& c1, const Collider& c2) override;
  // Exactly one collider deformable: its overlap regions with the other
  // collider and its vertex contacts against it (convex shapes only) into
  // the pair's soft-rigid cache, which is dropped when it ends up empty or
  // the deformable side does not resolve. Two deformable or two rigid
  // colliders: nothing changes.
  void soft_rigid_pair_contacts(ContactPair& pair, ColliderHandle h1, const Collider& c1, ColliderHandle h2,
                                const Collider& c2, const RigidBodySet& bodies, float distance) override;
  // Every qualifying mesh (its body's root proxy awake and enabled, a
  // free particle, its cluster with a proxy, a collider asked for and
  // inter-cluster contacts on) gets its state rewritten by the self pass;
  // states of colliders gone or no longer deformable are dropped; others
  // keep their content.
  void refresh_self_contacts(SelfContactCache& states, const RigidBodySet& bodies,
                             const ColliderSet& colliders) override;
  // The proxy's soft prediction distance.
  float soft_contact_margin(const RigidBody& body) const override { return body.soft_prediction_distance; }

  // The pair's side for a deformable collider, or none when its body,
  // cluster (with a proxy) or mesh slot does not resolve.
  std::optional<SoftPairSide> resolve_side(ColliderHandle handle, const Collider& collider) const;

private:
  const SoftBodySet* soft_bodies_;
  const RigidBodySet* bodies_;
  const IntegrationParameters* params_;
  soft_contacts::SoftPassScratch* scratch_;
};

struct SoftContactCounts {
  // Vertex contacts of soft pairs and of soft-rigid pairs.
  std::size_t vertex = 0;
  std::size_t edge = 0;
  std::size_t volume_regions = 0;
  // Vertex and edge contacts of the meshes against themselves.
  std::size_t self = 0;
};
// Totals over the narrow phase's soft and soft-rigid pairs as their last
// update left them.
SoftContactCounts count_soft_contacts(const NarrowPhase& narrow_phase);

// Soft pair: flag cleared and cache emptied; any other pair: its rigid
// contacts cleared.
void clear_contact_pair(ContactPair& pair);

}  // namespace kelvo::physics
