#pragma once
// The invariants of a soft-body record, checked in one pass: tests run it
// after every operation on a body, and debug builds after insertion. It
// reads only; the first broken rule comes back as a sentence.

#include <optional>
#include <string>

#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics {

class RigidBodySet;

// Every stored particle index below the particle count; every cluster's
// particles strictly ascending; every present cluster's proxy a live
// cluster proxy naming (h, cluster index); `root_proxy` invalid or one of
// those proxies; one membership count per particle.
std::optional<std::string> soft_body_invariant_violation(const SoftBody& body, SoftBodyHandle h,
                                                         const RigidBodySet& bodies);

}  // namespace kelvo::physics
