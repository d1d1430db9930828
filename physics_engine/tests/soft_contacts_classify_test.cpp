#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/physics/narrow_phase/soft_contacts_classify.hpp"
#include "soft_contact_fixture.hpp"

namespace kelvo::physics {
namespace {

using geometry::Vec3;
using soft_test::make_side;

TEST(SoftContactsClassify, nearest_face_point_of_a_triangle_and_of_a_segment) {
  const auto sheet = make_side({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 1, 0.f, false);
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
  soft_contacts::classify_inside(small->mesh, small->body, {}, big->mesh, big->body, out);
  EXPECT_EQ(out, std::vector<std::uint8_t>(8, 1));
}

}  // namespace
}  // namespace kelvo::physics
