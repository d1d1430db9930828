/*
 * Answers local questions about soft body elements: how damaged one is, whether an edge is cut,
 * which elements meet across a face, which cell can carry a point and where an offset vertex lies.
 * Neighbour search takes two steps that share one face map: elements are first entered under their
 * sorted faces, then looked up by the same keys. Both steps must use the same particle, because
 * faces touching it are left out.
 */
#include "kelvo/physics/soft/soft_element_operations.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"
#include "kelvo/physics/soft/vertex_geometry.hpp"

namespace kelvo::physics {

namespace {

// The map is keyed with the smaller particle first, so the order of the arguments does not matter.
// An edge it lacks leaves the value as it was.
void raise_by_edge(float& best, std::uint32_t a, std::uint32_t b, const EdgeDamageMap& damage) {
  const auto it = damage.find({std::min(a, b), std::max(a, b)});
  // `d > best` is false for NaN, so a NaN never replaces a number.
  if (it != damage.end() && it->second > best) best = it->second;
}

template <class F>
void for_each_face_without(std::span<const std::uint32_t> element, std::uint32_t p, F&& f) {
  // Leaving out one corner at a time gives the faces. For {4,1,7,3} and p = 7, only the face
  // without 7 survives, sorted to (1,3,4). A triangle {5,2,9} with p = 9 gives the edge (2,5),
  // with NO_INDEX in the third place.
  for (std::size_t skip = 0; skip < element.size(); ++skip) {
    std::array<std::uint32_t, 3> key{NO_INDEX, NO_INDEX, NO_INDEX};
    std::size_t k = 0;
    bool has_p = false;
    for (std::size_t i = 0; i < element.size() && k < 3; ++i) {
      if (i == skip) continue;
      has_p = has_p || element[i] == p;
      key[k++] = element[i];
    }
    if (has_p) continue;
    // At most three entries: a three-compare network. (std::sort over a
    // runtime length made GCC 12 warn of reads past the array.)
    if (k > 1 && key[1] < key[0]) std::swap(key[0], key[1]);
    if (k > 2) {
      if (key[2] < key[1]) std::swap(key[1], key[2]);
      if (key[1] < key[0]) std::swap(key[0], key[1]);
    }
    f(key);
  }
}

}  // namespace

float triangle_damage(const std::array<std::uint32_t, 3>& t, const EdgeDamageMap& damage) {
  float best = 0.f;
  raise_by_edge(best, t[0], t[1], damage);
  raise_by_edge(best, t[0], t[2], damage);
  raise_by_edge(best, t[1], t[2], damage);
  return best;
}

// The cell's own damage is the floor: 0.3 with edges at 0.2 and 0.5 gives 0.5.
float tetrahedron_damage(const SoftBodyCell& cell, const EdgeDamageMap& damage) {
  float best = cell.damage;
  const auto& p = cell.particles;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) raise_by_edge(best, p[i], p[j], damage);
  return best;
}

// Being marked is not enough: both ends must be marked and lie in different components.
// Non-structural edges never count as severed, but that test applies to the Edges kind alone.
bool edge_severed(const SoftBodyEdge& edge, ElementKind kind, std::span<const std::uint8_t> marks,
                  std::span<const std::uint32_t> components) {
  if (kind == ElementKind::Edges && edge.structural == 0) return false;
  const auto [a, b] = edge.particles;
  return soft_detail::at(marks, a) != 0 && soft_detail::at(marks, b) != 0 &&
         soft_detail::at(components, a) != soft_detail::at(components, b);
}

std::optional<EmbeddingCell> find_embedding_cell(const SoftBody& body, Vec3 point) {
  std::vector<std::pair<float, std::uint32_t>> order;
  order.reserve(body.cells.size());
  for (std::uint32_t c = 0; c < body.cells.size(); ++c) {
    const auto t = cell_tetrahedron(body.cells[c], body.particles);
    order.emplace_back(point_tetrahedron_distance_squared(point, t[0], t[1], t[2], t[3]), c);
  }
  // Pairs compare by distance, then by cell index, so ties go to the lower cell and the result is
  // repeatable.
  std::sort(order.begin(), order.end());
  for (const auto& [distance, c] : order) {
    const auto t = cell_tetrahedron(body.cells[c], body.particles);
    // A cell that yields no coordinates is passed over for the next nearest.
    if (auto w = tetrahedron_barycentric_coordinates(point, t[0], t[1], t[2], t[3])) return EmbeddingCell{*w, c};
  }
  return std::nullopt;
}

std::optional<Vec3> vertex_offset_position(const CollisionMesh& mesh, const SoftBody& body, std::uint32_t v,
                                           float offset) {
  // The faces of v lie between offsets v and v + 1, so both entries must exist.
  if (v >= mesh.vertex_count() || v + 1 >= mesh.vertex_face_offsets.size()) return std::nullopt;
  Vec3 sum;
  for (std::uint32_t i = mesh.vertex_face_offsets[v]; i < mesh.vertex_face_offsets[v + 1]; ++i) {
    const std::optional<Vec3> n = mesh.face_normal(body, mesh.vertex_faces[i]);
    if (!n) return std::nullopt;
    sum = sum + *n;
  }
  // Normals that cancel have length 0, and the infinite inverse is rejected here instead of
  // spreading into the position.
  const float inverse_length = 1.f / norm(sum);
  if (!(std::isfinite(inverse_length) && inverse_length > 0.f)) return std::nullopt;
  // The step is exactly the offset long: a sum of (0,0,2) with offset 0.1 moves the vertex by
  // (0,0,0.1).
  return mesh.vertex_position(body, v) + sum * (inverse_length * offset);
}

// Entries are appended without a check, so adding an element twice lists it twice.
void add_element_faces_excluding_particle(std::span<const std::uint32_t> element, std::uint32_t element_index,
                                          std::uint32_t p, FaceIncidence& map) {
  for_each_face_without(element, p, [&](const std::array<std::uint32_t, 3>& key) { map[key].push_back(element_index); });
}

// The set carries over between calls, so a flood fill reports each element once. An element that
// was entered in the map finds itself too, unless the caller has already marked it visited.
void collect_face_neighbours_excluding_particle(std::span<const std::uint32_t> element, std::uint32_t p,
                                                const FaceIncidence& map, std::unordered_set<std::uint32_t>& visited,
                                                std::vector<std::uint32_t>& out) {
  for_each_face_without(element, p, [&](const std::array<std::uint32_t, 3>& key) {
    const auto it = map.find(key);
    if (it == map.end()) return;
    for (const std::uint32_t e : it->second)
      if (visited.insert(e).second) out.push_back(e);
  });
}

}  // namespace kelvo::physics
