#pragma once
// One collision mesh against itself: inverted cells and the surface they
// touch, faces that cross other faces of the mesh (searched only when the
// mesh moved more than half its skin since the last search, or is known
// tangled), the vertex and edge passes in self mode, and the volume by
// which a closed mesh overlaps itself.

#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_records.hpp"

namespace kelvo::physics {

class ColliderSet;

namespace soft_contacts {

// Rewrites `state` for `side` (one mesh of a soft body and its collider).
void self_pass(SoftSelfContactState& state, const SoftPairSide& side, const SoftPairContext& context,
               SoftPassScratch& scratch);

// `out` gets 1 for each vertex of a face not flagged in `skip` whose
// point moved out along its normal by max(thickness / 2, 1e-4) lies
// inside the mesh itself, one test per component of such faces; true
// when any was flagged.
bool self_tangled_vertices(const CollisionMesh& mesh, const SoftBody& body, float thickness,
                           std::span<const std::uint8_t> skip, std::vector<std::uint8_t>& out);

// Keeps the states whose collider still exists and is deformable.
void prune_self_contacts(SelfContactCache& states, const ColliderSet& colliders);

}  // namespace soft_contacts

}  // namespace kelvo::physics
