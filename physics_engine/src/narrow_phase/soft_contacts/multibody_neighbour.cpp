/*
 * Tells whether contacts between two bodies are switched off because they are parent and child
 * links of one multibody and the joint between them disables contacts.
 */
#include "kelvo/physics/narrow_phase/multibody_neighbour.hpp"

#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"

namespace kelvo::physics {

bool multibody_link_neighbour_check(const MultibodyJointSet& multibodies, RigidBodyHandle asking,
                                    RigidBodyHandle neighbour) {
  const std::optional<MultibodyLinkEntry> a = multibodies.get(asking);
  const std::optional<MultibodyLinkEntry> b = multibodies.get(neighbour);
  if (!a || !b || !(a->multibody == b->multibody)) return false;
  const Multibody* mb = multibodies.get_multibody(a->multibody);
  if (mb == nullptr || a->link >= mb->links.size() || b->link >= mb->links.size()) return false;
  const MultibodyLink& la = mb->links[a->link];
  const MultibodyLink& lb = mb->links[b->link];
  // The root (link 0) has no parent.
  if (a->link != 0 && la.parent == b->link) return !la.joint.data.contacts_enabled;
  // The joint belongs to the child link, so the relation is tried from both ends; links further
  // apart, such as siblings, give false.
  if (b->link != 0 && lb.parent == a->link) return !lb.joint.data.contacts_enabled;
  return false;
}

}  // namespace kelvo::physics
