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

  // Cuts the multibody at the joint of link `t`: link 0 and link t become
  // roots of separate multibodies (their joints replaced by fixed joints),
  // every other link follows its parent. Results in the order their roots
  // were met; link numbers and parents renumbered within each.
  std::vector<Multibody> split_at_link(std::uint32_t t) const;
};

}  // namespace kelvo::physics
