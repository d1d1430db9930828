// Collision-mesh repair after tearing: segments cut at torn edges, direct
// faces moved onto particle copies, embedded faces kept from straddling
// two pieces.

#include "kelvo/physics/soft/collision_mesh_repair.hpp"

#include <algorithm>
#include <compare>
#include <map>
#include <unordered_map>

#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/soft_tearing.hpp"
#include "kelvo/physics/soft/vertex_geometry.hpp"

namespace kelvo::physics {

namespace {

using soft_detail::at;

}  // namespace

// Each split {d, e, f, g} turns a segment d-e into d-f and g-e, whichever way the segment runs.
// With particles {10, 11}, segment {0, 1} and split {10, 11, 12, 13}, the particles grow to {10,
// 11, 12, 13}, the segment becomes {0, 2} and {3, 1} is added.
void split_torn_segments(DirectBinding& binding, std::vector<MeshElement>& faces,
                         std::span<const std::array<std::uint32_t, 4>> edge_splits) {
  for (const auto& [d, e, f, g] : edge_splits) {
    // Fixed before the loop so that segments added for this split are not visited again. Later
    // splits do see them.
    const std::size_t n = faces.size();
    for (std::size_t i = 0; i < n; ++i) {
      const MeshElement face = faces[i];
      if (element_arity(face) != 2) continue;
      const std::uint32_t pa = at(binding.particles, face[0]);
      const std::uint32_t pb = at(binding.particles, face[1]);
      std::uint32_t m = NO_INDEX, o = NO_INDEX;
      if (pa == d && pb == e) {
        m = f;
        o = g;
      } else if (pa == e && pb == d) {
        m = g;
        o = f;
      } else {
        continue;
      }
      const auto k = static_cast<std::uint32_t>(binding.particles.size());
      binding.particles.push_back(m);
      binding.particles.push_back(o);
      faces[i][1] = k;
      faces.push_back({k + 1, face[1], NO_INDEX});
    }
  }
}

// Moves faces whose corners no longer share a body element onto a combination of particle copies
// that does. A face stays unchanged if its corners still share an element or if no combination
// fits.
void reattach_faces_to_particle_copies(DirectBinding& binding, std::vector<MeshElement>& faces, const SoftBody& body,
                                       std::span<const std::array<std::uint32_t, 2>> copies) {
  // 1. Roots and their copies, in list order.
  std::unordered_map<std::uint32_t, std::uint32_t> root_of;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> copies_of;
  for (const auto& [copy, source] : copies) {
    // A copy of a copy is traced back to the first original, provided the earlier copy comes first
    // in the list. {8, 3} followed by {9, 8} gives particle 3 the list {3, 8, 9}.
    const auto it = root_of.find(source);
    const std::uint32_t root = it == root_of.end() ? source : it->second;
    root_of[copy] = root;
    auto& list = copies_of[root];
    if (list.empty()) list.push_back(root);
    list.push_back(copy);
  }
  // 2. The first vertex bound to each particle.
  std::unordered_map<std::uint32_t, std::uint32_t> vertex_of;
  for (std::size_t v = 0; v < binding.particles.size(); ++v)
    vertex_of.emplace(binding.particles[v], static_cast<std::uint32_t>(v));
  // 3.
  for (MeshElement& face : faces) {
    const std::uint32_t c = element_arity(face);
    if (c == 0) continue;
    std::array<std::uint32_t, 3> corner{NO_INDEX, NO_INDEX, NO_INDEX};
    std::array<std::vector<std::uint32_t>, 3> candidates;
    std::uint64_t combinations = 1;
    for (std::uint32_t k = 0; k < c; ++k) {
      corner[k] = at(binding.particles, face[k]);
      const auto r = root_of.find(corner[k]);
      const std::uint32_t root = r == root_of.end() ? corner[k] : r->second;
      const auto list = copies_of.find(root);
      candidates[k] = list == copies_of.end() ? std::vector<std::uint32_t>{corner[k]} : list->second;
      combinations *= candidates[k].size();
    }
    // One combination means that no corner has copies. The cap bounds the search, as the count is
    // the product of the candidate list sizes.
    if (combinations == 1 || combinations > MAX_REATTACH_COMBINATIONS) continue;
    if (body_has_element_with(body, std::span<const std::uint32_t>(corner.data(), c))) continue;
    for (std::uint64_t j = 0; j < combinations; ++j) {
      std::array<std::uint32_t, 3> pick{NO_INDEX, NO_INDEX, NO_INDEX};
      std::uint64_t stride = 1;
      for (std::uint32_t k = 0; k < c; ++k) {
        // Reads j as a number with one digit per corner: with list sizes 2, 3 and 1, j = 5 picks
        // entries 1, 2 and 0. The first combination found in an element wins, so list order
        // matters.
        pick[k] = candidates[k][(j / stride) % candidates[k].size()];
        stride *= candidates[k].size();
      }
      if (!body_has_element_with(body, std::span<const std::uint32_t>(pick.data(), c))) continue;
      for (std::uint32_t k = 0; k < c; ++k) {
        if (pick[k] == corner[k]) continue;
        // The index is the slot that push_back fills next, so later faces using the same copy
        // share this vertex. The old vertex stays bound as it was, because other faces may still
        // use it.
        auto [it, added] = vertex_of.emplace(pick[k], static_cast<std::uint32_t>(binding.particles.size()));
        if (added) binding.particles.push_back(pick[k]);
        face[k] = it->second;
      }
      break;
    }
  }
}

// Corners embedded in a different component from most of their face are swapped for a duplicate
// vertex at the same position, embedded in a cell of the majority component. Corners without a
// valid cell are left alone. binding.vertices and embedded_positions must come in with equal
// lengths, because one index serves both.
void split_embedded_faces_by_component(EmbeddedBinding& binding, std::vector<Vec3>& embedded_positions,
                                       std::vector<MeshElement>& faces, const SoftBody& body) {
  const std::vector<std::vector<std::uint32_t>> components = soft_body_components(body);
  if (components.size() <= 1) return;
  std::vector<std::uint32_t> component_of(body.particles.size(), NO_INDEX);
  for (std::size_t k = 0; k < components.size(); ++k)
    for (const std::uint32_t p : components[k]) component_of[p] = static_cast<std::uint32_t>(k);
  const auto vertex_component = [&](std::uint32_t v) {
    if (v >= binding.vertices.size()) return NO_INDEX;
    const std::uint32_t cell = binding.vertices[v].cell;
    if (cell >= body.cells.size()) return NO_INDEX;
    return at(component_of, body.cells[cell].particles[0]);
  };
  std::map<std::array<std::uint32_t, 2>, std::uint32_t> duplicate;
  for (MeshElement& face : faces) {
    const std::uint32_t c = element_arity(face);
    std::array<std::uint32_t, 3> comp{NO_INDEX, NO_INDEX, NO_INDEX};
    for (std::uint32_t k = 0; k < c; ++k) comp[k] = vertex_component(face[k]);
    // Majority component; the corner met first wins a tie.
    std::uint32_t majority = NO_INDEX;
    std::uint32_t best = 0;
    for (std::uint32_t k = 0; k < c; ++k) {
      if (comp[k] == NO_INDEX) continue;
      // Components {0, 1, 1} count 1 for the first corner and 2 for the second, so the majority is
      // 1 and the first corner is replaced.
      const auto count = static_cast<std::uint32_t>(std::count(comp.begin(), comp.begin() + c, comp[k]));
      if (count > best) {
        best = count;
        majority = comp[k];
      }
    }
    if (majority == NO_INDEX) continue;
    for (std::uint32_t k = 0; k < c; ++k) {
      if (comp[k] == NO_INDEX || comp[k] == majority) continue;
      const std::uint32_t b = face[k];
      // Faces that need the same vertex in the same component reuse one duplicate, so they stay
      // joined there.
      if (const auto it = duplicate.find({b, majority}); it != duplicate.end()) {
        face[k] = it->second;
        continue;
      }
      // Held by value, since push_back on embedded_positions may move its storage.
      const Vec3 x = at(embedded_positions, b);
      std::vector<std::pair<float, std::uint32_t>> by_distance;
      for (std::size_t cell = 0; cell < body.cells.size(); ++cell) {
        if (at(component_of, body.cells[cell].particles[0]) != majority) continue;
        const std::array<Vec3, 4> t = cell_tetrahedron(body.cells[cell], body.particles);
        by_distance.emplace_back(point_tetrahedron_distance_squared(x, t[0], t[1], t[2], t[3]),
                                 static_cast<std::uint32_t>(cell));
      }
      // strong_order keeps the ordering valid even with NaN distances, and the stable sort leaves
      // the lower cell index first among equals.
      std::stable_sort(by_distance.begin(), by_distance.end(), [](const auto& l, const auto& r) {
        return std::strong_order(l.first, r.first) == std::strong_ordering::less;
      });
      for (const auto& [distance, cell] : by_distance) {
        const std::array<Vec3, 4> t = cell_tetrahedron(body.cells[cell], body.particles);
        const std::optional<std::array<float, 4>> w = tetrahedron_barycentric_coordinates(x, t[0], t[1], t[2], t[3]);
        // A cell that yields no weights is passed over for the next nearest. If none yields any,
        // the corner keeps its old vertex.
        if (!w) continue;
        const auto index = static_cast<std::uint32_t>(embedded_positions.size());
        binding.vertices.push_back(EmbeddedVertex{*w, cell});
        embedded_positions.push_back(x);
        duplicate[{b, majority}] = index;
        face[k] = index;
        break;
      }
    }
  }
}

}  // namespace kelvo::physics
