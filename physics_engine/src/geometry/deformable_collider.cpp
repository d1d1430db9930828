/*
 * Builds the polyline or triangle mesh shape of a collider that follows a soft body's collision
 * mesh, and ties that collider to its cluster. Insertion checks the parent body, brings the mesh
 * vertices into the collider's frame, makes a shape from them and passes the collider to
 * attach_deformable, which records the mesh it belongs to. The sync functions later rewrite the
 * vertices of that shape in place, and removal follows the recorded reference to empty the mesh
 * slot. A shape that can't be built comes back as an empty optional before the collider set is
 * touched.
 */
#include "kelvo/physics/geometry/deformable_collider.hpp"

#include "kelvo/geometry/shape/polyline.hpp"
#include "kelvo/geometry/shape/tri_mesh.hpp"

namespace kelvo::physics {

using geometry::Point3;
using geometry::Polyline;
using geometry::SharedShape;
using geometry::Shape;
using geometry::TriMesh;
using geometry::TriMeshFlags;

// The vertex and particle members are read only for the kinds whose text names them. There is no
// default case; the return after the switch answers for a value outside the enumeration.
std::string to_string(const CollisionMeshError& e) {
  switch (e.kind) {
    case CollisionMeshErrorKind::NotClusterProxy:
      return "the parent body is not a soft-body cluster proxy";
    case CollisionMeshErrorKind::UnsupportedShape:
      return "a deformable collider must be a polyline or a trimesh";
    case CollisionMeshErrorKind::ShapeNotDeformable:
      return "a deformable collider's shape must have the deformable flag";
    case CollisionMeshErrorKind::EmptyMesh:
      return "the mesh has no vertex or no element";
    case CollisionMeshErrorKind::ParticleNotInCluster:
      return "vertex " + std::to_string(e.vertex) + " is bound to particle " + std::to_string(e.particle) +
             ", which is not in the cluster";
    case CollisionMeshErrorKind::NoParticleCloseEnough:
      return "no particle of the cluster is close enough to vertex " + std::to_string(e.vertex);
    case CollisionMeshErrorKind::NoCellForVertex:
      return "no cell of the cluster can hold vertex " + std::to_string(e.vertex);
  }
  return "unknown collision mesh error";
}

namespace {

// Bits a rebuilt triangle mesh keeps from the one it replaces.
constexpr std::uint32_t KEPT_TRIMESH_FLAGS = 0x383;

// The first face decides for the whole mesh, so all faces must have the same arity. front() needs
// a face to exist: callers test for an empty face list first.
bool is_segment_mesh(const CollisionMesh& mesh) { return element_arity(mesh.faces.front()) == 2; }

// Both conditions are needed: an open mesh, or a closed one that is not solid, adds no bit.
std::uint32_t orientation_flag(const CollisionMesh& mesh) {
  return (mesh.closed && mesh.solid) ? TriMeshFlags::ORIENTED : 0u;
}

// Takes the first two indices of each face as a segment. The vertices are moved only after the
// loop, because the range check still reads their count: with 4 vertices, index 3 passes and index
// 4 gives no shape.
std::optional<SharedShape> polyline_of(std::vector<Point3> vertices, const CollisionMesh& mesh, std::uint32_t flags) {
  std::vector<std::array<std::uint32_t, 2>> segments;
  segments.reserve(mesh.faces.size());
  for (const MeshElement& e : mesh.faces) {
    // Polyline refuses indices past its vertices by stopping; a broken
    // mesh gives no shape instead.
    if (e[0] >= vertices.size() || e[1] >= vertices.size()) return std::nullopt;
    segments.push_back({e[0], e[1]});
  }
  return SharedShape(Shape(Polyline(std::move(vertices), std::move(segments), flags)));
}

// A negative rest volume means the faces are wound inside out. Swapping the last two indices of
// each triangle, (0, 1, 2) to (0, 2, 1), turns its normal round. Only the returned copy changes;
// the mesh keeps its own order.
std::vector<std::array<std::uint32_t, 3>> wound_triangles(const CollisionMesh& mesh) {
  std::vector<std::array<std::uint32_t, 3>> tris(mesh.faces.begin(), mesh.faces.end());
  if (mesh.rest_volume < 0.f)
    for (auto& t : tris) std::swap(t[1], t[2]);
  return tris;
}

// The reason for a failed create is dropped here; callers learn only that there is no shape.
std::optional<SharedShape> trimesh_of(std::vector<Point3> vertices, std::vector<std::array<std::uint32_t, 3>> tris,
                                      std::uint32_t flags) {
  auto mesh = TriMesh::create(std::move(vertices), std::move(tris), flags);
  if (!mesh) return std::nullopt;
  return SharedShape(Shape(std::move(mesh).value()));
}

}  // namespace

// Builds a shape from scratch, with no flags taken from an earlier one. The empty test must come
// first, since is_segment_mesh reads the first face.
std::optional<SharedShape> deformable_collider_shape(std::vector<Point3> vertices, const CollisionMesh& mesh) {
  if (vertices.empty() || mesh.faces.empty()) return std::nullopt;
  if (is_segment_mesh(mesh)) return polyline_of(std::move(vertices), mesh, Polyline::DEFORMABLE);
  return trimesh_of(std::move(vertices), wound_triangles(mesh), TriMeshFlags::DEFORMABLE | orientation_flag(mesh));
}

// Makes a new shape over the given vertices while carrying over flags of the old one. A polyline
// passes on all its flags and a triangle mesh the masked ones. If the old shape is of the other
// type, its flags mean nothing here and the result is the same as from deformable_collider_shape.
std::optional<SharedShape> rebuild_deformable_collider_shape(const Shape& old, std::vector<Point3> vertices,
                                                             const CollisionMesh& mesh) {
  if (vertices.empty() || mesh.faces.empty()) return std::nullopt;
  if (is_segment_mesh(mesh)) {
    const Polyline* p = old.as<Polyline>();
    return polyline_of(std::move(vertices), mesh, p != nullptr ? p->flags() : Polyline::DEFORMABLE);
  }
  const TriMesh* t = old.as<TriMesh>();
  if (t == nullptr)
    return trimesh_of(std::move(vertices), wound_triangles(mesh), TriMeshFlags::DEFORMABLE | orientation_flag(mesh));
  // The orientation bit is worked out again from the mesh being built, because the new mesh may be
  // closed or solid where the old one was not.
  const std::uint32_t kept = (t->flags() & KEPT_TRIMESH_FLAGS) | orientation_flag(mesh);
  // The vertices are copied, not moved, in this first try: if the kept flags make creation fail,
  // the fallback below needs them again with the basic flags.
  if (auto shape = trimesh_of(vertices, wound_triangles(mesh), kept)) return shape;
  return trimesh_of(std::move(vertices), wound_triangles(mesh), TriMeshFlags::DEFORMABLE | orientation_flag(mesh));
}

// Appends the vertices of the half-open range [start, end) to out without clearing it. The inverse
// pose takes each position into the collider's frame: with a collider moved by (1, 0, 0) and not
// rotated, a vertex at (3, 2, 0) becomes (2, 2, 0).
void collider_local_vertices(std::uint32_t start, std::uint32_t end, const CollisionMesh& mesh,
                             const geometry::Isometry& collider_pose, const SoftBody& body, std::vector<Point3>& out) {
  // Beyond skipping empty ranges, this keeps the unsigned subtraction below from wrapping: 2 - 5
  // would ask reserve for over four billion entries.
  if (end <= start) return;
  out.reserve(out.size() + (end - start));
  for (std::uint32_t v = start; v < end; ++v)
    out.push_back(collider_pose.inverse_transform_point(mesh.vertex_position(body, v)));
}

namespace {

// Both shapes rewrite their vertices and refit their tree in place (the
// triangle mesh also its pseudo-normals).
template <class S>
void sync_in_place(S& shape, const CollisionMesh& mesh, const geometry::Isometry& pose, const SoftBody& body,
                   std::vector<Point3>& scratch) {
  // The helper below appends, so points left from the last use of the shared buffer must go first.
  // Its capacity stays, which spares an allocation per collider.
  scratch.clear();
  // The count comes from the shape, not the mesh, so the rewrite keeps the number of vertices its
  // indices rely on. The mesh must have at least that many.
  collider_local_vertices(0, static_cast<std::uint32_t>(shape.vertices().size()), mesh, pose, body, scratch);
  shape.set_vertices_and_refit(scratch);
}

}  // namespace

void sync_deformable_polyline_vertices(Polyline& shape, const CollisionMesh& mesh,
                                       const geometry::Isometry& collider_pose, const SoftBody& body,
                                       std::vector<Point3>& scratch) {
  sync_in_place(shape, mesh, collider_pose, body, scratch);
}

void sync_deformable_trimesh_vertices(TriMesh& shape, const CollisionMesh& mesh,
                                      const geometry::Isometry& collider_pose, const SoftBody& body,
                                      std::vector<Point3>& scratch) {
  sync_in_place(shape, mesh, collider_pose, body, scratch);
}

// The checks run in a fixed order: type, flag, then content. A triangle mesh that is both empty
// and without the flag is therefore reported as ShapeNotDeformable.
fw::Expected<DeformableTriMeshGeometry, CollisionMeshError> deformable_trimesh_geometry(const Shape& shape) {
  const TriMesh* t = shape.as<TriMesh>();
  if (t == nullptr) return fw::unexpected(CollisionMeshError{CollisionMeshErrorKind::UnsupportedShape});
  DeformableTriMeshGeometry g{t->vertices(), t->indices()};
  if ((t->flags() & TriMeshFlags::DEFORMABLE) == 0)
    return fw::unexpected(CollisionMeshError{CollisionMeshErrorKind::ShapeNotDeformable});
  if (g.vertices.empty() || g.triangles.empty())
    return fw::unexpected(CollisionMeshError{CollisionMeshErrorKind::EmptyMesh});
  return g;
}

}  // namespace kelvo::physics

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

namespace {

// A missing body counts as no proxy. The soft body and cluster must match too, so a proxy of
// another cluster of the same soft body is refused.
bool is_proxy_of(const RigidBodySet& bodies, RigidBodyHandle parent, SoftBodyHandle soft_body, std::uint32_t cluster) {
  const RigidBody* proxy = bodies.get(parent);
  return proxy != nullptr && proxy->kind == RigidBodyKind::ClusterProxy && proxy->soft_body == soft_body &&
         proxy->cluster_index == cluster;
}

}  // namespace

// The shape the builder made is replaced by one built from the mesh, while the collider's other
// settings come from the description. All checks that can refuse the input here run before
// attach_deformable changes the sets.
std::optional<ColliderHandle> ColliderSet::insert_deformable(const ColliderBuilder& description,
                                                             SoftBodyHandle soft_body, const CollisionMesh& mesh,
                                                             RigidBodyHandle parent, const Isometry& frame,
                                                             const SoftBody& body, RigidBodySet& bodies) {
  if (!is_proxy_of(bodies, parent, soft_body, mesh.cluster_index)) return std::nullopt;
  auto built = description.build();
  if (!built) return std::nullopt;
  std::vector<Point3> local;
  collider_local_vertices(0, mesh.vertex_count(), mesh, frame, body, local);
  std::optional<SharedShape> shape = deformable_collider_shape(std::move(local), mesh);
  if (!shape) return std::nullopt;
  Collider collider = std::move(built).value();
  collider.shape = std::move(*shape);
  return attach_deformable(std::move(collider), soft_body, mesh, parent, frame, bodies);
}

std::optional<ColliderHandle> ColliderSet::insert_deformable_copy(ColliderHandle template_collider,
                                                                  SoftBodyHandle soft_body, const CollisionMesh& mesh,
                                                                  RigidBodyHandle parent, const Isometry& frame,
                                                                  const SoftBody& body, RigidBodySet& bodies) {
  const Collider* source = colliders_.get(template_collider);
  if (source == nullptr || !is_proxy_of(bodies, parent, soft_body, mesh.cluster_index)) return std::nullopt;
  std::vector<Point3> local;
  collider_local_vertices(0, mesh.vertex_count(), mesh, frame, body, local);
  std::optional<SharedShape> shape = rebuild_deformable_collider_shape(*source->shape, std::move(local), mesh);
  if (!shape) return std::nullopt;
  // The copy is taken before anything is inserted, since adding to the collider set may move its
  // storage and leave source dangling.
  Collider collider = *source;
  collider.shape = std::move(*shape);
  const bool was_disabled = collider.enabled == ColliderEnabled::Disabled;
  if (was_disabled) collider.enabled = ColliderEnabled::Enabled;
  return attach_deformable(std::move(collider), soft_body, mesh, parent, frame, bodies);
}

// The last step of both insertions. The caller must have checked the parent and computed the
// shape's vertices relative to the same frame that is passed here.
std::optional<ColliderHandle> ColliderSet::attach_deformable(Collider collider, SoftBodyHandle soft_body,
                                                             const CollisionMesh& mesh, RigidBodyHandle parent,
                                                             const Isometry& frame, RigidBodySet& bodies) {
  // Clears any pose that came with the builder or template, so it does not reach insert_attached;
  // the real position is set below from the frame.
  collider.position = Isometry{};
  auto inserted = insert_attached(std::move(collider), parent, bodies);
  if (!inserted) return std::nullopt;
  const ColliderHandle h = *inserted;
  Collider& c = colliders_.index_mut(h);
  // Set on the stored collider once its handle exists. For a copy, this also overwrites the
  // reference taken over from the template, which names the template's mesh.
  c.collision_mesh = CollisionMeshRef{soft_body, mesh.cluster_index, mesh.mesh_index};
  c.position = c.parent ? frame * c.parent->pose_wrt_parent : frame;
  // insert_attached raised every change flag, shape, position, enabled
  // state and deformable included.
  c.changes |= collider_changes::SHAPE_CHANGED | collider_changes::POSITION_CHANGED |
               collider_changes::ENABLED_STATE_CHANGED | collider_changes::DEFORMABLE_CHANGED;
  return h;
}

// The removed collider is returned even when its soft body, cluster or slot no longer exists; in
// those cases there is just no slot to empty.
std::optional<Collider> ColliderSet::remove_with_collision_mesh(ColliderHandle h, IslandManager* islands,
                                                                RigidBodySet& bodies, SoftBodySet& soft_bodies,
                                                                bool wake_up) {
  std::optional<Collider> removed = remove(h, islands, bodies, wake_up);
  if (!removed || !removed->collision_mesh) return removed;
  const CollisionMeshRef ref = *removed->collision_mesh;
  SoftBody* body = soft_bodies.get_mut(ref.soft_body);
  if (body == nullptr || ref.cluster >= body->clusters.size()) return removed;
  auto& slots = body->clusters[ref.cluster].meshes;
  // The slot is reset rather than erased, so the indices of the cluster's other meshes, held in
  // their colliders' references, stay right.
  if (ref.slot < slots.size()) slots[ref.slot].reset();
  return removed;
}

}  // namespace kelvo::physics
