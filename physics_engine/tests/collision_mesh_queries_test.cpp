/*
 * Checks the geometric questions a CollisionMesh answers about a body's current shape: whether a
 * point is inside, which way faces and vertices point, which vertices are peaks, and which face
 * owns a contact. Meshes are copied from a body's surface, and the body is passed again with each
 * geometric query because positions live there, so moving a particle changes the answers without a
 * rebuild. The inside test is compared with an independent winding number on random closed meshes.
 * Flags such as solid, inverted and collapsed are set by hand, as building leaves them false.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "fw/testing/fatal.hpp"
#include "kelvo/geometry/bounding/aabb.hpp"
#include "kelvo/geometry/query/closest_points.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

CollisionMesh own_surface(const SoftBody& b) { return CollisionMesh::from_own_surface(b, false, false); }

// Winding number of a closed triangle mesh around p (solid angles summed in
// double precision): about 1 inside, 0 outside.
double winding_number(const std::vector<Vec3>& pts, const std::vector<MeshElement>& tris, Vec3 p) {
  double total = 0.0;
  for (const MeshElement& t : tris) {
    double a[3], b[3], c[3];
    // Corners are taken relative to p and widened to double before subtracting, so the differences
    // of nearby float values lose no digits.
    for (int k = 0; k < 3; ++k) {
      a[k] = double(pts[t[0]][k]) - p[k];
      b[k] = double(pts[t[1]][k]) - p[k];
      c[k] = double(pts[t[2]][k]) - p[k];
    }
    auto len = [](const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    auto dt = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const double la = len(a), lb = len(b), lc = len(c);
    const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                       a[2] * (b[0] * c[1] - b[1] * c[0]);
    const double den = la * lb * lc + dt(a, b) * lc + dt(b, c) * la + dt(c, a) * lb;
    // The tangent of half a triangle's solid angle is det / den. Using atan2 keeps the right angle
    // when den is zero or negative, as happens close to a large triangle. For the octahedron face
    // {0, 2, 4} seen from the origin both are 1, giving pi / 2, and eight such faces sum to 4 pi,
    // a winding number of 1.
    total += 2.0 * std::atan2(det, den);
  }
  return total / (4.0 * 3.14159265358979323846);
}

// Unsigned distance, found by projecting p on each triangle in turn. With no triangles the result
// is the largest float.
float distance_to_surface(const std::vector<Vec3>& pts, const std::vector<MeshElement>& tris, Vec3 p) {
  float best = std::numeric_limits<float>::max();
  for (const MeshElement& t : tris) {
    const geometry::Triangle tri{pts[t[0]], pts[t[1]], pts[t[2]]};
    best = std::min(best, distance(geometry::project_point_on_triangle(tri, p).point, p));
  }
  return best;
}

// A closed, star-shaped mesh: an octahedron subdivided twice with every
// vertex pushed to a random radius.
void random_blob(std::mt19937& rng, std::vector<Vec3>& pts, std::vector<MeshElement>& tris) {
  pts = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  tris = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  for (int level = 0; level < 2; ++level) {
    std::vector<MeshElement> next;
    // Remembers the midpoint of each edge under its sorted vertex pair, so the two triangles
    // sharing an edge get the same new vertex. Separate copies would leave the mesh open along
    // that edge. It starts afresh per level because the edges change.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> mid;
    auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
      const auto key = std::minmax(a, b);
      if (auto it = mid.find(key); it != mid.end()) return it->second;
      pts.push_back(normalize(pts[a] + pts[b]));
      return mid[key] = static_cast<std::uint32_t>(pts.size() - 1);
    };
    for (const MeshElement& t : tris) {
      const std::uint32_t ab = midpoint(t[0], t[1]), bc = midpoint(t[1], t[2]), ca = midpoint(t[2], t[0]);
      // One triangle becomes four, all with the parent's winding, so outward faces stay outward.
      // Two levels take 8 triangles to 32 and then 128, and 6 vertices to 18 and then 66.
      next.push_back({t[0], ab, ca});
      next.push_back({ab, t[1], bc});
      next.push_back({ca, bc, t[2]});
      next.push_back({ab, bc, ca});
    }
    tris = std::move(next);
  }
  std::uniform_real_distribution<float> r(0.6f, 1.4f);
  // Each vertex moves along its own ray from the origin, so the triangles cover the same
  // directions as before and cannot cross each other, however uneven the radii.
  for (Vec3& p : pts) p = normalize(p) * r(rng);
}

TEST(CollisionMeshQueries, unit_cube_inside_test) {
  const SoftBody b = soft_test::body_with_surface(soft_test::cube_corners(), soft_test::cube_triangles());
  const CollisionMesh m = own_surface(b);
  ASSERT_TRUE(m.closed);
  EXPECT_TRUE(m.contains_point(b, {0.5f, 0.5f, 0.5f}));
  EXPECT_FALSE(m.contains_point(b, {0.5f, 0.5f, 1.001f}));
  EXPECT_FALSE(m.contains_point(b, {-0.001f, 0.5f, 0.5f}));
  // A NaN coordinate counts as outside.
  EXPECT_FALSE(m.contains_point(b, {std::nanf(""), 0.5f, 0.5f}));
}

TEST(CollisionMeshQueries, inside_test_agrees_with_the_winding_number_on_random_points_and_meshes) {
  // A fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(3);
  std::vector<std::pair<std::vector<Vec3>, std::vector<MeshElement>>> meshes;
  meshes.emplace_back(soft_test::cube_corners(), soft_test::cube_triangles());
  for (int i = 0; i < 5; ++i) {
    std::vector<Vec3> pts;
    std::vector<MeshElement> tris;
    random_blob(rng, pts, tris);
    meshes.emplace_back(pts, tris);
  }
  int inside = 0, checked = 0;
  for (const auto& [pts, tris] : meshes) {
    const SoftBody b = soft_test::body_with_surface(pts, tris);
    const CollisionMesh m = own_surface(b);
    ASSERT_TRUE(m.closed);
    // Points in the mesh's box grown by a quarter on every side.
    const geometry::Aabb box = geometry::Aabb::from_points(pts.data(), pts.size());
    const Vec3 lo = box.mins - box.extents() * 0.25f, hi = box.maxs + box.extents() * 0.25f;
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (int q = 0; q < 400; ++q) {
      const Vec3 p = lo + component_mul(hi - lo, Vec3{u(rng), u(rng), u(rng)});
      // Points this close to the surface are skipped, since rounding alone could put them on
      // either side in one of the two methods.
      if (distance_to_surface(pts, tris, p) < 1e-3f) continue;
      // The exact value is 1 inside and 0 outside, so 0.5 leaves the widest margin for rounding.
      const bool want = winding_number(pts, tris, p) > 0.5;
      EXPECT_EQ(m.contains_point(b, p), want) << p.x << " " << p.y << " " << p.z;
      inside += want ? 1 : 0;
      ++checked;
    }
  }
  // Guards the test itself: at least about a tenth of the points must fall on each side, or an
  // inside test with a constant answer could nearly pass.
  EXPECT_GT(inside, checked / 10);
  EXPECT_LT(inside, checked - checked / 10);
}

TEST(CollisionMeshQueries, face_normals_point_out_flip_when_inverted_and_vanish_when_not_solid) {
  const SoftBody b = soft_test::body_with_surface(soft_test::cube_corners(), soft_test::cube_triangles());
  CollisionMesh m = own_surface(b);
  ASSERT_GT(m.rest_volume, 0.f);
  EXPECT_FALSE(m.face_normal(b, 2));  // not solid
  m.solid = true;
  // Face 2 lies on z = 1; its normal is twice its area, not normalised.
  EXPECT_EQ(m.face_normal(b, 2), std::optional<Vec3>(Vec3{0, 0, 1}));
  m.inverted = true;
  EXPECT_EQ(m.face_normal(b, 2), std::optional<Vec3>(Vec3{0, 0, -1}));
  // The direction depends on both the sign of the rest volume and the inverted flag. Here the two
  // reversals cancel and the normal is +z again.
  m.rest_volume = -1.f;
  EXPECT_EQ(m.face_normal(b, 2), std::optional<Vec3>(Vec3{0, 0, 1}));
  m.inverted = false;
  m.collapsed = true;  // collapsed, no cells: no normal
  EXPECT_FALSE(m.face_normal(b, 2));
}

TEST(CollisionMeshQueries, a_face_over_a_squashed_cell_has_no_normal) {
  SoftBody b = soft_test::single_tetrahedron();
  CollisionMesh m = own_surface(b);
  m.solid = true;
  ASSERT_TRUE(m.closed);
  ASSERT_TRUE(m.face_normal(b, 0));
  // The collapsed flag is still false here, so the missing normal comes from the current volume of
  // the cell behind the face.
  b.particles[3].position = {0.3f, 0.3f, 0.f};  // flat: current volume 0
  EXPECT_FALSE(m.face_normal(b, 0));
  // A direct mesh with cells still answers when collapsed.
  b.particles[3].position = {0.f, 0.f, 1.f};
  // Unlike the cube above, this body has a cell to tell the outside from, so the flag alone does
  // not suppress the normal.
  m.collapsed = true;
  EXPECT_TRUE(m.face_normal(b, 0));
}

TEST(CollisionMeshQueries, vertex_normal_at_a_cube_corner_sums_each_incident_triangle_once) {
  const SoftBody b = soft_test::body_with_surface(soft_test::cube_corners(), soft_test::cube_triangles());
  CollisionMesh m = own_surface(b);
  m.solid = true;
  // Corner 0 lies in one triangle of each of its three sides.
  const auto n0 = m.vertex_normal(b, 0);
  ASSERT_TRUE(n0);
  // The three triangles add (-1, 0, 0), (0, -1, 0) and (0, 0, -1) before the sum is normalised.
  EXPECT_NEAR(norm(*n0 - normalize(Vec3{-1, -1, -1})), 0.f, 1e-6f);
  // Corner 1 lies in two triangles of z = 0 and of y = 0, one of x = 1.
  const auto n1 = m.vertex_normal(b, 1);
  ASSERT_TRUE(n1);
  // The sum is (0, 0, -2) + (0, -2, 0) + (1, 0, 0), of length 3. A side cut into two triangles at
  // this corner counts double, so the result depends on how the surface is triangulated.
  EXPECT_NEAR(norm(*n1 - normalize(Vec3{1, -2, -2})), 0.f, 1e-6f);
  EXPECT_FALSE(m.vertex_normal(b, 8));
}

TEST(CollisionMeshQueries, the_top_of_a_pyramid_is_a_peak_and_its_base_corners_are_not) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0.5f, 1, 0.5f}};
  const std::vector<MeshElement> tris{{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {0, 2, 1}, {0, 3, 2}};
  const SoftBody b = soft_test::body_with_surface(pts, tris);
  const CollisionMesh m = own_surface(b);
  // Neighbours of the top all lie lower along the given direction, while base corner 0 has the top
  // above it. The mesh is not marked solid, so this query does not need that flag. An index past
  // the last vertex answers false.
  EXPECT_TRUE(m.vertex_is_peak(b, 4, {0, 1, 0}));
  EXPECT_FALSE(m.vertex_is_peak(b, 0, {0, 1, 0}));
  EXPECT_FALSE(m.vertex_is_peak(b, 9, {0, 1, 0}));
}

TEST(CollisionMeshQueries, a_contact_on_a_shared_edge_belongs_to_the_coplanar_neighbour_holding_it) {
  // Two triangles of the plane z = 0 sharing the edge 1–2.
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<MeshElement> tris{{0, 1, 2}, {1, 3, 2}};
  const SoftBody b = soft_test::body_with_surface(pts, tris);
  const CollisionMesh m = own_surface(b);
  // Since 0.7 + 0.7 exceeds 1, the point lies beyond edge 1–2, inside the second triangle.
  const Vec3 in_neighbour{0.7f, 0.7f, 0.f};
  struct Case {
    std::array<float, 3> w;
    bool owned;
  };
  // The weights belong to the three corners of face 0. A contact with at most two weights above
  // 0.001 sits on an edge or corner and may pass to a neighbour, while three such weights keep it
  // in the face.
  const Case cases[] = {
      {{0.f, 0.5f, 0.5f}, true},       // on edge 1–2
      {{0.4f, 0.3f, 0.3f}, false},     // inside the face
      {{0.001f, 0.5f, 0.5f}, true},    // 0.001 does not count as support
      {{0.002f, 0.5f, 0.5f}, false},   // three supports: inside
      {{0.f, 1.f, 0.f}, true},         // corner 1, neighbour holds p
  };
  for (const Case& c : cases) EXPECT_EQ(m.feature_owned_by_neighbour(b, 0, c.w, in_neighbour), c.owned);
  // The weights name the shared edge, but 0.2 + 0.2 is below 1, so the point lies in face 0 itself
  // and the neighbour does not hold it. Both conditions are needed.
  EXPECT_FALSE(m.feature_owned_by_neighbour(b, 0, {0.f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.f}));
}

TEST(CollisionMeshQueries, marking_faces_near_a_vertex) {
  const SoftBody b = soft_test::body_with_surface(soft_test::cube_corners(), soft_test::cube_triangles());
  CollisionMesh m = own_surface(b);
  // One label per face, with NO_INDEX marking those not yet reached.
  std::vector<std::uint32_t> labels(12, NO_INDEX);
  m.mark_faces_near_vertex(0, labels);
  // Faces around vertex 0 and around its neighbours 1, 2 and 4 get label 0.
  for (std::uint32_t f = 0; f < 12; ++f) {
    const MeshElement& t = m.faces[f];
    const bool near = std::find(t.begin(), t.end(), 0u) != t.end() || std::find(t.begin(), t.end(), 1u) != t.end() ||
                      std::find(t.begin(), t.end(), 2u) != t.end() || std::find(t.begin(), t.end(), 4u) != t.end();
    EXPECT_EQ(labels[f], near ? 0u : NO_INDEX) << f;
  }
  // An isolated vertex (no faces) writes nothing.
  SoftBody lone = b;
  lone.particles.push_back(soft_test::particle_at({5, 5, 5}));
  const CollisionMesh ml = own_surface(lone);
  // The filler 77 shows that existing labels are left alone, not cleared.
  std::vector<std::uint32_t> untouched(12, 77);
  ml.mark_faces_near_vertex(8, untouched);
  EXPECT_EQ(untouched, std::vector<std::uint32_t>(12, 77));
  // Three labels cannot cover twelve faces, so marking around vertex 7 must stop with a fatal
  // error instead of writing past the end.
  std::vector<std::uint32_t> short_labels(3, 0);
  EXPECT_FATAL(m.mark_faces_near_vertex(7, short_labels), "index out of bounds");
}

}  // namespace
}  // namespace kelvo::physics
