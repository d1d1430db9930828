#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/physics/soft/soft_body_builder.hpp"
#include "kelvo/physics/soft/soft_tearing.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_test::particle_at;

SoftBody bar(std::uint32_t nx, std::uint32_t ny, std::uint32_t nz) {
  SoftBodyBuilder d = scenes::tetrahedral_bar(nx, ny, nz, 1.f, {});
  return d.build().value();
}

std::uint32_t edge_index(const SoftBody& b, std::uint32_t p, std::uint32_t q) {
  for (std::size_t i = 0; i < b.edges.size(); ++i) {
    const auto e = b.edges[i].particles;
    if ((e[0] == p && e[1] == q) || (e[0] == q && e[1] == p)) return static_cast<std::uint32_t>(i);
  }
  return NO_INDEX;
}

// Two triangles over the hinge 0–1 with wings 2 (+y) and 3 (−y), a bend
// over them and a bending edge between the wing tips.
SoftBody cloth_pair() {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}};
  SoftBody b;
  for (const Vec3 p : pts) b.particles.push_back(particle_at(p));
  b.surface_triangles = {{0, 1, 2}, {1, 0, 3}};
  for (const auto& e : std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 1}, {2, 3}})
    b.edges.push_back(init_edge_record(pts, e, true));
  b.edges.back().bend = 1;
  b.bends.push_back(init_bending_record(pts, {0, 1, 2, 3}));
  b.material.min_piece = 1;
  return b;
}

TEST(CrackPropagation, a_cloth_cut_removes_the_bend_and_the_wing_edge_and_skips_a_separated_edge) {
  SoftBody b = cloth_pair();
  const std::uint32_t revision = b.topology_revision;
  const std::vector<std::uint32_t> torn{edge_index(b, 0, 2), edge_index(b, 2, 3)};
  SoftTearEvent report;
  ASSERT_TRUE(b.propagate_cracks(torn, {}, report));
  EXPECT_TRUE(b.bends.empty());
  EXPECT_EQ(report.torn_edges, (std::vector<std::array<std::uint32_t, 2>>{{2, 0}}))
      << "the wing edge was removed by the first cut, so it is not cut again";
  EXPECT_NE(std::find(report.removed_edges.begin(), report.removed_edges.end(), std::array<std::uint32_t, 2>{2, 3}),
            report.removed_edges.end());
  EXPECT_EQ(soft_body_components(b).size(), 2u) << "the pinched hinge particle is split too";
  EXPECT_EQ(b.topology_revision, revision + 1);
  EXPECT_EQ(b.particles[0].crack_face, 1);
  EXPECT_EQ(b.particles[2].crack_face, 1);
}

TEST(CrackPropagation, calls_that_split_nothing_return_false_and_leave_everything) {
  struct Case {
    const char* name;
    SoftBody body;
    std::vector<std::uint32_t> edges, cells;
  };
  SoftBody pinned = cloth_pair();
  pinned.particles[0].inverse_mass = pinned.particles[2].inverse_mass = 0.f;
  SoftBody flat = soft_test::single_tetrahedron();
  for (SoftParticle& p : flat.particles) p.rest_position.z = 0.f;
  std::vector<Case> cases;
  cases.push_back({"both ends pinned", pinned, {edge_index(pinned, 0, 2)}, {}});
  cases.push_back({"coplanar cell", flat, {}, {0}});
  cases.push_back({"nothing torn", cloth_pair(), {}, {}});
  cases.push_back({"out of range", cloth_pair(), {99}, {}});
  for (Case& c : cases) {
    const std::uint32_t revision = c.body.topology_revision;
    const std::size_t count = c.body.particles.size();
    SoftTearEvent report;
    EXPECT_FALSE(c.body.propagate_cracks(c.edges, c.cells, report)) << c.name;
    EXPECT_TRUE(report.torn_edges.empty() && report.particle_copies.empty()) << c.name;
    EXPECT_EQ(c.body.topology_revision, revision) << c.name;
    EXPECT_EQ(c.body.particles.size(), count) << c.name;
  }
}

TEST(CrackPropagation, a_cell_stretched_along_x_is_cut_across_x_at_the_corner_nearest_its_centre) {
  SoftBody b = bar(2, 1, 1);
  b.material.min_piece = 1;
  // Stretch every particle along x in current space.
  for (SoftParticle& p : b.particles) p.position.x *= 3.f;
  const std::uint32_t cell = 2;
  const auto ps = b.cells[cell].particles;
  Vec3 centre;
  for (const std::uint32_t q : ps) centre = centre + b.particles[q].rest_position * 0.25f;
  SoftTearEvent report;
  ASSERT_TRUE(b.propagate_cracks({}, std::vector<std::uint32_t>{cell}, report));
  ASSERT_EQ(report.cracked_tetrahedra.size(), 1u);
  EXPECT_EQ(report.cracked_tetrahedra[0], ps);
  // The first split's particle is one of the corners nearest the plane
  // through the centre normal to x.
  float nearest = 1e9f;
  for (const std::uint32_t q : ps) nearest = std::min(nearest, std::fabs(b.particles[q].rest_position.x - centre.x));
  const std::uint32_t split = report.particle_copies.at(0)[1];
  EXPECT_FLOAT_EQ(std::fabs(b.particles[split].rest_position.x - centre.x), nearest);
  for (const std::uint32_t q : b.cells[cell].particles) EXPECT_EQ(b.particles[q].crack_face, 1);
}

TEST(CrackPropagation, candidates_go_by_damage_then_index_and_a_refused_end_falls_back_to_the_other) {
  // A rope of free edges 0–1–…–8; the torn edge 2–3 (index 2). In a rope
  // both candidates see the torn edge on their positive side, so their
  // priorities tie and the smaller particle is tried first.
  SoftBody rope;
  std::vector<Vec3> pts;
  for (int i = 0; i < 9; ++i) pts.push_back({float(i), 0, 0});
  for (const Vec3 p : pts) rope.particles.push_back(particle_at(p));
  for (std::uint32_t i = 0; i < 8; ++i) rope.edges.push_back(init_edge_record(pts, {i, i + 1}, false));
  rope.edges[2].damage = 1.5f;
  // Splitting 2 leaves the piece 0–1–2 of two edges: refused at the
  // default of 3, so particle 3 is cut.
  SoftBody a = rope;
  SoftTearEvent report;
  ASSERT_TRUE(a.propagate_cracks(std::vector<std::uint32_t>{2}, {}, report));
  EXPECT_EQ(report.particle_copies.at(0)[1], 3u);
  SoftBody c = rope;
  c.material.min_piece = 1;
  SoftTearEvent second;
  ASSERT_TRUE(c.propagate_cracks(std::vector<std::uint32_t>{2}, {}, second));
  EXPECT_EQ(second.particle_copies.at(0)[1], 2u);
  EXPECT_EQ(soft_body_components(c).size(), 2u);
}

TEST(CrackPropagation, the_end_whose_positive_side_holds_more_damage_is_split_first) {
  SoftBody b = bar(3, 1, 1);
  b.material.min_piece = 1;
  // The x edge from (1,0,0) to (2,0,0): d = 1, c = 2.
  const std::uint32_t d = 1, c = 2;
  const std::uint32_t torn = edge_index(b, d, c);
  ASSERT_NE(torn, NO_INDEX);
  b.edges[torn].damage = 1.5f;
  for (const bool favour_c : {true, false}) {
    SoftBody body = b;
    // In this cube only one cell holds c, and it holds d too: damaging it
    // raises c's mean above d's; damaging a cell that holds d alone
    // favours d.
    const std::uint32_t favoured = favour_c ? c : d, other = favour_c ? d : c;
    bool marked = false;
    for (SoftBodyCell& cell : body.cells) {
      const auto& ps = cell.particles;
      const bool holds_f = std::count(ps.begin(), ps.end(), favoured) == 1;
      const bool holds_o = std::count(ps.begin(), ps.end(), other) == 1;
      bool between = true;
      for (const std::uint32_t q : ps) {
        const float x = body.particles[q].rest_position.x - body.particles[0].rest_position.x;
        between = between && x > 0.5f && x < 2.5f;
      }
      if (holds_f && holds_o == favour_c && between && !marked) {
        cell.damage = 5.f;
        marked = true;
      }
    }
    ASSERT_TRUE(marked);
    SoftTearEvent report;
    ASSERT_TRUE(body.propagate_cracks(std::vector<std::uint32_t>{torn}, {}, report));
    EXPECT_EQ(report.particle_copies.at(0)[1], favoured) << (favour_c ? "c" : "d");
  }
}

}  // namespace
}  // namespace kelvo::physics
