/*
 * Checks the geometry that ties points to tetrahedral cells, from single-tetrahedron formulas up
 * to searches and sums over whole bodies. Barycentric weights and squared distances are tested
 * first on hand-worked points, then against the geometry library's projection. The cell search is
 * then compared with a linear scan built on that same distance function, and vertex binding is
 * tested on top of it. Volume sums and their gradient use a closed cube. The random tests use
 * fixed seeds, so a failure repeats with the same sequence of draws.
 */
#include "kelvo/physics/soft/vertex_geometry.hpp"

#include <gtest/gtest.h>

#include <random>

#include "kelvo/geometry/query/closest_points.hpp"
#include "kelvo/physics/soft/cell_tree.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

// The unit corner tetrahedron, in the order that gives a positive signed volume of 1/6. For a
// point (x, y, z) its weights are simply (1 - x - y - z, x, y, z), which is how the expected
// values below can be checked by hand.
const Vec3 P0{0, 0, 0}, P1{1, 0, 0}, P2{0, 1, 0}, P3{0, 0, 1};

TEST(VertexGeometry, barycentrics_at_corners_faces_and_outside) {
  struct Case {
    Vec3 x;
    std::array<float, 4> w;
  };
  const Case cases[] = {
      {P0, {1, 0, 0, 0}},        {P2, {0, 0, 1, 0}},
      {{0.25f, 0.25f, 0.f}, {0.5f, 0.25f, 0.25f, 0.f}},  // on the face opposite p3
      {{2, 0, 0}, {-1, 2, 0, 0}},                        // outside: extrapolated
  };
  for (const Case& c : cases) {
    const auto w = tetrahedron_barycentric_coordinates(c.x, P0, P1, P2, P3);
    ASSERT_TRUE(w);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR((*w)[k], c.w[k], 1e-6f);
  }
  // All four corners have z = 0, so the volume is zero and no unique weights exist; the result
  // must be empty rather than a division by zero.
  EXPECT_FALSE(tetrahedron_barycentric_coordinates(P0, P0, P1, P2, {1, 1, 0}));  // flat
}

TEST(VertexGeometry, distance_is_zero_inside_a_positive_cell_and_positive_inside_an_inverted_one) {
  const Vec3 inside{0.1f, 0.1f, 0.1f};
  EXPECT_EQ(point_tetrahedron_distance_squared(inside, P0, P1, P2, P3), 0.f);
  // Swapping the last two corners turns the signed volume from 1/6 to -1/6 while the occupied
  // space stays the same, so corner order alone decides whether this point counts as inside.
  EXPECT_GT(point_tetrahedron_distance_squared(inside, P0, P1, P3, P2), 0.f);
  // The nearest point is the corner P0, two units away, so the squared distance is 4.
  EXPECT_NEAR(point_tetrahedron_distance_squared({0, 0, -2}, P0, P1, P2, P3), 4.f, 1e-6f);
}

TEST(VertexGeometry, random_barycentrics_and_distances_agree_with_the_geometry_projection) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2.f, 2.f);
  auto rv = [&] { return Vec3{u(rng), u(rng), u(rng)}; };
  int tested = 0;
  // Rejected tetrahedra do not advance the count, so the loop goes on until 500 usable ones have
  // been compared.
  while (tested < 500) {
    Vec3 p[4] = {rv(), rv(), rv(), rv()};
    float vol = dot(p[1] - p[0], cross(p[2] - p[0], p[3] - p[0])) / 6.f;
    // Thin slivers are dropped because dividing by a tiny volume would magnify rounding error
    // beyond the tolerances below. The unit corner tetrahedron, at about 0.167, would pass.
    if (std::fabs(vol) < 0.05f) continue;
    // The distance function treats only positively ordered cells as solid, so a negative draw is
    // reordered; otherwise inner points would disagree with the projection.
    if (vol < 0.f) std::swap(p[2], p[3]);
    const Vec3 x = rv();
    const geometry::Tetrahedron t{p[0], p[1], p[2], p[3]};
    const geometry::TetrahedronProjection proj = geometry::project_point_on_tetrahedron(t, x);
    const float want = norm_squared(proj.point - x);
    const float got = point_tetrahedron_distance_squared(x, p[0], p[1], p[2], p[3]);
    // The tolerance grows with the squared distance: at 9 it allows 0.001, near 0 only 0.0001.
    EXPECT_NEAR(got, want, 1e-4f * (1.f + want)) << tested;
    const auto w = tetrahedron_barycentric_coordinates(x, p[0], p[1], p[2], p[3]);
    ASSERT_TRUE(w);
    // Weighting the corners must give the query point back, even outside the cell where some
    // weights are negative.
    const Vec3 back = p[0] * (*w)[0] + p[1] * (*w)[1] + p[2] * (*w)[2] + p[3] * (*w)[3];
    EXPECT_NEAR(norm(back - x), 0.f, 1e-4f);
    // Only for a point inside does the projection equal the point itself, so only there are its
    // weights comparable.
    if (proj.location.kind == geometry::LocationKind::OnSolid) {
      for (int k = 0; k < 4; ++k) EXPECT_NEAR((*w)[k], proj.location.bary[k], 1e-4f);
    }
    ++tested;
  }
}

TEST(VertexGeometry, nearest_cell_matches_a_brute_force_scan_on_random_bodies) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.5f, 2.5f);
  for (int body = 0; body < 6; ++body) {
    SoftBody b = soft_test::tetrahedral_block(2 + body % 3);
    // Jitter the particles so the cells differ in shape and size.
    std::uniform_real_distribution<float> j(-0.08f, 0.08f);
    // The jitter must come before the positions are copied, since the tree and the scan both read
    // that copy.
    for (SoftParticle& p : b.particles) p.position += Vec3{j(rng), j(rng), j(rng)};
    std::vector<Vec3> pos;
    for (const SoftParticle& p : b.particles) pos.push_back(p.position);
    const CellTree tree = CellTree::build(b.cells, pos);
    for (int q = 0; q < 200; ++q) {
      const Vec3 x{u(rng), u(rng), u(rng)};
      float best = std::numeric_limits<float>::max();
      for (std::uint32_t c = 0; c < b.cells.size(); ++c) {
        const auto t = cell_tetrahedron(b.cells[c], pos);
        best = std::min(best, std::sqrt(point_tetrahedron_distance_squared(x, t[0], t[1], t[2], t[3])));
      }
      const auto found = find_nearest_cell(tree, x, std::numeric_limits<float>::max());
      ASSERT_TRUE(found);
      // Exact equality is intended: the scan takes the root of the same squared distance, so even
      // a last-bit difference fails.
      EXPECT_EQ(found->second, best);
      // The returned cell is checked by its distance, not its index, because cells sharing a face
      // or corner can tie and either is a valid answer.
      const auto t = cell_tetrahedron(b.cells[found->first], pos);
      EXPECT_EQ(std::sqrt(point_tetrahedron_distance_squared(x, t[0], t[1], t[2], t[3])), best);
    }
  }
}

TEST(VertexGeometry, nearest_cell_edge_cases) {
  const SoftBody b = soft_test::single_tetrahedron();
  std::vector<Vec3> pos;
  for (const SoftParticle& p : b.particles) pos.push_back(p.position);
  const CellTree tree = CellTree::build(b.cells, pos);
  const auto inside = find_nearest_cell(tree, {0.1f, 0.1f, 0.1f}, 10.f);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->first, 0u);
  EXPECT_EQ(inside->second, 0.f);
  // The point lies in the cell at distance 0, yet a limit of 0 finds nothing: a cell must be
  // strictly nearer than the limit.
  EXPECT_FALSE(find_nearest_cell(tree, {0.1f, 0.1f, 0.1f}, 0.f));
  EXPECT_FALSE(find_nearest_cell(tree, {5, 5, 5}, 1.f));
  EXPECT_FALSE(find_nearest_cell(CellTree{}, {0, 0, 0}, 10.f));
}

TEST(VertexGeometry, binding_skips_a_degenerate_nearest_cell_and_refuses_when_nothing_fits) {
  SoftBody b = soft_test::single_tetrahedron();
  b.particles.push_back(soft_test::particle_at({0.1f, 0.1f, 0.1f}));
  b.particles.push_back(soft_test::particle_at({0.2f, 0.2f, 0.2f}));
  b.particles.push_back(soft_test::particle_at({0.3f, 0.3f, 0.3f}));
  SoftBodyCell flat;  // collinear: degenerate, and nearest to the points below
  flat.particles = {4, 5, 6, 4};
  std::vector<SoftBodyCell> cells{b.cells[0], flat};
  // Puts the flat cell at index 0 and the sound one at index 1, so the expected answer of 1 cannot
  // come from just taking the first cell.
  std::swap(cells[0], cells[1]);
  std::vector<Vec3> pos;
  for (const SoftParticle& p : b.particles) pos.push_back(p.position);
  const std::vector<Vec3> points{{0.2f, 0.2f, 0.2f}};
  const auto bound = bind_vertices_to_cells(points, 1, cells, pos);
  ASSERT_TRUE(bound);
  EXPECT_EQ((*bound)[0].cell, 1u);
  const std::vector<SoftBodyCell> only_flat{flat};
  EXPECT_FALSE(bind_vertices_to_cells(points, 1, only_flat, pos));
  EXPECT_FALSE(bind_vertices_to_cells(points, 0, cells, pos));
  EXPECT_FALSE(bind_vertices_to_cells({}, 1, cells, pos));
  EXPECT_FALSE(bind_vertices_to_cells(points, 1, {}, pos));
}

TEST(VertexGeometry, signed_volume_sums_of_a_unit_cube) {
  const auto tris = soft_test::cube_triangles();
  const auto corners = soft_test::cube_corners();
  EXPECT_NEAR(points_volume(tris, corners), 1.f, 1e-6f);
  const SoftBody b = soft_test::body_with_surface(corners, tris);
  EXPECT_NEAR(particle_faces_rest_volume(tris, b.particles), 1.f, 1e-6f);
  EXPECT_EQ(points_volume({}, corners), 0.f);
  // Solver form: particles 0..3 have solver bodies moved by +1 in x (a
  // translation does not change a closed volume); the rest use their own.
  std::vector<std::uint32_t> solver_index(8, NO_INDEX);
  std::vector<Vec3> translations;
  // Each corner gets a solver entry under its own index, and all shift by the same amount, so the
  // volume stays 1.
  for (std::uint32_t p = 0; p < 8; ++p) {
    solver_index[p] = p;
    translations.push_back(corners[p] + Vec3{1, 0, 0});
  }
  std::vector<std::uint32_t> all(tris.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  EXPECT_NEAR(solver_faces_volume(all, tris, solver_index, translations, b.particles), 1.f, 1e-5f);
  // Gradient of the volume: moving a corner outwards along x grows it.
  std::vector<Vec3> grads(8);
  accumulate_volume_gradient(all, tris, solver_index, translations, b.particles, grads);
  // Shifting all corners together leaves a closed volume unchanged, so the gradients must cancel
  // out.
  Vec3 sum;
  for (const Vec3 g : grads) sum += g;
  EXPECT_NEAR(norm(sum), 0.f, 1e-5f);
  EXPECT_GT(grads[7].x, 0.f);
  EXPECT_LT(grads[0].x, 0.f);
}

}  // namespace
}  // namespace kelvo::physics
