#pragma once
// Volume contacts: when two closed soft meshes, or a closed soft mesh and
// a rigid collider, already overlap by a volume, each vertex of the
// overlapping surfaces gets a depth, the depths become area-weighted
// normal samples, and the samples are grouped into overlap regions (the
// particles to push, the direction and the volume). Everything is rebuilt
// per call from current positions; nothing is kept between calls.
//
// Depth lists hold one value per mesh vertex: -inf for no value, 0 or more
// inside the other body by that depth, a negative value outside but near.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"

namespace kelvo::physics {

class RigidBodySet;

namespace soft_contacts {

struct OverlapVertexSample {
  std::uint32_t vertex = NO_INDEX;
  // The vertex's share of the covered, area-weighted surface normal; its
  // length is the vertex's area weight.
  geometry::Vec3 normal;
  // The vertex's depth when finite and not below minus the sample margin,
  // else 0.
  float depth = 0.f;
};

// A sample list with the mesh and body its vertices belong to.
struct SampleSide {
  std::span<const OverlapVertexSample> samples;
  const CollisionMesh* mesh = nullptr;
  const SoftBody* body = nullptr;
};

// The volume part of a soft-rigid pair's cache.
struct RigidVolumeContacts {
  geometry::Quat rigid_rotation;
  std::vector<SoftOverlapRegion> regions;
  std::vector<float> vertex_depths;
  geometry::Vec3 reference_point;
};

// Vertices of faces that have a value (not -inf, not NaN) and no value
// themselves get offset minus their distance to the collider's surface:
// exactly one more ring of vertices.
void extend_ring(const CollisionMesh& mesh, const SoftBody& body, const Collider& collider, float offset,
                 std::vector<float>& values);
// Depths of the vertices inside `collider` (offset + distance to its
// surface) and, with `with_margin`, of those outside within `margin`
// (offset - distance), then one ring more; false when none got a value.
bool rigid_vertex_depths(const CollisionMesh& mesh, const SoftBody& body, const Collider& collider, bool with_margin,
                         float margin, float offset, std::vector<float>& out);
// Depths of the vertices against another soft side: near vertices (a
// face of the other mesh within `margin`) by their closest face, far ones
// inside by a component test of the faces that are not skipped and touch
// no near vertex; then one ring more. False when none got a value or the
// other collider has no face tree.
bool soft_vertex_depths(const CollisionMesh& mesh, const SoftBody& body, std::span<const std::uint8_t> skip,
                        const SoftPairSide& other, float margin, float offset, std::vector<float>& out);
// The distance of every flagged vertex to the collider's surface (-inf for
// the rest); false when no vertex was flagged.
bool vertex_surface_distances(const CollisionMesh& mesh, const SoftBody& body, std::span<const std::uint8_t> flags,
                              const Collider& collider, std::vector<float>& out);
// Samples of a closed mesh's vertices whose faces are covered by depths
// of at least -margin, in vertex order.
std::vector<OverlapVertexSample> overlap_vertex_samples(const CollisionMesh& mesh, const SoftBody& body,
                                                        std::span<const float> depths, float margin);
// The particle entries of some samples of one side (sample numbers into
// the side's list), summed per particle and sorted by particle index.
std::vector<SoftOverlapEntry> region_particle_normals(const SampleSide& side, std::span<const std::uint32_t> numbers);
// Regions of one or two sample lists: one region, or with `grid` > 1 a
// split by an n x n grid across the mean normal, cells without both
// sides merged into the nearest cell that has both.
std::vector<SoftOverlapRegion> partition_overlap_regions(const SampleSide& first, const SampleSide* second,
                                                         std::uint32_t grid);

// The regions of two overlapping closed meshes by inside flags: `a` is
// the face side of `manifold`, `b` its vertex side; crossing faces split
// each mesh into components answered by one containment test each,
// inside vertices take their distance to the other surface, one ring
// more comes in at negative depths. None when no vertex is inside.
// `b_inside` non-null gets b's inside flags (also when none is inside).
std::optional<std::vector<SoftOverlapRegion>> plain_overlap_regions(const SoftPairSide& a, const SoftPairSide& b,
                                                                    const SoftContactManifold& manifold,
                                                                    std::uint32_t grid,
                                                                    std::vector<std::uint8_t>* b_inside);

// The volume block of a soft pair: `first` is the side with the smaller
// collider handle and the face side of `manifold`. None without
// crossings, closed solid meshes, or overlap.
std::optional<SoftVolumeContacts> volume_pass(const SoftPairSide& first, const SoftPairSide& second,
                                              const SoftContactManifold& manifold, const SoftPairContext& context);
// The volume part of a soft-rigid pair, or none.
std::optional<RigidVolumeContacts> rigid_volume_pass(const SoftPairSide& soft, const Collider& rigid,
                                                     const RigidBodySet& bodies, const SoftPairContext& context);

// The region split count the settings ask for (at least 1).
std::uint32_t overlap_grid(const SoftRecoverySettings& settings);

}  // namespace soft_contacts

}  // namespace kelvo::physics
