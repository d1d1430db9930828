#pragma once
// Geometry of vertices bound to tetrahedral cells: barycentric weights in
// a tetrahedron, the distance from a point to a tetrahedron, the embedding
// of surface vertices into a body's cells, and the signed-volume sums over
// triangle lists that meshes and the solver use.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"

namespace kelvo::physics {

struct SoftBodyCell;
class CellTree;

// |signed volume| at or below this makes a cell degenerate (f32 epsilon).
inline constexpr float DEGENERATE_CELL_VOLUME = 1.1920929e-7f;

// Weights of x in the tetrahedron (p0..p3), unclamped (negative outside,
// summing to 1); none for a degenerate tetrahedron.
std::optional<std::array<float, 4>> tetrahedron_barycentric_coordinates(Vec3 x, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3);

// Squared distance from x to the tetrahedron: 0 inside (or on) a
// positively oriented cell, else the smallest squared distance to the
// faces seen from outside. A point inside an inverted cell is at a positive
// distance.
float point_tetrahedron_distance_squared(Vec3 x, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3);

// The current positions of a cell's four particles, in the cell's order.
std::array<Vec3, 4> cell_tetrahedron(const SoftBodyCell& cell, std::span<const SoftParticle> particles);
std::array<Vec3, 4> cell_tetrahedron(const SoftBodyCell& cell, std::span<const Vec3> positions);
// (p1 − p0) · ((p2 − p0) × (p3 − p0)) / 6.
float tetrahedron_signed_volume(const std::array<Vec3, 4>& t);

// Embeds every point into its nearest non-degenerate cell (cells at the
// given particle positions). None when there are no points, no faces
// (`face_count` 0) or no cells, or when a point finds no usable cell.
// Cost: one tree build plus a best-first search per point; a point whose
// nearest cell is degenerate falls back to sorting all cells by distance.
std::optional<std::vector<EmbeddedVertex>> bind_vertices_to_cells(std::span<const Vec3> points, std::size_t face_count,
                                                                  std::span<const SoftBodyCell> cells,
                                                                  std::span<const Vec3> particle_positions);

// Embeds one point into the tree's cells: the nearest cell, or when that
// one is degenerate the nearest non-degenerate one; none when no cell has
// a non-degenerate tetrahedron.
std::optional<EmbeddedVertex> embed_point(const CellTree& tree, Vec3 x);

// Σ a·(b×c)/6 over the triangles, corners from an explicit point list.
float points_volume(std::span<const MeshElement> triangles, std::span<const Vec3> points);
// The same with the corners at the particles' rest positions.
float particle_faces_rest_volume(std::span<const MeshElement> triangles, std::span<const SoftParticle> particles);
// The same over `triangle_indices` into `triangles`, each corner at its
// particle's solver translation when `solver_index[particle]` names one
// (a solver index beyond `solver_translations` counts as the origin), else
// at the particle's own position.
float solver_faces_volume(std::span<const std::uint32_t> triangle_indices, std::span<const MeshElement> triangles,
                          std::span<const std::uint32_t> solver_index, std::span<const Vec3> solver_translations,
                          std::span<const SoftParticle> particles);
// Adds (b×c)/6 to a's gradient, (c×a)/6 to b's and (a×b)/6 to c's per
// triangle; corners as in solver_faces_volume; `gradients` per particle.
void accumulate_volume_gradient(std::span<const std::uint32_t> triangle_indices, std::span<const MeshElement> triangles,
                                std::span<const std::uint32_t> solver_index, std::span<const Vec3> solver_translations,
                                std::span<const SoftParticle> particles, std::span<Vec3> gradients);

}  // namespace kelvo::physics
