/*
 * Checks three contact helpers on small hand-built meshes: finding the nearest point of a face,
 * deciding which vertices of one mesh lie inside another, and re-aiming a vertex-against-face
 * contact. Each test builds its sides with the shared fixture, calls the helper directly on the
 * resulting mesh and body, and compares the answer with values worked out by hand. The last two
 * run tables of named cases, so a new situation is one more row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "kelvo/physics/narrow_phase/soft_contacts_classify.hpp"
#include "soft_contact_fixture.hpp"

namespace kelvo::physics {
namespace {

using geometry::Vec3;
using soft_test::make_side;

TEST(SoftContactsClassify, nearest_face_point_of_a_triangle_and_of_a_segment) {
  const auto sheet = make_side({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 1, 0.f, false);
  // The flag tells whether the projection falls within the triangle, not whether the query is
  // close: this point is a full unit above the sheet and still counts as interior. The next query,
  // (-1, -1, 0), lies in the plane but outside, so it is clamped to the corner at the origin.
  const auto in = soft_contacts::nearest_face_point(sheet->mesh, sheet->body, 0, {0.25f, 0.25f, 1});
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(in->point, (Vec3{0.25f, 0.25f, 0}));
  EXPECT_TRUE(in->interior);
  const auto corner = soft_contacts::nearest_face_point(sheet->mesh, sheet->body, 0, {-1, -1, 0});
  ASSERT_TRUE(corner.has_value());
  EXPECT_EQ(corner->point, (Vec3{0, 0, 0}));
  EXPECT_FALSE(corner->interior);

  const auto line = soft_test::make_segments({{0, 0, 0}, {1, 0, 0}}, {{0, 1}}, 1, 0.f);
  EXPECT_FALSE(soft_contacts::nearest_face_point(line->mesh, line->body, 0, {0.5f, 1, 0}).has_value());
}

TEST(SoftContactsClassify, classify_inside_answers_per_component_and_per_lone_vertex) {
  const auto big = make_side(soft_test::cube_corners(1.f), soft_test::cube_triangles(), 1, 0.f);
  // A small cube, half of its corners inside the big one.
  const auto small = make_side(soft_test::cube_corners(0.2f, {0.4f, 0.4f, 0.9f}), soft_test::cube_triangles(), 2, 0.f);
  // Corners 0 to 3 lie below the big cube's top and corners 4 to 7 above it. Both ways of skipping
  // must give this same answer, one through two components and one through eight lone vertices.
  const std::vector<std::uint8_t> expected = {1, 1, 1, 1, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> skip;
  };
  // Skipping the faces that cross the big cube's top splits the small
  // cube into its lower and upper faces; skipping all tests each vertex.
  const std::vector<Case> cases = {
      {"sides skipped", {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"all faces skipped", std::vector<std::uint8_t>(12, 1)},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    soft_contacts::classify_inside(small->mesh, small->body, c.skip, big->mesh, big->body, out);
    EXPECT_EQ(out, expected) << c.name;
  }
  // Nothing skipped: one component, answered by vertex 0 (inside).
  std::vector<std::uint8_t> out;
  // An empty skip list means that no face is skipped. The one answer is then copied to the whole
  // component, so corners 4 to 7 are reported inside although they stick out; answers differ
  // within a mesh only where skipped faces separate its parts.
  soft_contacts::classify_inside(small->mesh, small->body, {}, big->mesh, big->body, out);
  EXPECT_EQ(out, std::vector<std::uint8_t>(8, 1));
}

// The re-aim of a vertex contact: the face z = 0 (normal +z) against a
// vertex whose own surface (its three neighbours) sits at height `ring`.
TEST(SoftContactsClassify, refine_vertex_face_contact_turns_to_the_vertexs_own_side_or_takes_the_imposed_direction) {
  const auto face = make_side({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 1, 0.f, false);
  constexpr float SKIN = 0.04f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Vec3 vertex;
    float ring;  // height of the vertex's neighbours
    bool neighbours;
    std::optional<Vec3> imposed;
    bool valid;
    Vec3 normal;
    float distance;
  };
  // The normal points away from the side the vertex should be on, and the distance is the offset
  // along that side minus the skin. At z = -0.02 with the side +z this gives -0.02 - 0.04 = -0.06,
  // and with the side -z it gives 0.02 - 0.04 = -0.02. A quarter of the skin is 0.01, which is why
  // heights 0.009 and 0.011 fall on either side of the limit.
  const Case cases[] = {
      {"just past the face, own surface above", {0.25f, 0.25f, -0.02f}, 0.1f, true, std::nullopt, true, {0, 0, -1}, -0.06f},
      {"just past the face, own surface below", {0.25f, 0.25f, -0.02f}, -0.1f, true, std::nullopt, true, {0, 0, 1}, -0.02f},
      {"own surface within a quarter skin of the plane", {0.25f, 0.25f, -0.02f}, 0.009f, true, std::nullopt, false, {}, 0.f},
      {"own surface just beyond a quarter skin", {0.25f, 0.25f, -0.02f}, 0.011f, true, std::nullopt, true, {0, 0, -1}, -0.06f},
      {"no neighbours, no direction", {0.25f, 0.25f, -0.02f}, 0.1f, false, std::nullopt, false, {}, 0.f},
      {"imposed direction, no neighbours needed", {0.25f, 0.25f, -0.02f}, -0.1f, false, Vec3{0, 0, 1}, true, {0, 0, -1}, -0.06f},
      {"imposed direction against the face normal", {0.25f, 0.25f, 0.05f}, 0.1f, true, Vec3{0, 0, -1}, true, {0, 0, 1}, -0.09f},
      {"beside the face: measured from its edge", {-0.5f, 0.25f, 0.1f}, 0.2f, true, Vec3{0, 0, 1}, true, {0, 0, -1}, 0.06f},
      {"a direction that is not finite", {0.25f, 0.25f, -0.02f}, 0.1f, true, Vec3{nan, 0, 1}, false, {}, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 v = c.vertex;
    // Vertex 0 is the tested vertex and the other three form its ring, so the slice between the
    // first two neighbour offsets must hold exactly three entries.
    const auto tent = make_side({v, {v.x - 0.1f, v.y - 0.1f, c.ring}, {v.x + 0.1f, v.y - 0.1f, c.ring},
                                 {v.x, v.y + 0.1f, c.ring}},
                                {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}}, 2, 0.f, false);
    const CollisionMesh& vm = tent->mesh;
    std::span<const std::uint32_t> ring;
    if (c.neighbours) {
      ring = std::span<const std::uint32_t>(vm.neighbours).subspan(vm.neighbour_offsets[0],
                                                                   vm.neighbour_offsets[1] - vm.neighbour_offsets[0]);
      ASSERT_EQ(ring.size(), 3u);
    }
    const soft_contacts::RefinedContact r = soft_contacts::refine_vertex_face_contact(
        face->body, face->mesh, 0, v, tent->body, vm, ring, SKIN, c.imposed);
    ASSERT_EQ(r.valid, c.valid);
    if (!c.valid) continue;
    EXPECT_NEAR(r.normal.x, c.normal.x, 1e-6f);
    EXPECT_NEAR(r.normal.y, c.normal.y, 1e-6f);
    EXPECT_NEAR(r.normal.z, c.normal.z, 1e-6f);
    EXPECT_NEAR(r.distance, c.distance, 1e-6f);
  }
}

}  // namespace
}  // namespace kelvo::physics
