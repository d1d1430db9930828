/*
 * Creates collision meshes from a body's surface, a selection of it, particle segments or a
 * separate embedded surface, and carries them through tearing and break-up. Each creation route
 * fills the binding and faces first and then derives adjacency, incidence, edges and the closed
 * flag from them. After a tear, apply_particle_remap renumbers and repairs binding and faces, and
 * rebuild_topology has to follow to renew the derived lists. When a body breaks up,
 * split_for_piece makes a new mesh for one piece and does that rebuild itself.
 */
#include <algorithm>
#include <numeric>

#include "kelvo/physics/soft/cell_tree.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"
#include "kelvo/physics/soft/collision_mesh_repair.hpp"
#include "kelvo/physics/soft/mesh_topology.hpp"
#include "kelvo/physics/soft/soft_list_operations.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/vertex_geometry.hpp"
#include "kelvo/physics/soft/checked_index.hpp"

namespace kelvo::physics {

using soft_detail::at;

namespace {

// Vertex i is particle i, so faces written in particle indices serve as vertex indices unchanged.
std::vector<std::uint32_t> identity_binding(std::uint32_t n) {
  std::vector<std::uint32_t> ids(n);
  std::iota(ids.begin(), ids.end(), 0u);
  return ids;
}

std::vector<MeshElement> copy_surface(const SoftBody& body) {
  return {body.surface_triangles.begin(), body.surface_triangles.end()};
}

bool all_triangles(const std::vector<MeshElement>& faces) {
  return std::all_of(faces.begin(), faces.end(), [](const MeshElement& f) { return is_triangle(f); });
}

// Face cells exist only for a direct, all-triangle mesh over the body's
// cells that is not the body's own surface (which has its own list).
std::vector<std::uint32_t> build_face_cells(const CollisionMesh& m, const SoftBody& body) {
  // With an empty list, face_normal leaves out its per-cell check.
  if (!m.is_direct() || m.own_surface || !all_triangles(m.faces)) return {};
  return map_triangles_to_tetrahedra(m.faces, body.cells);
}

// Adjacency and incidence for `vertex_count`, `closed` and the edge lists,
// all from `faces`.
void derive_lists(CollisionMesh& m, std::uint32_t vertex_count) {
  OffsetTable adjacency = build_vertex_adjacency(vertex_count, m.faces);
  m.neighbour_offsets = std::move(adjacency.offsets);
  m.neighbours = std::move(adjacency.items);
  OffsetTable incidence = build_vertex_element_incidence(vertex_count, m.faces);
  m.vertex_face_offsets = std::move(incidence.offsets);
  m.vertex_faces = std::move(incidence.items);
  m.closed = is_closed_triangle_mesh(m.faces);
  UniqueEdges edges = collect_unique_edges(m.faces);
  m.edges = std::move(edges.edges);
  m.face_edges = std::move(edges.element_edges);
  m.edge_first_face = std::move(edges.edge_first_element);
}

// Enclosed volume over the triangle faces at the given positions.
float triangle_faces_volume(const std::vector<MeshElement>& faces, std::span<const Vec3> positions) {
  float sum = 0.f;
  for (const MeshElement& f : faces) {
    if (!is_triangle(f)) continue;
    const Vec3 a = at(positions, f[0]), b = at(positions, f[1]), c = at(positions, f[2]);
    sum += dot(a, cross(b, c)) / 6.f;
  }
  return sum;
}

std::vector<Vec3> current_positions(const SoftBody& body) {
  std::vector<Vec3> out;
  out.reserve(body.particles.size());
  for (const SoftParticle& p : body.particles) out.push_back(p.position);
  return out;
}

}  // namespace

std::optional<CollisionMesh> CollisionMesh::from_embedded_surface(std::span<const Vec3> surface_positions,
                                                                  std::span<const MeshElement> triangles,
                                                                  std::span<const SoftBodyCell> cells,
                                                                  std::span<const Vec3> particle_rest_positions,
                                                                  bool inter_cluster_contacts,
                                                                  bool collider_requested) {
  std::optional<std::vector<EmbeddedVertex>> bound =
      bind_vertices_to_cells(surface_positions, triangles.size(), cells, particle_rest_positions);
  if (!bound) return std::nullopt;
  CollisionMesh m;
  m.binding = EmbeddedBinding{std::move(*bound)};
  m.faces.assign(triangles.begin(), triangles.end());
  // Has to be set before derive_lists, because vertex_count() reads its size for an embedded mesh.
  m.embedded_positions.assign(surface_positions.begin(), surface_positions.end());
  derive_lists(m, m.vertex_count());
  m.rest_volume = points_volume(triangles, surface_positions);
  m.inter_cluster_contacts = inter_cluster_contacts;
  m.collider_requested = collider_requested;
  return m;
}

CollisionMesh CollisionMesh::from_own_surface(const SoftBody& body, bool inter_cluster_contacts,
                                              bool collider_requested) {
  CollisionMesh m;
  m.faces = copy_surface(body);
  m.binding = DirectBinding{identity_binding(body.particle_count())};
  derive_lists(m, body.particle_count());
  m.rest_volume = particle_faces_rest_volume(m.faces, body.particles);
  m.own_surface = true;
  m.inter_cluster_contacts = inter_cluster_contacts;
  m.collider_requested = collider_requested;
  return m;
}

// A surface triangle is kept only if all three corners are selected. Selected indices beyond the
// particle count are ignored, and duplicates change nothing.
CollisionMesh CollisionMesh::from_surface_selection(const SoftBody& body, std::span<const std::uint32_t> particles,
                                                    bool inter_cluster_contacts, bool collider_requested) {
  const std::uint32_t n = body.particle_count();
  std::vector<std::uint8_t> chosen(n, 0);
  for (const std::uint32_t p : particles)
    if (p < n) chosen[p] = 1;
  std::vector<MeshElement> faces;
  for (const MeshElement& t : copy_surface(body))
    if (chosen[t[0]] != 0 && chosen[t[1]] != 0 && chosen[t[2]] != 0) faces.push_back(t);
  CollisionMesh m =
      assemble(DirectBinding{identity_binding(n)}, std::move(faces), current_positions(body), body, inter_cluster_contacts);
  // assemble sets collider_requested to true, so the caller's choice has to be written after it.
  m.collider_requested = collider_requested;
  return m;
}

CollisionMesh CollisionMesh::from_segments(const SoftBody& body,
                                           std::span<const std::array<std::uint32_t, 2>> particle_pairs,
                                           bool inter_cluster_contacts, bool collider_requested) {
  std::vector<MeshElement> elements;
  elements.reserve(particle_pairs.size());
  // NO_INDEX in the third slot marks a two-corner element.
  for (const auto& [a, b] : particle_pairs) elements.push_back({a, b, NO_INDEX});
  CollisionMesh m = assemble(DirectBinding{identity_binding(body.particle_count())}, std::move(elements),
                             current_positions(body), body, inter_cluster_contacts);
  m.collider_requested = collider_requested;
  return m;
}

CollisionMesh CollisionMesh::assemble(VertexBinding binding, std::vector<MeshElement> elements,
                                      std::vector<Vec3> positions, const SoftBody& body,
                                      bool inter_cluster_contacts) {
  CollisionMesh m;
  m.binding = std::move(binding);
  m.faces = std::move(elements);
  // The count comes from positions because vertex_count() would read embedded_positions, which for
  // an embedded mesh is not filled until further down.
  derive_lists(m, static_cast<std::uint32_t>(positions.size()));
  // The first element decides the kind of the whole mesh. A segment mesh gets no volume and no
  // face cells here.
  if (m.faces.empty() || is_triangle(m.faces[0])) {
    m.rest_volume = triangle_faces_volume(m.faces, positions);
    if (m.is_direct()) m.face_cells = build_face_cells(m, body);
  }
  if (m.is_embedded()) m.embedded_positions = std::move(positions);
  m.collider_requested = true;
  m.inter_cluster_contacts = inter_cluster_contacts;
  return m;
}

// Renews what is derived from the faces and counts the change in topology_revision. rest_volume,
// inverted and collapsed are left as they were.
void CollisionMesh::rebuild_topology(const SoftBody& body) {
  ++topology_revision;
  derive_lists(*this, vertex_count());
  if (is_direct() && !own_surface) face_cells = build_face_cells(*this, body);
}

// Carries the mesh through a change of particle and cell numbering. body must already be in its
// new state, because cells are checked and faces copied against it. An empty map leaves that
// numbering as it is. split_edges and crack_pairs are compared with the renumbered particles, so
// they must use the new indices.
void CollisionMesh::apply_particle_remap(const SoftBody& body, const ParticleRemap& remap) {
  // The body's own surface is simply copied again; the other bindings are
  // renumbered, then repaired along the crack (and at cut segments).
  if (auto* e = std::get_if<EmbeddedBinding>(&binding)) {
    if (!remap.cell_map.empty())
      for (EmbeddedVertex& ev : e->vertices) ev.cell = ev.cell < remap.cell_map.size() ? remap.cell_map[ev.cell] : NO_INDEX;
    std::optional<CellTree> tree;
    for (std::size_t v = 0; v < e->vertices.size(); ++v) {
      EmbeddedVertex& ev = e->vertices[v];
      // A vertex whose cell is gone is embedded again at its last known position. The tree is
      // built for the first such vertex and reused for the rest. If no cell is found, the vertex
      // stays at NO_INDEX and refresh_embedded_positions leaves its position alone.
      if (ev.cell < body.cell_count()) continue;
      ev.cell = NO_INDEX;
      if (body.cells.empty()) continue;
      if (!tree) tree = CellTree::build(body.cells, current_positions(body));
      if (const std::optional<EmbeddedVertex> again = embed_point(*tree, at(embedded_positions, v))) ev = *again;
    }
    if (!remap.crack_pairs.empty()) split_embedded_faces_by_component(*e, embedded_positions, faces, body);
    return;
  }
  if (own_surface) {
    faces = copy_surface(body);
    binding = DirectBinding{identity_binding(body.particle_count())};
    rest_volume = particle_faces_rest_volume(faces, body.particles);
    return;
  }
  DirectBinding& direct = std::get<DirectBinding>(binding);
  if (!remap.particle_map.empty()) {
    auto& particles = direct.particles;
    // Vertices of removed particles are dropped and the others close up. With particles {4, 7, 9}
    // mapped to 3, NO_INDEX and 5, kept becomes {3, 5} and new_vertex {0, NO_INDEX, 1}.
    std::vector<std::uint32_t> new_vertex(particles.size(), NO_INDEX);
    std::vector<std::uint32_t> kept;
    kept.reserve(particles.size());
    for (std::size_t v = 0; v < particles.size(); ++v) {
      const std::uint32_t p = particles[v];
      if (p >= remap.particle_map.size() || remap.particle_map[p] == NO_INDEX) continue;
      new_vertex[v] = static_cast<std::uint32_t>(kept.size());
      kept.push_back(remap.particle_map[p]);
    }
    // Has to run while faces still hold the old vertex numbers, by which new_vertex is indexed.
    std::vector<MeshElement> kept_faces = collision_mesh_topology::piece_faces(faces, new_vertex, new_vertex);
    particles = std::move(kept);
    faces = std::move(kept_faces);
  }
  if (!remap.split_edges.empty()) split_torn_segments(direct, faces, remap.split_edges);
  if (!remap.crack_pairs.empty()) reattach_faces_to_particle_copies(direct, faces, body, remap.crack_pairs);
}

// Builds the mesh for one piece, or returns nothing when no face survives. labels gives the piece
// of each old particle. old_cells must be the cells from before the split, because the embedded
// vertices still refer to them. The mesh it is called on stays unchanged.
std::optional<CollisionMesh> CollisionMesh::split_for_piece(const SoftBody& piece_body,
                                                            std::span<const std::uint32_t> labels,
                                                            std::span<const SoftBodyCell> old_cells,
                                                            std::span<const std::uint32_t> particle_to_piece_index,
                                                            std::span<const std::uint32_t> cell_to_piece_index,
                                                            std::uint32_t piece) const {
  const std::uint32_t n = vertex_count();
  std::vector<std::uint32_t> new_vertex(n, NO_INDEX);
  std::uint32_t next = 0;
  const auto* direct = std::get_if<DirectBinding>(&binding);
  const auto* embedded = std::get_if<EmbeddedBinding>(&binding);
  for (std::uint32_t v = 0; v < n; ++v) {
    // An embedded vertex takes the label of the first labelled particle in its cell. One with no
    // valid cell, or with no labelled particle there, keeps 0 and so goes to piece 0.
    std::uint32_t label = 0;
    if (direct != nullptr) {
      label = at(labels, at(direct->particles, v));
    } else {
      const EmbeddedVertex& ev = at(embedded->vertices, v);
      if (ev.cell < old_cells.size()) {
        for (const std::uint32_t p : old_cells[ev.cell].particles) {
          if (at(labels, p) != NO_INDEX) {
            label = labels[p];
            break;
          }
        }
      }
    }
    // Numbers are given in ascending v, and the loops below append in the same order, so each
    // entry lands at its number. For piece 1, vertex labels {1, 0, 1} give {0, NO_INDEX, 1}.
    if (label == piece) new_vertex[v] = next++;
  }
  std::vector<MeshElement> kept_faces = collision_mesh_topology::piece_faces(faces, new_vertex, new_vertex);
  if (kept_faces.empty()) return std::nullopt;

  // Copying carries over settings such as solid and inter_cluster_contacts. The faces, binding,
  // collider handle, indices and contact memory are replaced or reset below.
  CollisionMesh m = *this;
  m.faces = std::move(kept_faces);
  if (direct != nullptr) {
    std::vector<std::uint32_t> particles;
    particles.reserve(next);
    for (std::uint32_t v = 0; v < n; ++v)
      if (new_vertex[v] != NO_INDEX) particles.push_back(at(particle_to_piece_index, direct->particles[v]));
    m.binding = DirectBinding{std::move(particles)};
  } else {
    std::vector<EmbeddedVertex> vertices;
    std::vector<Vec3> positions;
    vertices.reserve(next);
    positions.reserve(next);
    for (std::uint32_t v = 0; v < n; ++v) {
      if (new_vertex[v] == NO_INDEX) continue;
      EmbeddedVertex ev = embedded->vertices[v];
      ev.cell = ev.cell < cell_to_piece_index.size() ? cell_to_piece_index[ev.cell] : NO_INDEX;
      vertices.push_back(ev);
      positions.push_back(at(embedded_positions, v));
    }
    m.binding = EmbeddedBinding{std::move(vertices)};
    m.embedded_positions = std::move(positions);
  }
  m.collider = ColliderHandle::invalid();
  m.cluster_index = 0;
  m.mesh_index = 0;
  m.position_snapshot.clear();
  m.clear_contact_memory();
  // Needs the new binding and embedded_positions in place for the vertex count, and sets closed,
  // which the volume flags depend on.
  m.rebuild_topology(piece_body);
  if (m.faces.empty() || is_triangle(m.faces[0])) {
    // Measured from the piece's own rest positions, since the parent's rest volume covers more
    // than this piece. If the volume ratio lies within 0.25 of zero, inverted keeps the value
    // copied from the parent.
    m.rest_volume = m.reference_volume(piece_body);
    if (m.rest_volume != 0.f && m.closed) m.update_volume_flags(piece_body);
  } else {
    m.rest_volume = 0.f;
  }
  return m;
}

}  // namespace kelvo::physics
