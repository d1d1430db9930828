#pragma once
// The soft contact passes between two collision meshes: the vertex pass
// (vertices of one side against the faces of the other) and the edge pass
// (edge pairs whose closest points lie strictly inside both edges). Both
// read positions from the meshes' position snapshots and the face side's
// collider shape tree (leaf i is face i), rebuild their output from
// scratch on every call, and keep no state between calls.
//
// A query margin is skins + prediction distance + motion margins, all
// refused negative by collider and parameter validation; a negative or
// NaN margin reaching a pass is a broken invariant and stops the program
// in the box loosening.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/geometry/collider.hpp"
#include "kelvo/physics/narrow_phase/pair_manifold.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_records.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"

namespace kelvo::geometry {
class Bvh;
}

namespace kelvo::physics {

struct SoftBody;
class RigidBodySet;

// One side of a pass: a soft body, one of its collision meshes and that
// mesh's deformable collider.
struct SoftPairSide {
  const SoftBody* body = nullptr;
  const CollisionMesh* mesh = nullptr;
  ColliderHandle collider_handle;
  const Collider* collider = nullptr;
};

// Present in self mode only: the mesh's self-crossing faces and vertices
// and its crossing face pairs.
struct SelfCrossingFlags {
  std::vector<std::uint8_t> faces;
  std::vector<std::uint8_t> vertices;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
};

struct SoftPairContext {
  // Parents' soft prediction distances (motion margins); none: 0.
  const RigidBodySet* bodies = nullptr;
  const IntegrationParameters* params = nullptr;
  float dt = 0.f;
};

namespace soft_contacts {

// The face tree of a deformable collider's shape (triangle mesh or
// polyline), or none.
const geometry::Bvh* face_tree(const Collider& collider);

// The soft prediction distance of a deformable collider's live parent
// body, else 0.
float motion_margin(const SoftPairContext& context, const Collider& collider);

// Scratch of the vertex and edge passes, kept across calls so a warm pass
// does not allocate.
struct SoftPassScratch {
  std::vector<SoftVertexContact> candidates;
  std::vector<SoftVertexContact> sorted;
  std::vector<std::uint32_t> labels;
  // Crossing adjacency: face-side faces crossed by each vertex-side face.
  std::vector<std::uint32_t> cross_offsets;
  std::vector<std::uint32_t> cross_faces;
  // Edge pass: faces of each side that cross the other mesh.
  std::vector<std::uint8_t> first_crossings;
  std::vector<std::uint8_t> second_crossings;
  // Soft-rigid vertex contacts: (vertex, manifold) candidates and the
  // previous update's list, read for warm start.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rigid_candidates;
  std::vector<SoftRigidVertexContact> previous_rigid;
  // The meshes of this step's self passes.
  std::vector<SoftPairSide> self_sides;
};

// Fills `manifold` with the contacts of `vertex_side`'s vertices against
// `face_side`'s faces. `self_flags` non-null: self mode (one mesh on both
// sides). `siblings`: the bodies are pieces of one torn body.
void vertex_pass(SoftContactManifold& manifold, const SoftPairSide& face_side, const SoftPairSide& vertex_side,
                 const SelfCrossingFlags* self_flags, bool siblings, const SoftPairContext& context,
                 SoftPassScratch& scratch);

// Fills `block` with the edge contacts of the two sides; false when the
// pair has no edge block (speculation off and both meshes closed, or no
// face tree on the second side).
bool edge_contact_pass(SoftEdgeContacts& block, const SoftPairSide& first_side, const SoftPairSide& second_side,
                       const SelfCrossingFlags* self_flags, bool siblings, const SoftPairContext& context,
                       SoftPassScratch& scratch);

// The manifold of a vertex's candidates whose world normal (out of the
// rigid shape) lines up best with the vertex's normal: `first` with
// `alignment` to start, then each later entry of `tail` that is strictly
// larger in the total order of floats. `alignment_of` gives a manifold's
// alignment.
// Orders floats as the IEEE total order does (-NaN < -inf < ... < -0 <
// +0 < ... < inf < NaN).
bool total_order_less(float a, float b);
template <class AlignmentOf>
std::pair<std::uint32_t, float> best_aligned_manifold(std::span<const std::pair<std::uint32_t, std::uint32_t>> tail,
                                                      std::uint32_t first, float alignment,
                                                      AlignmentOf&& alignment_of) {
  std::pair<std::uint32_t, float> best{first, alignment};
  for (const auto& [vertex, manifold] : tail) {
    (void)vertex;
    const float a = alignment_of(manifold);
    if (total_order_less(best.second, a)) best = {manifold, a};
  }
  return best;
}

// The vertex contacts of a deformable collider against a convex rigid
// collider, from the faces that the pair's raw rigid manifolds touch: one
// per vertex within `distance` of the shape's surface (skins taken off),
// facing the shape, with its best-aligned manifold (alignment at least
// 0.7); sorted by vertex, each carrying the previous update's impulses of
// the same vertex. `soft` is the soft side (collider 1 or 2 of the pair,
// as `soft_first` tells); `rigid` the other collider. Previous contacts
// go out whole for a shape that is not convex. Returns into `out`, which
// is emptied first; `previous` is read only.
void soft_collider_vertex_contacts(std::vector<SoftRigidVertexContact>& out,
                                   std::span<const SoftRigidVertexContact> previous,
                                   std::span<const PairManifold> raw_manifolds, const SoftPairSide& soft,
                                   bool soft_first, const Collider& first_collider, const Collider& rigid,
                                   float distance, SoftPassScratch& scratch);

}  // namespace soft_contacts

}  // namespace kelvo::physics
