// Whether a triangle mesh is closed: every directed edge met by its reverse
// exactly as often as itself.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kelvo/geometry/shape/shape.hpp"
#include "test_shapes.hpp"

namespace kelvo::geometry {
namespace {

using Triangles = std::vector<std::array<std::uint32_t, 3>>;

TEST(TriMesh, closed_when_every_edge_meets_its_reverse) {
  const std::vector<Point3> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Each of the six edges is used once in each direction, for example 0→2 by the first face and
  // 2→0 by the third.
  const Triangles tetra = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  struct Case {
    std::string what;
    Triangles triangles;
    bool closed;
  };
  Triangles one_flipped = tetra;
  // Now 1→3 occurs twice and 3→1 not at all.
  one_flipped[3] = {1, 3, 2};
  Triangles doubled = tetra;
  doubled.insert(doubled.end(), tetra.begin(), tetra.end());
  Triangles doubled_once_more = doubled;
  // 0→2 now occurs three times against two of 2→0, so having a reverse is not enough: the counts
  // must match.
  doubled_once_more.push_back({0, 2, 1});
  const Case cases[] = {
      {"tetrahedron", tetra, true},
      {"one face missing", {tetra.begin(), tetra.end() - 1}, false},
      {"one face wound the other way", one_flipped, false},
      {"a two-sided sheet", {{0, 1, 2}, {0, 2, 1}}, true},
      {"one sheet face twice", {{0, 1, 2}, {0, 1, 2}}, false},
      {"the tetrahedron twice", doubled, true},
      {"one face a third time", doubled_once_more, false},
      {"a repeated corner", {{0, 1, 2}, {0, 2, 1}, {3, 3, 1}}, false},
      {"a lone triangle", {{0, 1, 2}}, false},
  };
  for (const Case& c : cases) {
    // Open meshes must still be created, since closedness is not a condition of create. That
    // includes the row with {3, 3, 1}, whose 3→1 and 1→3 cancel but which must report false.
    const auto mesh = TriMesh::create(corners, c.triangles);
    ASSERT_TRUE(mesh) << c.what;
    EXPECT_EQ(mesh->is_closed(), c.closed) << c.what;
  }
  EXPECT_TRUE(test::box_mesh({1.f, 2.f, 3.f}).is_closed());
}

}  // namespace
}  // namespace kelvo::geometry
