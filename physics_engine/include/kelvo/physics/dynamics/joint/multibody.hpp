#pragma once
// A reduced-coordinate articulation as the joint set and the islands see
// it: links in tree order, each with its body, its parent link (none for
// the root, link 0) and the joint to that parent. The dynamics state
// (coordinates, velocities, mass matrix) joins with the multibody solver.

#include <cstdint>
#include <vector>

#include "kelvo/physics/dynamics/joint/generic_joint.hpp"

namespace kelvo::physics {

struct MultibodyLink {
  RigidBodyHandle body;
  // Index of the parent link; NO_INDEX for the root.
  std::uint32_t parent = NO_INDEX;
  // Joint between the parent link's body (frame 1) and this body (frame 2).
  GenericJoint joint;
};

struct Multibody {
  std::vector<MultibodyLink> links;
  // Whether contacts between links of this multibody are computed.
  bool self_contacts_enabled = true;
};

}  // namespace kelvo::physics
