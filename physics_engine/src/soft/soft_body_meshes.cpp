/*
 * Creates collision meshes bound to one cluster and keeps them in that cluster's slots.
 * make_collision_mesh ties each vertex to a listed particle, to the nearest particle or to a cell,
 * then passes the binding to the mesh's assembly; it leaves the body unchanged.
 * insert_collision_mesh stores the result and marks the colliders for syncing, and
 * set_collision_mesh_collider records a collider's handle in the slot.
 */
#include "kelvo/physics/soft/soft_body_meshes.hpp"

#include <algorithm>

#include "kelvo/physics/soft/cell_tree.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body_lookups.hpp"
#include "kelvo/physics/soft/vertex_geometry.hpp"

namespace kelvo::physics {

namespace {

fw::Unexpected<CollisionMeshError> fail(CollisionMeshErrorKind kind, std::uint32_t vertex = 0,
                                        std::uint32_t particle = 0) {
  return fw::unexpected(CollisionMeshError{kind, vertex, particle});
}

}  // namespace

fw::Expected<CollisionMesh, CollisionMeshError> make_collision_mesh(const SoftBody& body, std::uint32_t cluster,
                                                                    const CollisionMeshBindingRequest& request,
                                                                    std::span<const Vec3> vertices,
                                                                    std::span<const MeshElement> faces) {
  if (cluster >= body.clusters.size() || !body.clusters[cluster].present())
    return fail(CollisionMeshErrorKind::NotClusterProxy);
  const SoftCluster& c = body.clusters[cluster];
  const auto n = static_cast<std::uint32_t>(vertices.size());
  VertexBinding binding;
  if (const auto* list = std::get_if<BindToParticles>(&request.binding)) {
    if (list->particles.size() != n) return fail(CollisionMeshErrorKind::EmptyMesh);
    for (std::uint32_t v = 0; v < n; ++v) {
      const std::uint32_t p = list->particles[v];
      // The range test and the membership test share one error, which names both the vertex and
      // the particle.
      if (p >= body.particle_count() || !std::binary_search(c.particles.begin(), c.particles.end(), p))
        return fail(CollisionMeshErrorKind::ParticleNotInCluster, v, p);
    }
    binding = DirectBinding{list->particles};
  } else if (const auto* nearest = std::get_if<BindToNearestParticle>(&request.binding)) {
    DirectBinding direct;
    direct.particles.reserve(n);
    for (std::uint32_t v = 0; v < n; ++v) {
      // NO_INDEX means nothing found yet, so best_distance is not compared until a first particle
      // within max_distance has set it.
      std::uint32_t best = NO_INDEX;
      float best_distance = 0.f;
      for (const std::uint32_t p : c.particles) {
        const float d = norm(soft_detail::at(body.particles, p).position - vertices[v]);
        // Ties keep the particle earlier in the cluster's list.
        if (d <= nearest->max_distance && (best == NO_INDEX || d < best_distance)) {
          best = p;
          best_distance = d;
        }
      }
      // One vertex out of reach fails the whole mesh; no partly bound mesh is returned.
      if (best == NO_INDEX) return fail(CollisionMeshErrorKind::NoParticleCloseEnough, v);
      direct.particles.push_back(best);
    }
    binding = std::move(direct);
  } else {
    // Only cells wholly inside the cluster may carry vertices. They are copied into a shorter
    // list, and cell_index remembers each one's index in the body.
    std::vector<SoftBodyCell> cells;
    std::vector<std::uint32_t> cell_index;
    for (std::uint32_t i = 0; i < body.cell_count(); ++i)
      if (soft_body_meshes::cell_in_cluster(body, c, i)) {
        cells.push_back(body.cells[i]);
        cell_index.push_back(i);
      }
    std::vector<Vec3> positions;
    positions.reserve(body.particles.size());
    for (const SoftParticle& p : body.particles) positions.push_back(p.position);
    auto embedded = bind_vertices_to_cells(vertices, faces.size(), cells, positions);
    if (!embedded) {
      // The bulk binder says only that some vertex failed; find the first.
      if (cells.empty() || n == 0) return fail(CollisionMeshErrorKind::NoCellForVertex, 0);
      const CellTree tree = CellTree::build(cells, positions);
      std::uint32_t v = 0;
      while (v < n && embed_point(tree, vertices[v])) ++v;
      // If every vertex embeds here after all, v ends at n, which is no valid vertex, and 0 is
      // reported instead.
      return fail(CollisionMeshErrorKind::NoCellForVertex, v < n ? v : 0);
    }
    // The binder numbers cells within the short list. If body cells 2 and 5 lie inside, its cell 1
    // becomes 5. Without this step vertices would follow the wrong cells.
    for (EmbeddedVertex& e : *embedded) e.cell = cell_index[e.cell];
    binding = EmbeddedBinding{std::move(*embedded)};
  }
  return CollisionMesh::assemble(std::move(binding), std::vector<MeshElement>(faces.begin(), faces.end()),
                                 std::vector<Vec3>(vertices.begin(), vertices.end()), body,
                                 request.inter_cluster_contacts);
}

std::pair<std::uint32_t, std::uint32_t> insert_collision_mesh(SoftBody& body, std::uint32_t cluster,
                                                              CollisionMesh mesh) {
  auto& slots = soft_detail::at(body.clusters, cluster).meshes;
  const auto free = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return !s.has_value(); });
  // Equals the slot count when no slot is free, which is the index the appended mesh will get.
  // Reusing an empty slot leaves the other meshes' indices, and the colliders that refer to them,
  // intact.
  const auto slot = static_cast<std::uint32_t>(free - slots.begin());
  mesh.cluster_index = cluster;
  mesh.mesh_index = slot;
  if (free == slots.end())
    slots.emplace_back(std::move(mesh));
  else
    *free = std::move(mesh);
  body.collider_sync_pending = 1;
  return {cluster, slot};
}

// Looks at the request and not at the handle, so the mesh returned may not have its collider yet.
const CollisionMesh* first_collider_mesh(const SoftBody& body) {
  for (const SoftCluster& c : body.clusters) {
    if (!c.present()) continue;
    for (const auto& slot : c.meshes)
      if (slot && slot->collider_requested) return &*slot;
  }
  return nullptr;
}

// An index out of range or an empty slot is ignored without a report.
void set_collision_mesh_collider(SoftBody& body, std::uint32_t cluster, std::uint32_t slot, ColliderHandle collider) {
  if (cluster >= body.clusters.size() || slot >= body.clusters[cluster].meshes.size()) return;
  auto& s = body.clusters[cluster].meshes[slot];
  if (s) s->collider = collider;
}

}  // namespace kelvo::physics
