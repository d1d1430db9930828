#pragma once
// Whether a contact-graph neighbour of a multibody link is its parent or
// child link joined without contacts between them.

#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

class MultibodyJointSet;

// True when `asking` and `neighbour` are links of one live multibody, one
// the other's parent, and the child's joint has contacts off; false in
// every other case (a body that is not a link, links of two multibodies).
bool multibody_link_neighbour_check(const MultibodyJointSet& multibodies, RigidBodyHandle asking,
                                    RigidBodyHandle neighbour);

}  // namespace kelvo::physics
