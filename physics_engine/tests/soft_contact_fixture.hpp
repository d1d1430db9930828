#pragma once
// Soft pair sides for the soft contact pass tests: a soft body made of
// given points, its own-surface (or segment) collision mesh with a fresh
// position snapshot, and a parentless deformable collider at the identity
// pose whose shape tree covers the mesh.

#include <memory>
#include <vector>

#include "kelvo/physics/geometry/deformable_collider.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics::soft_test {

struct SoftSide {
  SoftBody body;
  CollisionMesh mesh;
  Collider collider;
  ColliderHandle handle;

  SoftPairSide side() const { return {&body, &mesh, handle, &collider}; }
  // Re-reads particle positions into the snapshot and the shape. A mesh
  // without elements has no shape: the collider keeps the one it had (a
  // read of the empty result copied a stray shape pointer, freed later).
  void sync() {
    mesh.refresh_position_snapshot(body.particles);
    if (auto shape = deformable_collider_shape(mesh.position_snapshot, mesh)) collider.shape = std::move(*shape);
  }
};

inline std::unique_ptr<SoftSide> make_side(const std::vector<Vec3>& points, const std::vector<MeshElement>& tris,
                                           std::uint32_t handle_index, float skin, bool solid = true) {
  auto s = std::make_unique<SoftSide>();
  s->body = body_with_surface(points, tris);
  s->mesh = CollisionMesh::from_own_surface(s->body, false, true);
  s->mesh.solid = solid;
  s->handle = ColliderHandle{handle_index, 0};
  s->collider.contact_skin = skin;
  s->collider.collision_mesh = CollisionMeshRef{};
  s->sync();
  return s;
}

inline std::unique_ptr<SoftSide> make_segments(const std::vector<Vec3>& points,
                                               const std::vector<std::array<std::uint32_t, 2>>& segments,
                                               std::uint32_t handle_index, float skin) {
  auto s = std::make_unique<SoftSide>();
  for (const Vec3 p : points) s->body.particles.push_back(particle_at(p));
  s->mesh = CollisionMesh::from_segments(s->body, segments, false, true);
  s->handle = ColliderHandle{handle_index, 0};
  s->collider.contact_skin = skin;
  s->collider.collision_mesh = CollisionMeshRef{};
  s->sync();
  return s;
}

inline IntegrationParameters pass_params(float prediction) {
  IntegrationParameters p;
  p.length_unit = 1.f;
  p.normalized_prediction_distance = prediction;
  return p;
}

}  // namespace kelvo::physics::soft_test
