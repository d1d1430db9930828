/*
 * Checks the three repairs that keep a collision mesh in step with a soft body that has been cut
 * or torn: splitting segments, moving faces onto particle copies, and giving a triangle that spans
 * two pieces an extra vertex. Each test builds a small binding and face list by hand, runs one
 * repair on them in place, and compares the result. Face entries index the binding's vertices, not
 * the body's particles, so a repair that appends to the binding has to renumber faces to match.
 */
#include <gtest/gtest.h>

#include "kelvo/physics/soft/collision_mesh_repair.hpp"
#include "kelvo/physics/soft/soft_body_builder.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_test::particle_at;
using Pairs = std::vector<std::array<std::uint32_t, 2>>;

TEST(CollisionMeshRepair, torn_segments_are_cut_with_a_gap_in_either_direction) {
  // A closed loop 0–1–2–3–0; the edge 1–2 was cut, 4 ending the part at 1
  // and 5 the part at 2.
  DirectBinding loop{{0, 1, 2, 3}};
  std::vector<MeshElement> faces{{0, 1, NO_INDEX}, {1, 2, NO_INDEX}, {2, 3, NO_INDEX}, {3, 0, NO_INDEX}};
  const std::vector<std::array<std::uint32_t, 4>> split{{1, 2, 4, 5}};
  // The torn segment is shortened in its own slot and its other half goes to the end of the list,
  // so the indices of the other faces stay valid.
  split_torn_segments(loop, faces, split);
  EXPECT_EQ(loop.particles, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(faces.size(), 5u);
  EXPECT_EQ(faces[1], (MeshElement{1, 4, NO_INDEX}));
  EXPECT_EQ(faces[4], (MeshElement{5, 2, NO_INDEX}));
  // Stored the other way round, the segment 2–1 still ends at 4 next to 1.
  DirectBinding reversed{{2, 1}};
  std::vector<MeshElement> back{{0, 1, NO_INDEX}};
  split_torn_segments(reversed, back, split);
  // Copies are appended in the segment's stored order: 5 beside 2 first, then 4 beside 1. In
  // vertex indices particle 5 is therefore vertex 2 and particle 4 is vertex 3, which gives the
  // halves {0, 2} and {3, 1}.
  EXPECT_EQ(reversed.particles, (std::vector<std::uint32_t>{2, 1, 5, 4}));
  EXPECT_EQ(back, (std::vector<MeshElement>{{0, 2, NO_INDEX}, {3, 1, NO_INDEX}}));
}

// A shell whose three corners 0, 1, 2 each have `copies` copies (copy of a
// copy for the second and later); `elements` are its triangles.
struct CopiedCorners {
  SoftBody body;
  Pairs copies;
  std::vector<std::vector<std::uint32_t>> of;  // per corner: root, copies
};

// Numbers the copies corner by corner after the three roots. With {2, 2, 2}, corner 0 owns 0, 3,
// 4, corner 1 owns 1, 5, 6 and corner 2 owns 2, 7, 8.
CopiedCorners copied_corners(std::array<std::uint32_t, 3> copies) {
  CopiedCorners c;
  for (int i = 0; i < 3; ++i) c.body.particles.push_back(particle_at({float(i), 0, 0}));
  c.of.resize(3);
  for (std::uint32_t k = 0; k < 3; ++k) {
    c.of[k].push_back(k);
    for (std::uint32_t n = 0; n < copies[k]; ++n) {
      const auto p = static_cast<std::uint32_t>(c.body.particles.size());
      c.body.particles.push_back(particle_at({float(k), 1, 0}));
      // Records the new particle with its direct source, so copies form a chain: {3, 0}, then {4,
      // 3}. This must run before p joins the corner's list, or p would be named as its own source.
      c.copies.push_back({p, c.of[k].back()});
      c.of[k].push_back(p);
    }
  }
  return c;
}

TEST(CollisionMeshRepair, faces_move_to_the_first_matching_combination_of_copies) {
  struct Case {
    std::array<std::uint32_t, 3> copies;
    bool searched;
  };
  // The cases have 3·3·3 = 27, 4·4·4 = 64 and 5·13·1 = 65 combinations. The last two pin the
  // search limit from both sides: 64 is still searched, 65 leaves the face as it was.
  for (const Case& k : {Case{{2, 2, 2}, true}, Case{{3, 3, 3}, true}, Case{{4, 12, 0}, false}}) {
    CopiedCorners c = copied_corners(k.copies);
    const auto& of = c.of;
    // Two matching triangles; in first-corner-fastest order (last copy of
    // 0, first copy of 1, 2) comes before (first copy of 0, last copy of 1, 2).
    c.body.surface_triangles = {{of[0][1], of[1].back(), of[2][0]}, {of[0].back(), of[1][1], of[2][0]}};
    DirectBinding binding{{0, 1, 2}};
    std::vector<MeshElement> faces{{0, 1, 2}};
    reattach_faces_to_particle_copies(binding, faces, c.body, c.copies);
    const std::uint64_t n = of[0].size() * of[1].size() * of[2].size();
    if (!k.searched) {
      EXPECT_EQ(faces, (std::vector<MeshElement>{{0, 1, 2}})) << n << " combinations are not searched";
      continue;
    }
    const std::uint32_t a = of[0].back();
    const std::uint32_t b = of[1][1];
    // Only corners 0 and 1 change particle, so two vertices are appended to the original three and
    // corner 2 keeps vertex 2.
    ASSERT_EQ(binding.particles.size(), 5u) << n;
    EXPECT_EQ(faces[0][2], 2u);
    EXPECT_EQ(binding.particles[faces[0][0]], a) << n;
    EXPECT_EQ(binding.particles[faces[0][1]], b) << n;
  }
}

TEST(CollisionMeshRepair, a_face_that_still_forms_an_element_is_left_alone) {
  CopiedCorners c = copied_corners({1, 1, 1});
  // Both the original corners and their copies form a triangle here, so a match among the copies
  // is on offer, yet the face must keep its present particles.
  c.body.surface_triangles = {{0, 1, 2}, {3, 4, 5}};
  DirectBinding binding{{0, 1, 2}};
  std::vector<MeshElement> faces{{0, 1, 2}};
  reattach_faces_to_particle_copies(binding, faces, c.body, c.copies);
  EXPECT_EQ(binding.particles, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(faces, (std::vector<MeshElement>{{0, 1, 2}}));
}

TEST(CollisionMeshRepair, a_triangle_across_two_pieces_gets_one_shared_vertex_in_the_majority_piece) {
  std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 4; ++i) pts.push_back(pts[std::size_t(i)] + Vec3{3, 0, 0});
  SoftBody body;
  for (const Vec3 p : pts) body.particles.push_back(particle_at(p));
  body.cells = {init_cell_record(pts, {0, 1, 2, 3}), init_cell_record(pts, {4, 5, 6, 7})};
  EmbeddedBinding binding;
  // Vertices 0 and 1 sit in the first tetrahedron and vertex 2 in the second, so the first piece
  // wins two to one and vertex 2 is the one replaced.
  binding.vertices = {{{0.7f, 0.1f, 0.1f, 0.1f}, 0}, {{0.1f, 0.7f, 0.1f, 0.1f}, 0}, {{0.7f, 0.1f, 0.1f, 0.1f}, 1}};
  std::vector<Vec3> positions{{0.1f, 0.1f, 0.1f}, {0.7f, 0.1f, 0.1f}, {3.1f, 0.1f, 0.1f}};
  std::vector<MeshElement> faces{{0, 1, 2}, {2, 1, 0}};
  split_embedded_faces_by_component(binding, positions, faces, body);
  ASSERT_EQ(binding.vertices.size(), 4u) << "the second triangle reuses the new vertex";
  EXPECT_EQ(binding.vertices[3].cell, 0u);
  EXPECT_EQ(positions[3].x, 3.1f);
  EXPECT_EQ(faces, (std::vector<MeshElement>{{0, 1, 3}, {3, 1, 0}}));
  float sum = 0.f;
  // The new vertex stays at x = 3.1, outside the cell it is now bound to. Barycentric weights
  // there are about (-2.3, 3.1, 0.1, 0.1): some leave the range 0 to 1, but the sum must still be
  // one.
  for (const float w : binding.vertices[3].weights) sum += w;
  EXPECT_NEAR(sum, 1.f, 1e-5f);

  // One piece: nothing changes.
  SoftBody whole = soft_test::single_tetrahedron();
  EmbeddedBinding one;
  one.vertices = {{{0.25f, 0.25f, 0.25f, 0.25f}, 0}};
  std::vector<Vec3> at_one{{0.2f, 0.2f, 0.2f}};
  std::vector<MeshElement> point{{0, NO_INDEX, NO_INDEX}};
  split_embedded_faces_by_component(one, at_one, point, whole);
  EXPECT_EQ(one.vertices.size(), 1u);
}

}  // namespace
}  // namespace kelvo::physics
