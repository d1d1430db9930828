#pragma once
// The parts of the world the island passes read: bodies and colliders,
// the contact graph, the joint sets and the soft bodies (which bind their
// cluster proxies and attached bodies). Missing parts are null and their
// links are simply absent (a collision-only world has no joints).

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
  const SoftBodySet* soft_bodies = nullptr;
};

}  // namespace kelvo::physics
