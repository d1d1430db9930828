#pragma once
// The parts of the world the island passes read: bodies and colliders,
// the contact graph and the joint sets. Missing parts are null and their
// links are simply absent (a collision-only world has no joints).
// Soft-body couplings join once the soft-body set exists.

#include "kelvo/physics/dynamics/island_manager/contact_graph_view.hpp"
#include "kelvo/physics/world_parts.hpp"

namespace kelvo::physics {

class RigidBodySet;
class ColliderSet;

struct IslandContext {
  const ColliderSet* colliders = nullptr;
  const ContactGraphView* contacts = nullptr;
  const ImpulseJointSet* impulse_joints = nullptr;
  const MultibodyJointSet* multibody_joints = nullptr;
};

}  // namespace kelvo::physics
