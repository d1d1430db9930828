// The garment mesh write-back: rest positions and rest normals for a cloth
// on its targets, the offset limit, the body and coat-front pushes, twins
// and bindings past the mesh.

#include <gtest/gtest.h>

#include "cloth_fixture.hpp"
#include "cloth_walk_rig.hpp"

namespace kelvo::apparel {
namespace {

using testing::geometry_of;
using testing::PartShape;
using testing::RESPONSE;

// The mesh has positions and nothing else, so the tests that use it exercise the position write
// without normals, tangents or indices.
fw::Mesh mesh_of(std::vector<fw::Vec3> positions) {
  fw::Mesh mesh;
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(std::move(positions)));
  return mesh;
}

// Dereferences the attribute without a check, so the mesh has to carry float32x3 positions.
const std::vector<fw::Vec3>& positions_of(const fw::Mesh& mesh) {
  return *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
}

// One free particle at `rest` and one vertex following it alone.
GarmentCloth one_particle(fw::Vec3 rest, float max_offset) {
  GarmentCloth cloth;
  cloth.max_offset = max_offset;
  ClothParticle p;
  // Position equals target, so the cloth starts with no offset; a test makes one by moving the
  // position alone.
  p.rest = p.target = p.position = p.previous = rest;
  p.inverse_mass = 1.0f;
  cloth.particles.push_back(p);
  ClothBinding b;
  b.vertex = 0;
  b.rest = rest;
  // The whole weight sits on one influence, so the vertex offset equals the particle's offset with
  // no blending to account for.
  b.weights = {1.0f, 0.0f, 0.0f, 0.0f};
  cloth.bindings.push_back(b);
  return cloth;
}

TEST(ClothWriteBack, particles_on_their_targets_write_rest_and_restore_rest_normals_and_tangents) {
  for (QualityTier tier : {QualityTier::Power, QualityTier::Ultra}) {
    SCOPED_TRACE(static_cast<int>(tier));
    const garments::GarmentMeshBuilder g = geometry_of({PartShape{}});
    GarmentCloth cloth = *GarmentCloth::build(g, GarmentSlot::Top, tier, RESPONSE);
    // The rest normals and tangents compared below live in this optional, so the test stops here
    // if a tier builds the cloth without it.
    ASSERT_TRUE(cloth.normal_update.has_value());
    fw::Mesh mesh = g.into_mesh(true);
    // A mesh left in a swung state by an earlier frame.
    for (fw::Vec3& p : *mesh.attribute_mut(fw::mesh_attributes::POSITION)->as_mut<fw::Vec3>()) p.x += 0.01f;
    for (fw::Vec3& n : *mesh.attribute_mut(fw::mesh_attributes::NORMAL)->as_mut<fw::Vec3>()) n = {0.0f, 1.0f, 0.0f};
    for (fw::Vec4& t : *mesh.attribute_mut(fw::mesh_attributes::TANGENT)->as_mut<fw::Vec4>())
      t = {0.0f, 0.0f, 1.0f, -1.0f};
    // Zero comes back although the vertices were 0.01 off and had to be rewritten: the result
    // measures the cloth's offset from rest, not how much the mesh changed. That is why the dirty
    // flag is checked separately.
    EXPECT_EQ(cloth.write_mesh(mesh, nullptr, nullptr), 0.0f);
    EXPECT_EQ(cloth.last_displacement, 0.0f);
    EXPECT_TRUE(cloth.mesh_dirty);
    const auto& normals = *mesh.attribute(fw::mesh_attributes::NORMAL)->as<fw::Vec3>();
    const auto& tangents = *mesh.attribute(fw::mesh_attributes::TANGENT)->as<fw::Vec4>();
    for (const ClothBinding& b : cloth.bindings) {
      // Compared exactly: a position or normal that was recomputed and came out merely close to
      // its rest value would fail here.
      ASSERT_EQ(positions_of(mesh)[b.vertex], b.rest);
      ASSERT_EQ(normals[b.vertex], cloth.normal_update->rest_normals[b.vertex]);
      ASSERT_EQ(tangents[b.vertex], cloth.normal_update->rest_tangents[b.vertex]);
    }
    // Written once, the same state writes nothing.
    cloth.mesh_dirty = false;
    // The flag was cleared by hand, so only a fresh write could have set it again.
    EXPECT_EQ(cloth.write_mesh(mesh, nullptr, nullptr), 0.0f);
    EXPECT_FALSE(cloth.mesh_dirty);
  }
}

TEST(ClothWriteBack, a_swung_tube_turns_its_normals_with_the_cloth) {
  const garments::GarmentMeshBuilder g = geometry_of({PartShape{}});
  GarmentCloth cloth = *GarmentCloth::build(g, GarmentSlot::Top, QualityTier::Ultra, RESPONSE);
  fw::Mesh mesh = g.into_mesh(true);
  // Shear the cloth: every particle slides along x in proportion to its height.
  for (ClothParticle& p : cloth.particles) p.position = p.target + fw::Vec3{0.05f * (p.rest.y - 0.8f), 0.0f, 0.0f};
  // A particle with rest height 1.0 is 0.05 * 0.2 = 0.01 off its target and one at 0.8 stays put,
  // so the surface tilts. An equal shift of all the particles would leave the normals as they
  // were.
  EXPECT_GT(cloth.write_mesh(mesh, nullptr, nullptr), 0.0f);
  const auto& normals = *mesh.attribute(fw::mesh_attributes::NORMAL)->as<fw::Vec3>();
  std::size_t turned = 0;
  for (const ClothBinding& b : cloth.bindings) {
    ASSERT_NEAR(normals[b.vertex].length(), 1.0f, 1e-5f);
    turned += normals[b.vertex] != cloth.normal_update->rest_normals[b.vertex] ? 1 : 0;
  }
  // Sliding x in proportion to y leaves a normal without an x part unchanged, so more than half of
  // the normals have to turn, not all of them.
  EXPECT_GT(turned, cloth.bindings.size() / 2);
}

TEST(ClothWriteBack, an_offset_of_a_decimetre_on_a_top_is_cut_to_its_max_offset) {
  GarmentCloth cloth = one_particle({0.1f, 1.0f, 0.1f}, 0.042f);
  cloth.particles[0].position.x += 0.1f;
  fw::Mesh mesh = mesh_of({{0.1f, 1.0f, 0.1f}});
  // The limit applies to the returned displacement as well as to the written vertex: the offset of
  // 0.1 comes down to 0.042, which puts x at 0.142.
  EXPECT_FLOAT_EQ(cloth.write_mesh(mesh, nullptr, nullptr), 0.042f);
  EXPECT_FLOAT_EQ(positions_of(mesh)[0].x, 0.1f + 0.042f);
  EXPECT_TRUE(cloth.mesh_dirty);
}

TEST(ClothWriteBack, a_body_binding_is_only_pushed_out_of_the_legs) {
  // A vertex on the right thigh's front, with a free particle it does not follow.
  testing::WalkRig walk;
  const fw::Vec3 knee = walk.rig.foot_points[1];
  // Placed 0.15 above the knee and 0.03 in front of it, close enough to the leg that the capsules
  // have to move the vertex by more than 0.02.
  const fw::Vec3 rest{knee.x, knee.y + 0.15f, knee.z + 0.03f};
  GarmentCloth cloth = one_particle(rest, 0.25f);
  // The particle is pulled 0.2 aside as a decoy: a vertex that followed it would leave its rest
  // position in the first write below.
  cloth.particles[0].position.x += 0.2f;
  ClothBinding body = ClothBinding::body(0, rest, 0.0f);
  body.plane_normal = {0.0f, 0.0f, 1.0f};
  // Replaces the binding made by one_particle, so vertex 0 is driven by the body binding alone.
  cloth.bindings = {body};
  cloth.body_link.emplace();
  // One skin entry for each binding, with the full weight on joint 0.
  cloth.body_link->binding_skin = {JointWeights{{0, 0, 0, 0}, {1.0f, 0.0f, 0.0f, 0.0f}}};
  cloth.body_link->binding_seat_skin = cloth.body_link->binding_skin;
  const BodyCapsuleSet legs = BodyCapsuleSet::of_rig(walk.rig, {0.09f, 0.08f, 0.07f, 0.06f, 0.05f}, 0.0f, false);

  fw::Mesh mesh = mesh_of({rest});
  // With the joint matrices but no capsules nothing is pushed, and the particle's offset does not
  // show either.
  EXPECT_EQ(cloth.write_mesh(mesh, &walk.rig.joint_matrices, nullptr), 0.0f);
  EXPECT_EQ(positions_of(mesh)[0], rest);
  const float d = cloth.write_mesh(mesh, &walk.rig.joint_matrices, &legs);
  const fw::Vec3 moved = positions_of(mesh)[0] - rest;
  // The returned value is the length of the push: the move has no x part, and its z part equals d.
  EXPECT_GT(d, 0.02f);
  EXPECT_NEAR(moved.x, 0.0f, 1e-6f);
  EXPECT_NEAR(moved.z, d, 1e-6f);  // a front: straight forward
  // Unbound (no rig) there is nothing to push against.
  cloth.write_mesh(mesh, nullptr, &legs);
  // The push of the previous write is gone, so each write starts from the rest position and does
  // not build on what the mesh held.
  EXPECT_EQ(positions_of(mesh)[0], rest);
}

TEST(ClothWriteBack, an_open_coat_front_stays_on_its_own_side_of_the_centre_line) {
  const fw::Vec3 rest{0.01f, 0.5f, 0.1f};
  GarmentCloth cloth = one_particle(rest, 0.25f);
  cloth.body_link.emplace();
  cloth.body_link->binding_skin = {JointWeights{{0, 0, 0, 0}, {1.0f, 0.0f, 0.0f, 0.0f}}};
  ClothJointMatrices joints{};
  // These capsules move nothing by themselves, as the last write with coat mode off shows, so the
  // shift comes from the centre line alone.
  BodyCapsuleSet set = testing::far_capsules();
  set.coat_mode = 1;
  set.centre_x = 0.015f;  // the posed x (0.01) lies 0.005 on the wrong side
  fw::Mesh mesh = mesh_of({rest});
  cloth.write_mesh(mesh, &joints, &set);
  // The vertex ends 0.01 beyond the centre line, at 0.025, and not merely on it at 0.015.
  EXPECT_FLOAT_EQ(positions_of(mesh)[0].x, set.centre_x + 0.01f);
  // Without coat mode nothing moves it.
  set.coat_mode = 0;
  cloth.write_mesh(mesh, &joints, &set);
  EXPECT_EQ(positions_of(mesh)[0], rest);
}

TEST(ClothWriteBack, a_twin_takes_its_source_position_and_the_negated_normal) {
  garments::GarmentMeshBuilder g = geometry_of({PartShape{}});
  const std::uint64_t twin = testing::add_vertex(g, {0.0f, 1.0f, 0.0f}, 0.0f, 0.0f);
  GarmentCloth cloth = *GarmentCloth::build(g, GarmentSlot::Top, QualityTier::Ultra, RESPONSE);
  // The pair names the twin first and its source second, so the added vertex copies vertex 30.
  cloth.twin_pairs = {{twin, 30}};
  fw::Mesh mesh = g.into_mesh(true);
  for (ClothParticle& p : cloth.particles) p.position = p.target + fw::Vec3{0.01f * p.rest.y, 0.0f, 0.0f};
  cloth.write_mesh(mesh, nullptr, nullptr);
  const auto& normals = *mesh.attribute(fw::mesh_attributes::NORMAL)->as<fw::Vec3>();
  EXPECT_EQ(positions_of(mesh)[twin], positions_of(mesh)[30]);
  // The source itself has to have left its built position; otherwise the test could not tell a
  // copy of the written position from a copy of the original one.
  EXPECT_NE(positions_of(mesh)[30], g.positions[30]);
  EXPECT_EQ(normals[twin], -normals[30]);
}

TEST(ClothWriteBack, a_binding_past_the_positions_is_skipped_and_a_mesh_without_positions_is_left_alone) {
  GarmentCloth cloth = one_particle({0.1f, 1.0f, 0.1f}, 0.05f);
  ClothBinding past = cloth.bindings[0];
  // The mesh has a single vertex, so index 7 has to be skipped: it must neither be written nor
  // make the position array grow.
  past.vertex = 7;
  cloth.bindings.push_back(past);
  cloth.particles[0].position.x += 0.01f;
  fw::Mesh mesh = mesh_of({{0.1f, 1.0f, 0.1f}});
  // The valid binding still gets its 0.01, so skipping one binding does not end the write.
  EXPECT_NEAR(cloth.write_mesh(mesh, nullptr, nullptr), 0.01f, 1e-6f);
  EXPECT_EQ(positions_of(mesh).size(), 1u);

  fw::Mesh bare;
  // A marker value: it shows that a mesh without positions leaves the stored displacement
  // untouched while the call itself returns 0.
  cloth.last_displacement = 0.5f;
  EXPECT_EQ(cloth.write_mesh(bare, nullptr, nullptr), 0.0f);
  EXPECT_EQ(cloth.last_displacement, 0.5f);
}

TEST(ClothWriteBack, a_copy_binding_takes_its_owner_slot_turned_into_its_own_frame) {
  GarmentCloth cloth = one_particle({0.1f, 1.0f, 0.1f}, 0.05f);
  cloth.body_link.emplace();
  cloth.body_link->shared_offsets = {fw::Vec3{}};
  cloth.bindings[0].share = ClothShare::Owner;
  ClothBinding copy = cloth.bindings[0];
  copy.vertex = 1;
  copy.share = ClothShare::Copy;
  // With no weights of its own, the copy can only move through the slot its owner fills.
  copy.weights = {};
  cloth.bindings.push_back(copy);
  // Both bindings have the same joint and weight, so turning the offset from one frame into the
  // other changes nothing and the two vertices have to match exactly.
  cloth.body_link->binding_skin.assign(2, JointWeights{{0, 0, 0, 0}, {1.0f, 0.0f, 0.0f, 0.0f}});
  cloth.particles[0].position.z += 0.02f;
  ClothJointMatrices joints{};
  fw::Mesh mesh = mesh_of({{0.1f, 1.0f, 0.1f}, {0.1f, 1.0f, 0.1f}});
  cloth.write_mesh(mesh, &joints, nullptr);
  // The offset of 0.02 is below the limit of 0.05, so the slot holds it uncut.
  EXPECT_FLOAT_EQ(cloth.body_link->shared_offsets[0].z, 0.02f);
  EXPECT_EQ(positions_of(mesh)[1], positions_of(mesh)[0]);
}

}  // namespace
}  // namespace kelvo::apparel
