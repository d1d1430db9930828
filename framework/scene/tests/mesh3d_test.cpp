/*
 * Checks what a mesh component brings to its entity and how skinned meshes follow their joints.
 * Adding Mesh3d must supply the transform and visibility components. Joint matrices combine each
 * joint's world transform with its inverse bind pose, and the bounds test takes the same idea
 * through a whole app: mesh and pose assets go in first, entities refer to them by handle, and
 * each update refits the skinned box in the entity's own space.
 */
#include <gtest/gtest.h>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/scene.hpp"
#include "fw/transform.hpp"

namespace {

TEST(Mesh3d, brings_transform_visibility_and_its_visibility_class_once) {
  fw::App app;
  app.add_plugins(fw::MeshPlugin{});
  fw::World& w = app.world();
  const fw::Entity plain = w.spawn(fw::Mesh3d{}).id();
  // An entity that already names another class keeps it and gains Mesh3d's.
  struct OtherClass {};
  const fw::Entity tagged = w.spawn(fw::VisibilityClass{{fw::TypeId::of<OtherClass>()}}).id();
  w.entity(tagged).insert(fw::Mesh3d{});
  w.entity(tagged).insert(fw::Mesh3d{});  // replacing is not adding: listed once

  EXPECT_NE(w.get<fw::Transform>(plain), nullptr);
  EXPECT_NE(w.get<fw::Visibility>(plain), nullptr);
  EXPECT_NE(w.get<fw::InheritedVisibility>(plain), nullptr);
  ASSERT_NE(w.get<fw::VisibilityClass>(plain), nullptr);
  // Comparing the whole vector checks the count and order too, so a class listed twice would fail.
  // On the tagged entity the class that was there first stays in front.
  EXPECT_EQ(w.get<fw::VisibilityClass>(plain)->classes, (std::vector<fw::TypeId>{fw::TypeId::of<fw::Mesh3d>()}));
  EXPECT_EQ(w.get<fw::VisibilityClass>(tagged)->classes,
            (std::vector<fw::TypeId>{fw::TypeId::of<OtherClass>(), fw::TypeId::of<fw::Mesh3d>()}));
}

TEST(SkinnedMesh, joint_matrices_are_world_times_inverse_bind_pose) {
  fw::World w;
  const fw::Transform j0{.translation = {0, 1, 0}};
  const fw::Transform j1{.translation = {2, 0, 0}, .rotation = fw::Quat::from_rotation_z(0.5f)};
  const fw::Entity a = w.spawn(fw::GlobalTransform::from(j0)).id();
  const fw::Entity b = w.spawn(fw::GlobalTransform::from(j1)).id();
  const fw::Entity missing = w.spawn_empty().id();  // no transform yet: identity
  // Poses pair with joints by index. Joint 0 stands at y = 1 and its pose moves down by 1, so the
  // two cancel; joint 1 has an identity pose and keeps its plain world matrix.
  const fw::SkinnedMeshInverseBindposes poses{{fw::Mat4::from_translation({0, -1, 0}), fw::Mat4::IDENTITY,
                                               fw::Mat4::from_translation({5, 5, 5})}};
  const fw::SkinnedMesh skin{{}, {a, b, missing}};
  const auto m = fw::skin_joint_matrices(w, skin, poses);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], fw::Mat4::IDENTITY);  // the joint sits where it was bound
  EXPECT_EQ(m[1], fw::GlobalTransform::from(j1).to_matrix());
  // The missing transform makes the whole matrix identity, not just its world part: otherwise the
  // pose's shift by (5, 5, 5) would remain.
  EXPECT_EQ(m[2], fw::Mat4::IDENTITY);
}

TEST(MeshBounds, PlainMeshesGetTheirBoxAndSkinnedOnesFollowTheirJoints) {
  fw::App app;
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets), fw::MeshPlugin{});
  fw::World& w = app.world();
  auto& meshes = w.resource_mut<fw::Assets<fw::Mesh>>().write();
  const auto plain = meshes.add(fw::Mesh().with_inserted_attribute(
      fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3({{-1, 0, -1}, {1, 2, 1}})));
  // Vertex 0 follows joint 0 (bound at the origin), vertex 1 joint 1 (bound at y = 2).
  const auto skinned = meshes.add(
      fw::Mesh()
          .with_inserted_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3({{0, 0, 0}, {0, 2, 0}}))
          .with_inserted_attribute(fw::mesh_attributes::JOINT_INDEX, fw::VertexAttributeValues::uint16x4({{0, 0, 0, 0}, {1, 0, 0, 0}}))
          .with_inserted_attribute(fw::mesh_attributes::JOINT_WEIGHT, fw::VertexAttributeValues::float32x4({{1, 0, 0, 0}, {1, 0, 0, 0}})));
  // The second pose undoes joint 1's bind position: vertex 1 at (0, 2, 0) becomes (0, 0, 0) in
  // joint space, so in the world it lands exactly where the joint is.
  const auto poses = w.resource_mut<fw::Assets<fw::SkinnedMeshInverseBindposes>>().write().add(
      fw::SkinnedMeshInverseBindposes{{fw::Mat4::IDENTITY, fw::Mat4::from_translation({0, -2, 0})}});

  const fw::Entity a = w.spawn(fw::Mesh3d{plain}).id();
  const fw::Entity j0 = w.spawn(fw::GlobalTransform::IDENTITY).id();
  const fw::Entity j1 = w.spawn(fw::GlobalTransform::from(fw::Transform{.translation = {5, 2, 0}})).id();
  const fw::Transform at{.translation = {1, 0, 0}};
  // The entity's own offset must be taken out again, since the joints already place the vertices
  // in the world while the Aabb is local to the entity.
  const fw::Entity s = w.spawn(fw::Mesh3d{skinned}, at, fw::GlobalTransform::from(at), fw::SkinnedMesh{poses, {j0, j1}}).id();
  app.update();

  ASSERT_NE(w.get<fw::Aabb>(a), nullptr);
  EXPECT_EQ(*w.get<fw::Aabb>(a), fw::Aabb::from_min_max({-1, 0, -1}, {1, 2, 1}));
  // World box (0,0,0)..(5,2,0), seen from the entity one unit along x.
  ASSERT_NE(w.get<fw::Aabb>(s), nullptr);
  EXPECT_EQ(*w.get<fw::Aabb>(s), fw::Aabb::from_min_max({-1, 0, 0}, {4, 2, 0}));

  // The joint moves: the box follows in the next frame.
  w.entity(j1).insert(fw::GlobalTransform::from(fw::Transform{.translation = {1, 6, 0}}));
  app.update();
  // Vertex 1 is now at (1, 6, 0) and vertex 0 still at the origin. Taking off the entity's x = 1
  // gives -1 to 0 in x and 0 to 6 in y.
  EXPECT_EQ(*w.get<fw::Aabb>(s), fw::Aabb::from_min_max({-1, 0, 0}, {0, 6, 0}));
}

}  // namespace
