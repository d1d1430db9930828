#pragma once
// What the rigid narrow phase asks of the soft contacts: contacts between
// two deformable colliders, between a deformable and a rigid collider, and
// the soft margin a body carrying a soft body's cluster adds to its
// colliders' prediction distance. The default does nothing: no soft
// contacts are computed and margins are 0, which is exact for a world
// without soft bodies.

#include "kelvo/physics/narrow_phase/contact_pair.hpp"

namespace kelvo::physics {

class RigidBodySet;
class ColliderSet;
struct Collider;

class SoftContactServices {
public:
  virtual ~SoftContactServices() = default;
  // Refills the soft pair's cache (both colliders deformable) and sets
  // `had_soft_contact`.
  virtual void soft_pair_contacts(ContactPair& pair, const Collider&, const Collider&) {
    if (pair.soft_cache) pair.soft_cache->clear();
    pair.had_soft_contact = false;
  }
  // Exactly one collider deformable: fills or drops the pair's soft-rigid
  // contact block within `distance`.
  virtual void soft_rigid_pair_contacts(ContactPair& pair, ColliderHandle, const Collider&, ColliderHandle,
                                        const Collider&, const RigidBodySet&, float /*distance*/) {
    pair.soft_rigid_contacts.reset();
  }
  // Refreshes the self-contact state of every awake soft body's
  // deformable colliders in `states`, at the end of a contact pass with
  // soft bodies.
  virtual void refresh_self_contacts(SelfContactCache& /*states*/, const RigidBodySet&, const ColliderSet&) {}
  // The soft contact margin of a deformable collider's body.
  virtual float soft_contact_margin(const RigidBody&) const { return 0.f; }
};

}  // namespace kelvo::physics
