#include <gtest/gtest.h>

#include <cmath>

#include "fw/scene/mesh.hpp"
#include "fw/testing/fatal.hpp"

namespace {

namespace attr = fw::mesh_attributes;

void expect_vec4(fw::Vec4 got, fw::Vec4 want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-6f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-6f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-6f) << what;
  EXPECT_EQ(got.w, want.w) << what;
}

fw::Mesh quad(std::vector<fw::Vec2> uvs) {
  return fw::Mesh()
      .with_inserted_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(
                                                   {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}))
      .with_inserted_attribute(attr::NORMAL,
                               fw::VertexAttributeValues::float32x3({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}))
      .with_inserted_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2(std::move(uvs)))
      .with_inserted_indices(fw::Indices::u16({0, 1, 2, 0, 2, 3}));
}

TEST(Tangents, quad_against_hand_computed_values) {
  // Quad in the XY plane facing +Z. Hand computation for triangle (0, 1, 2):
  // d1 = (2, 0, 0), d2 = (2, 2, 0); t21 and t31 from the uvs below;
  // tangent = normalise(t31.y * d1 - t21.y * d2) * sign(uv area).
  struct Case {
    const char* name;
    std::vector<fw::Vec2> uvs;
    fw::Vec4 expected;
  };
  const Case cases[] = {
      // v up: t21 = (1, 0), t31 = (1, 1), area +1 -> (+X, w +1).
      {"v up", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {1, 0, 0, 1}},
      // v down (image convention): t31 = (1, -1), area -1: os = -d1 flipped -> (+X, w -1).
      {"v down", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {1, 0, 0, -1}},
      // u mirrored (grows towards -X): t21 = (-1, 0), t31 = (-1, 1), area -1;
      // os = 1*d1 - 0*d2 = (2, 0, 0), flipped by the sign -> (-X, w -1).
      {"u mirrored", {{1, 0}, {0, 0}, {0, 1}, {1, 1}}, {-1, 0, 0, -1}},
      // uvs rotated a quarter turn, (1,0),(1,1),(0,1),(0,0): t21 = (0, 1),
      // t31 = (-1, 1), area = +1; os = 1*d1 - 1*d2 = (0, -2, 0) -> (-Y, w +1).
      {"rotated", {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {0, -1, 0, 1}},
  };
  for (const Case& c : cases) {
    fw::Mesh m = quad(c.uvs);
    ASSERT_TRUE(m.generate_tangents().has_value()) << c.name;
    const auto& t = *m.attribute(attr::TANGENT)->as<fw::Vec4>();
    ASSERT_EQ(t.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) expect_vec4(t[i], c.expected, std::string(c.name) + " vertex " + std::to_string(i));
  }
}

// A unit cube with 24 vertices: per face, the normal, the 3D directions in
// which u and v grow, and hence the tangent (u direction) and w (+1 when
// u x v points along the normal, i.e. the uv layout is not mirrored).
struct CubeFace {
  fw::Vec3 normal, u_dir, v_dir;
};
const CubeFace CUBE_FACES[] = {
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},    // front: not mirrored
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},  // back: not mirrored
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // right
    {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  // left: v runs down -> mirrored
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // top
    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},  // bottom: mirrored
};

fw::Mesh cube() {
  std::vector<fw::Vec3> p, n;
  std::vector<fw::Vec2> uv;
  std::vector<std::uint32_t> idx;
  for (const CubeFace& f : CUBE_FACES) {
    const auto base = static_cast<std::uint32_t>(p.size());
    const fw::Vec2 corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const fw::Vec2 c : corners) {
      p.push_back(f.normal + f.u_dir * (2 * c.x - 1) + f.v_dir * (2 * c.y - 1));
      n.push_back(f.normal);
      uv.push_back(c);
    }
    // Counter-clockwise seen from outside: wind by the geometric normal.
    const bool ccw = f.u_dir.cross(f.v_dir).dot(f.normal) > 0;
    if (ccw) {
      idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    } else {
      idx.insert(idx.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    }
  }
  return fw::Mesh()
      .with_inserted_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(p))
      .with_inserted_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3(n))
      .with_inserted_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2(uv))
      .with_inserted_indices(fw::Indices::u32(idx));
}

TEST(Tangents, cube_faces_against_hand_computed_values) {
  fw::Mesh m = cube();
  ASSERT_TRUE(m.generate_tangents().has_value());
  const auto& t = *m.attribute(attr::TANGENT)->as<fw::Vec4>();
  ASSERT_EQ(t.size(), 24u);
  // Expected per face by hand: tangent = u_dir; the triangles are wound
  // counter-clockwise around the normal, so w = +1 exactly when the uv
  // frame (u_dir, v_dir) turns the same way: front, back, right, top +1;
  // left and bottom -1.
  const float expected_w[6] = {1, 1, 1, -1, 1, -1};
  for (std::size_t f = 0; f < 6; ++f) {
    const fw::Vec3 u = CUBE_FACES[f].u_dir;
    for (std::size_t k = 0; k < 4; ++k)
      expect_vec4(t[4 * f + k], {u.x, u.y, u.z, expected_w[f]}, "face " + std::to_string(f));
  }
}

TEST(Tangents, shared_vertex_averages_by_corner_angle) {
  // Two triangles share vertices 0 and 2 (same position, normal and uv), in
  // the XY plane facing +Z.
  //   face A (0, 1, 2): uvs (0,0), (1,0), (0,1) -> tangent +X.
  //   face B (0, 2, 3): v3 = (-1, 1, 0) with uv (-1, 2): d1 = (0,1,0),
  //     d2 = (-1,1,0), t21 = (0,1), t31 = (-1,2): area = +1,
  //     os = 2*d1 - 1*d2 = (1, 1, 0) -> tangent (1, 1, 0)/sqrt2.
  // Vertex 0: angle 90 deg in A, 45 deg in B:
  //   (pi/2) X + (pi/4) (1,1)/sqrt2  ~  (2 + 1/sqrt2, 1/sqrt2).
  // Vertex 2: angle 45 deg in A, 90 deg in B:
  //   (pi/4) X + (pi/2) (1,1)/sqrt2  ~  (1 + sqrt2, sqrt2).
  fw::Mesh m = fw::Mesh()
                   .with_inserted_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(
                                                                {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 1, 0}}))
                   .with_inserted_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3(
                                                              std::vector<fw::Vec3>(4, {0, 0, 1})))
                   .with_inserted_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2(
                                                            {{0, 0}, {1, 0}, {0, 1}, {-1, 2}}))
                   .with_inserted_indices(fw::Indices::u16({0, 1, 2, 0, 2, 3}));
  ASSERT_TRUE(m.generate_tangents().has_value());
  const auto& t = *m.attribute(attr::TANGENT)->as<fw::Vec4>();
  const float r2 = std::sqrt(2.0f);
  const fw::Vec2 v0 = fw::Vec2(2 + 1 / r2, 1 / r2).normalize();
  const fw::Vec2 v2 = fw::Vec2(1 + r2, r2).normalize();
  expect_vec4(t[0], {v0.x, v0.y, 0, 1}, "vertex 0");
  expect_vec4(t[2], {v2.x, v2.y, 0, 1}, "vertex 2");
  expect_vec4(t[1], {1, 0, 0, 1}, "vertex 1");
  expect_vec4(t[3], {1 / r2, 1 / r2, 0, 1}, "vertex 3");
}

TEST(Tangents, errors) {
  fw::Mesh no_uv = fw::Mesh().with_inserted_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3({{0, 0, 0}}))
                       .with_inserted_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3({{0, 0, 1}}));
  auto r = no_uv.generate_tangents();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fw::to_string(r.error()), "missing vertex attribute 'Vertex_Uv'");
  fw::Mesh strip(fw::PrimitiveTopology::TriangleStrip);
  EXPECT_EQ(strip.generate_tangents().error().kind, fw::GenerateTangentsErrorKind::UnsupportedTopology);
  fw::Mesh bad = quad({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  bad.insert_indices(fw::Indices::u16({0, 1, 9}));
  EXPECT_EQ(bad.generate_tangents().error().kind, fw::GenerateTangentsErrorKind::MikktspaceError);
}

TEST(Mesh, aabb_and_vertex_sizes) {
  fw::Mesh m = quad({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  const fw::Aabb box = *m.compute_aabb();
  EXPECT_EQ(box.center, fw::Vec3A(0, 0, 0));
  EXPECT_EQ(box.half_extents, fw::Vec3A(1, 1, 0));
  // POSITION 12 + NORMAL 12 + UV_0 8.
  EXPECT_EQ(m.get_vertex_size(), 32u);
  m.insert_attribute(attr::JOINT_INDEX, fw::VertexAttributeValues::uint16x4(std::vector<std::array<std::uint16_t, 4>>(4)));
  m.insert_attribute(attr::COLOR, fw::VertexAttributeValues::float32x4(std::vector<fw::Vec4>(4)));
  EXPECT_EQ(m.get_vertex_size(), 32u + 16u + 8u);
  const auto data = m.get_vertex_buffer_data();
  EXPECT_EQ(data.size(), 4u * 56u);
  // Interleaved in id order: vertex 1 starts with its position (1, -1, 0).
  float x;
  std::memcpy(&x, data.data() + 56, 4);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(m.get_index_buffer_bytes()->size(), 12u);
  EXPECT_EQ(fw::Mesh().compute_aabb(), std::nullopt);

  const auto names = m.attributes();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[3].first.name, "Vertex_Color");
  EXPECT_EQ(names[4].first.name, "Vertex_JointIndex");
}

// The sizes the mesh keeps against the ones computed from its data, after
// each kind of edit.
TEST(Mesh, kept_byte_sizes_follow_every_edit) {
  auto reference = [](const fw::Mesh& m) {
    const fw::Indices* i = m.indices();
    return fw::MeshByteSizes{m.get_vertex_size(), m.count_vertices(), i ? i->bytes().size() : 0u};
  };
  struct Step {
    const char* what;
    void (*edit)(fw::Mesh&);
  };
  const Step steps[] = {
      {"built", [](fw::Mesh&) {}},
      {"an attribute added",
       [](fw::Mesh& m) { m.insert_attribute(attr::COLOR, fw::VertexAttributeValues::float32x4(std::vector<fw::Vec4>(4))); }},
      {"an attribute replaced by a shorter one",
       [](fw::Mesh& m) { m.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2({{0, 0}, {1, 1}})); }},
      {"the short one removed", [](fw::Mesh& m) { (void)m.remove_attribute(attr::UV_0); }},
      {"a new shorter attribute added",
       [](fw::Mesh& m) { m.insert_attribute(attr::UV_1, fw::VertexAttributeValues::float32x2({{0, 0}, {1, 1}})); }},
      {"the new one removed", [](fw::Mesh& m) { (void)m.remove_attribute(attr::UV_1); }},
      {"32-bit indices", [](fw::Mesh& m) { m.insert_indices(fw::Indices::u32({0, 1, 2, 0, 2, 3, 0, 1, 3})); }},
      {"grown in place", [](fw::Mesh& m) {
         for (const auto& id : {attr::POSITION.id, attr::NORMAL.id})
           m.attribute_mut(id)->as_mut<fw::Vec3>()->resize(6);
         m.attribute_mut(attr::COLOR)->as_mut<fw::Vec4>()->resize(6);
       }},
      {"an attribute added while another is handed out",
       [](fw::Mesh& m) {
         m.attribute_mut(attr::COLOR)->as_mut<fw::Vec4>()->resize(5);
         m.insert_attribute(attr::UV_1, fw::VertexAttributeValues::float32x2(std::vector<fw::Vec2>(6)));
       }},
      {"that one removed, the colours grown back",
       [](fw::Mesh& m) {
         (void)m.remove_attribute(attr::UV_1);
         m.attribute_mut(attr::COLOR)->as_mut<fw::Vec4>()->resize(6);
       }},
      {"indices handed out, then replaced",
       [](fw::Mesh& m) {
         (void)m.indices_mut();
         m.insert_indices(fw::Indices::u16({0, 1, 2}));
         (void)m.attribute_mut(attr::COLOR)->as_mut<fw::Vec4>()->emplace_back();
       }},
      {"refreshed", [](fw::Mesh& m) { m.refresh_byte_sizes(); }},
      {"indices removed", [](fw::Mesh& m) { (void)m.remove_indices(); }},
      {"indices back, then vertices duplicated",
       [](fw::Mesh& m) {
         m.insert_indices(fw::Indices::u16({0, 1, 2, 2, 1, 0, 5, 4, 3}));
         m.duplicate_vertices();
       }},
      {"winding inverted", [](fw::Mesh& m) { ASSERT_TRUE(m.invert_winding().has_value()); }},
  };
  fw::Mesh m = quad({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  for (const Step& step : steps) {
    step.edit(m);
    EXPECT_EQ(m.byte_sizes(), reference(m)) << step.what;
  }
  EXPECT_EQ(m.byte_sizes().total(), 9u * (12u + 12u + 16u));
  // The taken data carries its sizes; the husk has none.
  const fw::MeshByteSizes before = m.byte_sizes();
  m.asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
  auto taken = m.take_gpu_data();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->byte_sizes(), before);
  EXPECT_EQ(m.byte_sizes(), fw::MeshByteSizes{});
}

TEST(Mesh, wrong_attribute_format_is_fatal) {
  fw::Mesh m;
  EXPECT_FATAL(m.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x3({{0, 0, 0}})),
               "Invalid attribute format for Vertex_Uv: given Float32x3, expected Float32x2");
}

TEST(Mesh, take_gpu_data_then_access_is_fatal) {
  fw::Mesh m = quad({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  m.asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
  auto taken = m.take_gpu_data();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->count_vertices(), 4u);
  EXPECT_EQ(taken->indices()->len(), 6u);
  EXPECT_EQ(m.take_gpu_data().error(), fw::MeshExtractionError::AlreadyTaken);
  EXPECT_EQ(m.primitive_topology(), fw::PrimitiveTopology::TriangleList);
  EXPECT_FATAL((void)m.attribute(attr::POSITION),
               "Mesh has been extracted to RenderWorld. To access vertex attributes, the mesh `asset_usage` must "
               "include `MAIN_WORLD`");
  EXPECT_FATAL(m.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3({})),
               std::string(fw::Mesh::EXTRACTED_TEXT));
}

TEST(Mesh, invert_winding_table) {
  struct Case {
    fw::PrimitiveTopology topology;
    std::vector<std::uint32_t> indices;
    std::optional<std::vector<std::uint32_t>> expected;  // none: error
  };
  using T = fw::PrimitiveTopology;
  const Case cases[] = {
      {T::TriangleList, {0, 1, 2, 2, 3, 0}, {{2, 1, 0, 0, 3, 2}}},
      {T::LineList, {0, 1, 1, 2}, {{1, 0, 2, 1}}},
      {T::TriangleStrip, {0, 1, 2, 3}, {{3, 2, 1, 0}}},
      {T::TriangleList, {0, 1}, std::nullopt},
      {T::PointList, {0, 1, 2}, std::nullopt},
  };
  for (const Case& c : cases) {
    fw::Mesh m(c.topology);
    m.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(std::vector<fw::Vec3>(4)));
    m.insert_indices(fw::Indices::u32(c.indices));
    auto r = m.invert_winding();
    ASSERT_EQ(r.has_value(), c.expected.has_value());
    if (c.expected) { EXPECT_EQ(m.indices()->to_u32(), *c.expected); }
  }
  // Without indices the vertices themselves are reordered, so the face flips.
  fw::Mesh flat = fw::Mesh().with_inserted_attribute(
      attr::POSITION, fw::VertexAttributeValues::float32x3({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  ASSERT_TRUE(flat.invert_winding().has_value());
  EXPECT_EQ((*flat.attribute(attr::POSITION)->as<fw::Vec3>())[0], fw::Vec3(0, 1, 0));
  flat.compute_flat_normals();
  EXPECT_EQ((*flat.attribute(attr::NORMAL)->as<fw::Vec3>())[0], fw::Vec3(0, 0, -1));
}

TEST(Mesh, normals_and_duplication) {
  fw::Mesh m = quad({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  m.remove_attribute(attr::NORMAL);
  m.compute_smooth_normals();
  EXPECT_EQ((*m.attribute(attr::NORMAL)->as<fw::Vec3>())[2], fw::Vec3(0, 0, 1));
  EXPECT_FATAL(m.compute_flat_normals(),
               "`compute_flat_normals` can't work on indexed geometry. Consider calling either "
               "`Mesh::compute_smooth_normals` or `Mesh::duplicate_vertices` followed by "
               "`Mesh::compute_flat_normals`.");
  m.duplicate_vertices();
  EXPECT_EQ(m.indices(), nullptr);
  EXPECT_EQ(m.count_vertices(), 6u);
  EXPECT_EQ((*m.attribute(attr::POSITION)->as<fw::Vec3>())[4], fw::Vec3(1, 1, 0));
}

TEST(Mesh, layouts_are_interned) {
  fw::MeshVertexBufferLayouts layouts;
  const fw::Mesh a = quad({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  const fw::Mesh b = quad({{1, 1}, {1, 0}, {1, 1}, {0, 1}});
  const auto la = a.get_mesh_vertex_buffer_layout(layouts);
  EXPECT_EQ(la.get(), b.get_mesh_vertex_buffer_layout(layouts).get());
  EXPECT_EQ(la->array_stride, 32u);
  EXPECT_EQ(la->attributes[2].offset, 24u);
  EXPECT_EQ(la->attributes[2].shader_location, 2u);
  EXPECT_EQ(layouts.len(), 1u);
}

TEST(Mesh, morph_targets_and_skinned_bounds) {
  fw::Mesh m = quad({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  std::vector<fw::MorphAttributes> targets(8);
  targets[5].position = {0, 0, 1};
  m.set_morph_targets(targets);
  m.set_morph_target_names({"blink", "smile"});
  EXPECT_EQ(m.morph_target_count(), 2u);
  EXPECT_FATAL(m.set_morph_targets(std::vector<fw::MorphAttributes>(5)),
               "Morph target data does not match the vertex count");

  // Joint 0 drives vertices 0 and 1, joint 1 vertices 2 and 3; joint 2 nothing.
  m.insert_attribute(attr::JOINT_INDEX,
                     fw::VertexAttributeValues::uint16x4({{0, 1, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {1, 7, 0, 0}}));
  m.insert_attribute(attr::JOINT_WEIGHT, fw::VertexAttributeValues::float32x4(
                                             {{0.5f, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}}));
  const fw::Mat4 bind[3] = {fw::Mat4::IDENTITY, fw::Mat4::from_translation({0, -1, 0}), fw::Mat4::IDENTITY};
  const auto boxes = fw::skinned_aabb(m, bind);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0]->min(), fw::Vec3A(-1, -1, 0));
  EXPECT_EQ(boxes[0]->max(), fw::Vec3A(1, -1, 0));
  EXPECT_EQ(boxes[1]->min(), fw::Vec3A(-1, 0, 0));  // (1,1) and (-1,1) moved down by 1
  EXPECT_FALSE(boxes[2].has_value());
  const fw::Affine3A world[3] = {fw::Affine3A::IDENTITY, fw::Affine3A::from_translation({0, 1, 0}),
                                 fw::Affine3A::IDENTITY};
  const auto total = fw::skinned_world_aabb(boxes, world);
  EXPECT_EQ(total->min(), fw::Vec3A(-1, -1, 0));
  EXPECT_EQ(total->max(), fw::Vec3A(1, 1, 0));
}

}  // namespace
