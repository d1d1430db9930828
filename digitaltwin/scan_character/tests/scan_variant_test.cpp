/*
 * Checks how a scan body becomes the mesh that is drawn: garment fit drops covered triangles, the
 * face shape moves points and turns normals, and build_scan_variant combines such steps and caches
 * the result under variant_key. The cache lives in the variants of the ScanGeometry, while the
 * meshes live in the Assets passed in, so tests that share a geometry also share its cached
 * variants. Only neutral faces may be cached, because the key has no room for face values.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "kelvo/digitaltwin/scan_character/face_shape.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/body_model.hpp"
#include "kelvo/digitaltwin/scan_character/scan_variant.hpp"

namespace sc = kelvo::digitaltwin::scan_character;

namespace {

// The leading bool adds 1 and first_person adds 8. The three arm flags and hem class 4 together
// give 150 = 128 + 16 + 4 + 2, and with both others 150 + 9 = 159, so no field overlaps another.
// The cache tests below index variants with these same numbers.
TEST(ScanVariant, keys_pack_the_flags) {
  EXPECT_EQ(sc::variant_key(true, {}), 1u);
  EXPECT_EQ(sc::variant_key(true, {.first_person = true}), 9u);
  EXPECT_EQ(sc::variant_key(false, {.covers_arm_20 = true, .covers_arm_30 = true, .covers_arm_43 = true,
                                    .hem_class = 4}),
            150u);
  EXPECT_EQ(sc::variant_key(true, {.first_person = true, .covers_arm_20 = true, .covers_arm_30 = true,
                                   .covers_arm_43 = true, .hem_class = 4}),
            159u);
}

fw::Mesh leg_mesh() {
  // Vertices 0, 1 at knee height (covered under class 1), 2 at the hip
  // line above 0.7 (never covered), 3 covered.
  fw::Mesh mesh;
  mesh.insert_attribute(fw::mesh_attributes::POSITION,
                        fw::VertexAttributeValues::float32x3(
                            {{0.1f, 0.4f, 0.0f}, {0.12f, 0.45f, 0.0f}, {0.1f, 0.9f, 0.0f}, {0.11f, 0.5f, 0.02f}}));
  mesh.insert_indices(fw::Indices::u16({0, 1, 2, 0, 1, 3}));
  return mesh;
}

// A triangle goes only when all three of its corners are covered. Under class 1 that holds for 0,
// 1, 3, while 0, 1, 2 stays because vertex 2 is at 0.9; dropping it would leave a hole at the edge
// of the garment.
TEST(ScanVariant, leg_removal_keeps_triangles_with_an_uncovered_vertex) {
  fw::Mesh mesh = leg_mesh();
  sc::apply_garment_fit(mesh, {.hem_class = 1}, sc::BodySex::Male);
  // The input has 16-bit indices, so the 32-bit format shows that the list was rebuilt.
  ASSERT_EQ(mesh.indices()->format(), fw::IndexFormat::Uint32);
  EXPECT_EQ(mesh.indices()->to_u32(), (std::vector<std::uint32_t>{0, 1, 2}));
  fw::Mesh untouched = leg_mesh();
  sc::apply_garment_fit(untouched, {}, sc::BodySex::Male);
  EXPECT_EQ(untouched.indices()->len(), 6u);
  // Class 4 starts at 0.45: vertex 0 (0.4) is below it, so nothing goes.
  fw::Mesh high = leg_mesh();
  sc::apply_garment_fit(high, {.hem_class = 4}, sc::BodySex::Male);
  EXPECT_EQ(high.indices()->len(), 6u);
}

// Points are relative to the scalp pivot. The plane itself, z = 0.02, counts as behind, and the
// result must be exactly zero there, not merely small, so that the rest of the head stays
// untouched. The last check uses a point well in front, where only the neutral face can explain
// the zero.
TEST(FaceShape, nothing_moves_behind_the_front_plane_or_with_a_neutral_face) {
  const sc::ScanFace face{.jaw_width = 90, .nose_depth = -50, .eye_width = 100, .brow_lift = 30};
  for (float z : {0.02f, 0.0f, -0.1f}) {
    for (float y : {-0.1f, -0.0105f, 0.01f}) {
      EXPECT_EQ(sc::face_displacement(face, sc::BodySex::Male, {0.04f, y, z}), fw::Vec3{}) << y << " " << z;
    }
  }
  EXPECT_EQ(sc::face_displacement({}, sc::BodySex::Female, {0.03f, -0.01f, 0.08f}), fw::Vec3{});
}

// At full eye width the point at x 0.043 moves to 0.053 and its mirror image from -0.043 to
// -0.053, so the sign must follow the side. Depth must not change at all, hence the exact
// comparison for z.
TEST(FaceShape, eye_width_100_moves_a_point_a_centimetre_outside_the_eye_out_by_a_centimetre) {
  const sc::ScanFace face{.eye_width = 100};
  for (float side : {1.0f, -1.0f}) {
    const fw::Vec3 d = sc::face_displacement(face, sc::BodySex::Male, {side * 0.043f, -0.0105f, 0.06f});
    EXPECT_NEAR(d.x, side * 0.01f, 1e-7f);
    EXPECT_NEAR(d.y, 0.0f, 1e-7f);
    EXPECT_EQ(d.z, 0.0f);
  }
}

// Compares the float normals of apply_face_shape with a reference worked out in double precision.
// Many sliders are set at once, and the points are spread over the face on both sides, so that
// several displacements overlap.
TEST(FaceShape, normals_turn_by_the_cofactor_of_the_jacobian) {
  const sc::ScanFace face{.jaw_width = 40, .cheek_width = -30, .nose_depth = 60, .nose_width = 20,
                          .eye_width = 50, .eye_height = -40, .eye_tilt = 25, .brow_lift = 30, .brow_arch = -20,
                          .brow_stretch = 45};
  const fw::Vec3 pivot = sc::scalp_pivot(sc::BodySex::Female);
  const std::vector<fw::Vec3> rel = {{0.035f, -0.005f, 0.07f}, {0.008f, -0.035f, 0.09f}, {-0.04f, -0.09f, 0.05f},
                                     {-0.03f, 0.02f, 0.07f}};
  const fw::Vec3 n0 = fw::Vec3{0.3f, 0.2f, 0.93f}.normalize();
  std::vector<fw::Vec3> positions, normals;
  for (const fw::Vec3& r : rel) {
    positions.push_back(pivot + r);
    normals.push_back(n0);
  }
  fw::Mesh mesh;
  mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(positions));
  mesh.insert_attribute(fw::mesh_attributes::NORMAL, fw::VertexAttributeValues::float32x3(normals));
  sc::apply_face_shape(mesh, sc::BodySex::Female, face);
  const auto& out_n = *mesh.attribute(fw::mesh_attributes::NORMAL)->as<fw::Vec3>();
  const auto& out_p = *mesh.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>();
  for (std::size_t i = 0; i < rel.size(); ++i) {
    // Taken back from the stored position instead of using rel, since adding and subtracting the
    // pivot can round; the exact position check below needs the same input as apply_face_shape.
    const fw::Vec3 r = positions[i] - pivot;
    const fw::Vec3 d = sc::face_displacement(face, sc::BodySex::Female, r);
    // An unmoved point would keep its normal and prove nothing.
    ASSERT_NE(d, fw::Vec3{}) << i;
    EXPECT_EQ(out_p[i], positions[i] + d);
    Eigen::Matrix3d jac;
    for (int k = 0; k < 3; ++k) {
      const fw::Vec3 col = sc::face_jacobian_column(face, sc::BodySex::Female, r, d, k);
      jac.col(k) = Eigen::Vector3d(col.x, col.y, col.z);
    }
    // The cofactor matrix is det(J) times the inverse transpose, which keeps normals perpendicular
    // to the deformed surface. After normalising, only the sign of the determinant matters. The
    // inverse needs a determinant other than zero.
    const Eigen::Matrix3d cof = jac.determinant() * jac.inverse().transpose();
    const Eigen::Vector3d ref = (cof * Eigen::Vector3d(n0.x, n0.y, n0.z)).normalized();
    EXPECT_NEAR(out_n[i].x, ref.x(), 1e-5) << i;
    EXPECT_NEAR(out_n[i].y, ref.y(), 1e-5) << i;
    EXPECT_NEAR(out_n[i].z, ref.z(), 1e-5) << i;
  }
}

// The first triangle lies on the head and the second on the left hand, with no shared vertices, so
// a first-person mask can remove one and keep the other whole. The source has no joint weights; a
// skinned variant must gain them while it is built.
sc::ScanGeometry small_body() {
  // Head, hand and torso points of the male body.
  const sc::BodyProxies p = sc::body_contact_proxies(sc::BodySex::Male);
  const fw::Vec3 pivot = p.joint(sc::BodyJoint::head);
  const fw::Vec3 hand = p.joint(sc::BodyJoint::hand_left);
  sc::ScanGeometry g;
  g.source_mesh = fw::Mesh(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::RENDER_WORLD);
  const std::vector<fw::Vec3> pos = {pivot + fw::Vec3{0.033f, -0.008f, 0.08f}, pivot + fw::Vec3{0.03f, 0.0f, 0.07f},
                                     pivot + fw::Vec3{0.0f, -0.03f, 0.09f},  hand,
                                     hand + fw::Vec3{0.01f, 0.0f, 0.0f},   hand + fw::Vec3{0.0f, -0.01f, 0.0f}};
  g.source_mesh.insert_attribute(fw::mesh_attributes::POSITION, fw::VertexAttributeValues::float32x3(pos));
  g.source_mesh.insert_attribute(fw::mesh_attributes::NORMAL,
                                 fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(6, {0, 0, 1})));
  g.source_mesh.insert_indices(fw::Indices::u16({0, 1, 2, 3, 4, 5}));
  g.triangles = 2;
  return g;
}

// Equal ids mean the second neutral request returned the stored mesh, held at key 1 for a skinned
// third-person body. Two requests with the same shaped face still give two meshes, and neither may
// replace or reuse the neutral one.
TEST(ScanVariant, neutral_faces_come_from_the_cache_and_shaped_faces_are_fresh) {
  fw::Assets<fw::Mesh> meshes;
  sc::ScanGeometry g = small_body();
  const sc::VariantFlags third{};
  const auto a = sc::build_scan_variant(g, meshes, sc::BodySex::Male, sc::SkinRegion::ScanBody, true, third, {});
  const auto b = sc::build_scan_variant(g, meshes, sc::BodySex::Male, sc::SkinRegion::ScanBody, true, third, {});
  EXPECT_EQ(a.id(), b.id());
  EXPECT_TRUE(g.variants[1]);
  const sc::ScanFace shaped{.eye_height = 40};
  const auto c = sc::build_scan_variant(g, meshes, sc::BodySex::Male, sc::SkinRegion::ScanBody, true, third, shaped);
  const auto d = sc::build_scan_variant(g, meshes, sc::BodySex::Male, sc::SkinRegion::ScanBody, true, third, shaped);
  EXPECT_NE(c.id(), d.id());
  EXPECT_NE(c.id(), a.id());
  const fw::Mesh* mesh = meshes.get(a.id());
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->morph_target_count(), 1u);
  EXPECT_TRUE(mesh->attribute(fw::mesh_attributes::JOINT_WEIGHT));
}

TEST(ScanVariant, first_person_keeps_the_arms_and_never_caches_a_shaped_face) {
  fw::Assets<fw::Mesh> meshes;
  sc::ScanGeometry g = small_body();
  const sc::VariantFlags fp{.first_person = true};
  const auto arms = sc::build_scan_variant(g, meshes, sc::BodySex::Male, sc::SkinRegion::ScanBody, true, fp, {});
  // The hand triangle keeps its indices 3, 4, 5, so vertices are not renumbered when the head
  // triangle goes.
  EXPECT_EQ(meshes.get(arms.id())->indices()->to_u32(), (std::vector<std::uint32_t>{3, 4, 5}));
  // Unskinned: no joints to mask, the whole body stays.
  const auto whole = sc::build_scan_variant(g, meshes, sc::BodySex::Male, sc::SkinRegion::ScanBody, false, fp, {});
  EXPECT_EQ(meshes.get(whole.id())->indices()->len(), 6u);

  // A first-person mesh of a shaped face carries that face's lids and is
  // never cached, so the next face does not inherit them.
  sc::ScanGeometry fresh = small_body();
  const sc::ScanFace wide{.eye_height = 80};
  // The shaped mesh is built first on purpose: had it been stored at key 9 (1 skinned + 8 first
  // person), the neutral request after it would return the same id and the wrong lids.
  const auto shaped = sc::build_scan_variant(fresh, meshes, sc::BodySex::Male, sc::SkinRegion::ScanBody, true, fp,
                                             wide);
  EXPECT_FALSE(fresh.variants[9]);
  const auto neutral = sc::build_scan_variant(fresh, meshes, sc::BodySex::Male, sc::SkinRegion::ScanBody, true, fp,
                                              {});
  EXPECT_NE(shaped.id(), neutral.id());
  const auto& lids_shaped = *meshes.get(shaped.id())->morph_targets();
  const auto& lids_neutral = *meshes.get(neutral.id())->morph_targets();
  EXPECT_NE(lids_shaped[0].position, lids_neutral[0].position);
}

// The share must be above 0.53, not equal to it: 0.53 on joint 7 gives 0 and 0.54 gives 1. The
// third vertex passes only because the weights of joints 20 and 21 are added, 0.5 + 0.5 = 1;
// either alone would fall short.
TEST(ScanVariant, arm_mask_compares_the_arm_share_with_0_53) {
  const std::vector<std::array<std::uint16_t, 4>> joints = {{7, 1, 0, 0}, {7, 1, 0, 0}, {20, 21, 0, 0}};
  const std::vector<fw::Vec4> weights = {{0.53f, 0.47f, 0, 0}, {0.54f, 0.46f, 0, 0}, {0.5f, 0.5f, 0, 0}};
  EXPECT_EQ(sc::arm_weight_mask(joints, weights), (std::vector<std::uint8_t>{0, 1, 1}));
  // With three joint entries but two weights, the mask has the shorter length.
  EXPECT_EQ(sc::arm_weight_mask(joints, std::span(weights).first(2)).size(), 2u);
}

}  // namespace
