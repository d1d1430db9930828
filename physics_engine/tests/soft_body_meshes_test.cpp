/*
 * Checks how a mesh is bound to one cluster of a soft body and how the result is stored in that
 * cluster's slots. make_collision_mesh checks a request and returns either an unattached mesh or
 * an error naming the first problem. insert_collision_mesh then places the mesh in a slot, and
 * set_collision_mesh_collider gives it a collider handle afterwards.
 */
#include "kelvo/physics/soft/soft_body_meshes.hpp"

#include <gtest/gtest.h>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

// A two-cell body (particles 0–4) inserted with its cluster 0; cluster 1
// is added by hand holding particles 3 and 4 under a stand-in proxy.
struct Fixture {
  RigidBodySet bodies;
  ColliderSet colliders;
  SoftBodySet soft;
  SoftBodyHandle h;
  SoftBody& body() { return soft.index_mut(h); }

  Fixture() {
    SoftBodyBuilder d;
    d.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    // The two cells share the face of particles 1, 2 and 3. Only cell 0 lies wholly in the
    // cut-down cluster 0, and neither lies in cluster 1.
    d.tetrahedra = {{0, 1, 2, 3}, {1, 4, 2, 3}};
    h = *soft.insert(d, bodies, colliders);
    SoftCluster second;
    second.particles = {3, 4};
    // This handle refers to no body in the set. make_collision_mesh gets the soft body alone and
    // has no set to look the handle up in.
    second.proxy = RigidBodyHandle{99, 0};
    body().clusters[0].particles = {0, 1, 2, 3};
    body().clusters.push_back(second);
    body().clusters.push_back(SoftCluster{});  // cluster 2: no proxy
  }
};

const std::vector<MeshElement> ONE_FACE = {{0, 1, 2}};

// Turns success into the text "built", so one expected string per case covers both outcomes.
std::string error_of(const fw::Expected<CollisionMesh, CollisionMeshError>& r) {
  return r.has_value() ? std::string("built") : to_string(r.error());
}

TEST(MakeCollisionMesh, requests_are_checked_against_the_cluster) {
  Fixture f;
  const std::vector<Vec3> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  struct Case {
    const char* name;
    std::uint32_t cluster;
    CollisionMeshBindingRequest request;
    const char* result;
  };
  // The three vertices lie exactly on particles 0, 1 and 2, which is why a nearest-particle
  // distance of 0 is enough. The embedded request fails for cluster 1 because its two particles
  // cannot make up a cell.
  const Case cases[] = {
      {"no proxy", 2, {BindToParticles{{0, 1, 2}}}, "the parent body is not a soft-body cluster proxy"},
      {"no such cluster", 7, {BindEmbedded{}}, "the parent body is not a soft-body cluster proxy"},
      {"one particle short", 0, {BindToParticles{{0, 1}}}, "the mesh has no vertex or no element"},
      {"a particle of another cluster", 0, {BindToParticles{{0, 4, 2}}},
       "vertex 1 is bound to particle 4, which is not in the cluster"},
      {"a particle beyond the body", 0, {BindToParticles{{0, 1, 40}}},
       "vertex 2 is bound to particle 40, which is not in the cluster"},
      {"listed particles", 0, {BindToParticles{{0, 1, 2}}}, "built"},
      {"nearest within D", 0, {BindToNearestParticle{0.f}}, "built"},
      {"embedded in the cluster's cell", 0, {BindEmbedded{}}, "built"},
      {"cluster 1 has no whole cell", 1, {BindEmbedded{}}, "no cell of the cluster can hold vertex 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(make_collision_mesh(f.body(), c.cluster, c.request, three, ONE_FACE)), c.result);
  }
  const auto embedded = make_collision_mesh(f.body(), 0, {BindEmbedded{}}, three, ONE_FACE);
  ASSERT_TRUE(embedded.has_value());
  EXPECT_EQ(std::get<EmbeddedBinding>(embedded->binding).vertices[0].cell, 0u);
}

TEST(MakeCollisionMesh, nearest_particle_takes_the_first_of_equals_and_d_exactly) {
  Fixture f;
  // (0.5, 0, 0) is 0.5 from particles 0 and 1: the first in the list wins.
  const std::vector<Vec3> middle = {{0.5f, 0, 0}};
  // NO_INDEX fills the unused corners, so the element is a single point. The vertex is exactly 0.5
  // away and the limit is 0.5, so the limit itself still counts as near enough.
  const auto tie = make_collision_mesh(f.body(), 0, {BindToNearestParticle{0.5f}}, middle, {{{0, NO_INDEX, NO_INDEX}}});
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(std::get<DirectBinding>(tie->binding).particles, std::vector<std::uint32_t>{0});
  EXPECT_EQ(error_of(make_collision_mesh(f.body(), 0, {BindToNearestParticle{0.49999f}}, middle,
                                         {{{0, NO_INDEX, NO_INDEX}}})),
            "no particle of the cluster is close enough to vertex 0");
}

TEST(CollisionMeshSlots, a_freed_slot_is_reused_and_colliders_are_found_and_set) {
  Fixture f;
  SoftBody& b = f.body();
  const std::vector<Vec3> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  auto make = [&] { return *make_collision_mesh(b, 0, {BindToParticles{{0, 1, 2}}}, three, ONE_FACE); };
  // Slot 0 already holds the surface mesh made when the body was inserted, so the new mesh goes to
  // slot 1. The pair is the cluster and the slot.
  EXPECT_EQ(insert_collision_mesh(b, 0, make()), (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
  b.clusters[0].meshes[0].reset();
  // Cleared so that the check below shows the second insert setting it again.
  b.collider_sync_pending = 0;
  EXPECT_EQ(insert_collision_mesh(b, 0, make()), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(b.clusters[0].meshes[0]->mesh_index, 0u);
  EXPECT_EQ(b.collider_sync_pending, 1);
  // The mesh filled the gap, so the list did not grow and the mesh in slot 1 kept its index.
  EXPECT_EQ(b.clusters[0].meshes.size(), 2u);

  EXPECT_EQ(first_collider_mesh(b), &*b.clusters[0].meshes[0]);
  set_collision_mesh_collider(b, 0, 1, ColliderHandle{5, 2});
  EXPECT_EQ(b.clusters[0].meshes[1]->collider, (ColliderHandle{5, 2}));
  set_collision_mesh_collider(b, 0, 9, ColliderHandle{6, 2});  // no such slot: ignored
  set_collision_mesh_collider(b, 4, 0, ColliderHandle{6, 2});
  // Slot 1 still holds the handle set above, yet no mesh is found afterwards: the search goes by
  // collider_requested and not by the stored handle.
  for (auto& s : b.clusters[0].meshes) s->collider_requested = false;
  EXPECT_EQ(first_collider_mesh(b), nullptr);
}

}  // namespace
}  // namespace kelvo::physics
