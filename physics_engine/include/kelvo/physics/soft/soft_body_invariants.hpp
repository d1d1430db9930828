#pragma once
// The invariants of a soft-body record, checked in one pass. It reads only
// and allocates nothing unless a rule is broken; the first broken rule
// comes back as a sentence. Builds without NDEBUG (the tests' and the
// debug builds) also run it through `SoftBodySet::check_invariants` after
// every set operation that changes a body, and stop on the first breach.

#include <optional>
#include <string>

#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics {

class ColliderSet;
class RigidBodySet;

// Every stored particle index below the particle count; every cluster's
// particles strictly ascending; every present cluster's proxy a live
// cluster proxy naming (h, cluster index); `root_proxy` invalid or one of
// those proxies; one membership count per particle. With `colliders`
// also: every mesh of a present cluster whose collider is live is named
// back by that collider as (h, cluster, slot).
std::optional<std::string> soft_body_invariant_violation(const SoftBody& body, SoftBodyHandle h,
                                                         const RigidBodySet& bodies,
                                                         const ColliderSet* colliders = nullptr);

}  // namespace kelvo::physics
