#pragma once
// What the rigid narrow phase asks of the soft contacts: contacts between
// two deformable colliders, between a deformable and a rigid collider,
// each soft mesh against itself, and the soft margin a body carrying a
// soft body's cluster adds to its colliders' prediction distance. A world
// without soft bodies passes no services at all and skips every call.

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
  virtual void soft_pair_contacts(ContactPair& pair, const Collider&, const Collider&) = 0;
  // Exactly one collider deformable: fills or drops the pair's soft-rigid
  // contact block within `distance`.
  virtual void soft_rigid_pair_contacts(ContactPair& pair, ColliderHandle, const Collider&, ColliderHandle,
                                        const Collider&, const RigidBodySet&, float distance) = 0;
  // Refreshes the self-contact state of every awake soft body's
  // deformable colliders in `states`, at the end of a contact pass with
  // soft bodies.
  virtual void refresh_self_contacts(SelfContactCache& states, const RigidBodySet&, const ColliderSet&) = 0;
  // The soft contact margin of a deformable collider's body.
  virtual float soft_contact_margin(const RigidBody&) const = 0;
};

}  // namespace kelvo::physics
