#pragma once
// Small per-element operations of building and tearing: damage read by
// crack propagation, the embedding search of a point, offset vertex
// positions, and the face-incidence maps tearing walks.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_tearing_types.hpp"

namespace kelvo::physics {

struct EdgeKeyHash {
  std::size_t operator()(const std::array<std::uint32_t, 2>& e) const {
    return std::hash<std::uint64_t>{}((std::uint64_t{e[0]} << 32) | e[1]);
  }
};
// (smaller particle, larger particle) → damage.
using EdgeDamageMap = std::unordered_map<std::array<std::uint32_t, 2>, float, EdgeKeyHash>;

// The largest of 0 and the recorded damage of the triangle's three edges.
float triangle_damage(const std::array<std::uint32_t, 3>& triangle, const EdgeDamageMap& damage);
// The largest of the cell's own damage and its six edges' recorded damage;
// a NaN in the map never replaces a number.
float tetrahedron_damage(const SoftBodyCell& cell, const EdgeDamageMap& damage);

// Whether pruning after a crack drops the edge: both ends marked (in use by
// the body's elements) and in different components. A free edge of an
// edge-only body (structural flag clear) is an element itself and is never
// severed. An end beyond `marks` or `components` stops the program.
bool edge_severed(const SoftBodyEdge& edge, ElementKind kind, std::span<const std::uint8_t> marks,
                  std::span<const std::uint32_t> components);

struct EmbeddingCell {
  std::array<float, 4> weights{};
  std::uint32_t cell = NO_INDEX;
};
// The nearest cell (ties in cell order) in which `point` has barycentric
// coordinates; none without cells or when every cell is degenerate.
std::optional<EmbeddingCell> find_embedding_cell(const SoftBody& body, Vec3 point);

// Vertex v pushed `offset` along the normalised sum of its faces' normals;
// none for a vertex beyond the mesh, a face without a normal, or a sum
// that cannot be normalised.
std::optional<Vec3> vertex_offset_position(const CollisionMesh& mesh, const SoftBody& body, std::uint32_t v,
                                           float offset);

struct FaceKeyHash {
  std::size_t operator()(const std::array<std::uint32_t, 3>& f) const {
    std::size_t h = 1469598103934665603ull;
    for (const std::uint32_t v : f) h = (h ^ v) * 1099511628211ull;
    return h;
  }
};
// A face (an element without one of its entries) sorted ascending and
// padded with NO_INDEX → the elements having it.
using FaceIncidence = std::unordered_map<std::array<std::uint32_t, 3>, std::vector<std::uint32_t>, FaceKeyHash>;

// Files `element_index` under each face of `element` (two to four
// particles) that does not contain `p`.
void add_element_faces_excluding_particle(std::span<const std::uint32_t> element, std::uint32_t element_index,
                                          std::uint32_t p, FaceIncidence& map);
// Appends, in list order, every element filed under a face of `element`
// without `p` that is not yet in `visited` (adding it there).
void collect_face_neighbours_excluding_particle(std::span<const std::uint32_t> element, std::uint32_t p,
                                                const FaceIncidence& map, std::unordered_set<std::uint32_t>& visited,
                                                std::vector<std::uint32_t>& out);

}  // namespace kelvo::physics
