/*
 * Checks the vertex pass, which takes the faces of one soft mesh and the vertices of another and
 * fills a manifold with contact candidates grouped by vertex, the pairs of faces that cross, and
 * crossing flags. The tests build two sides with make_side, pass them to PassRun::run with the
 * face side first, and read the manifold back. A group names its contacts as a range of indices
 * into vertex_contacts, from first up to but not including end. For an ordinary candidate the gap
 * is the distance to the face less both skins, and it is the gap that is held against the
 * prediction distance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "fw/testing/fatal.hpp"
#include "kelvo/geometry/query/closest_points.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"
#include "soft_contact_fixture.hpp"

namespace kelvo::physics {
namespace {

using geometry::Vec3;
using soft_test::make_side;
using soft_test::pass_params;

// The manifold and the scratch outlive a run, so a second call on the same object works on lists
// that are already filled. Tests that compare two settings use a new object for each, which keeps
// one result from touching the other.
struct PassRun {
  SoftContactManifold manifold;
  soft_contacts::SoftPassScratch scratch;
  // The order of the two sides matters: the first gives the faces and the second the vertices. The
  // bodies may stay null where no proxy has to be looked up, and dt matters where the vertices
  // move.
  void run(const soft_test::SoftSide& face, const soft_test::SoftSide& vertex, const IntegrationParameters& params,
           bool siblings = false, const RigidBodySet* bodies = nullptr, float dt = 1.f / 60.f) {
    const SoftPairContext context{bodies, &params, dt};
    soft_contacts::vertex_pass(manifold, face.side(), vertex.side(), nullptr, siblings, context, scratch);
  }
};

TEST(SoftVertexPass, cubes_apart_give_one_candidate_per_near_corner_with_the_gap) {
  // Skins 0.01 each, prediction 0.1, cubes 0.05 apart along x.
  const auto a = make_side(soft_test::cube_corners(), soft_test::cube_triangles(), 1, 0.01f);
  // The near face lies at x = 1.05 and the face cube ends at x = 1. The distance 0.05 is within
  // the skins plus prediction, 0.02 + 0.1 = 0.12, while the far corners at x = 2.05 are well out
  // of reach.
  const auto b = make_side(soft_test::cube_corners(1.f, {1.05f, 0, 0}), soft_test::cube_triangles(), 2, 0.01f);
  PassRun run;
  run.run(*a, *b, pass_params(0.1f));
  const SoftContactManifold& m = run.manifold;
  EXPECT_EQ(m.face_collider, a->handle);
  EXPECT_EQ(m.vertex_collider, b->handle);
  EXPECT_TRUE(m.crossing_pairs.empty());
  ASSERT_EQ(m.vertex_groups.size(), 4u);
  for (const SoftVertexContactGroup& g : m.vertex_groups) {
    EXPECT_EQ(g.vertex & 1u, 0u) << "only corners on the near face x = 1.05";
    EXPECT_EQ(g.inside, 0);
    // The six-face corner merges to one candidate, the lowest face.
    ASSERT_EQ(g.end - g.first, 1u) << "vertex " << g.vertex;
    const SoftVertexContact& c = m.vertex_contacts[g.first];
    // 0.05 between the cubes less 0.01 of skin on each side leaves 0.03.
    EXPECT_NEAR(c.gap, 0.03f, 1e-5f);
    // The normal points from the vertex side towards the face side, so it is the reverse of the
    // face's outward +x.
    EXPECT_NEAR(c.normal.x, -1.f, 1e-5f);
    EXPECT_EQ(c.enabled, 1);
    EXPECT_EQ(c.sibling, 0);
  }
  // Strictly rising vertex indices prove both the order and that no vertex has two groups.
  for (std::size_t i = 1; i < m.vertex_groups.size(); ++i)
    EXPECT_LT(m.vertex_groups[i - 1].vertex, m.vertex_groups[i].vertex);
}

TEST(SoftVertexPass, a_face_interior_candidate_carries_the_face_normal_and_interior_flag) {
  // A small cube hovering 0.02 over the top of the unit cube, clear of
  // the diagonal its two top triangles share.
  const auto a = make_side(soft_test::cube_corners(), soft_test::cube_triangles(), 1, 0.f);
  // With zero skins the gap is the plain distance, 1.02 − 1 = 0.02.
  const auto b = make_side(soft_test::cube_corners(0.2f, {0.1f, 0.1f, 1.02f}), soft_test::cube_triangles(), 2, 0.f);
  PassRun run;
  run.run(*a, *b, pass_params(0.05f));
  // Just the four lower corners qualify: the upper ones are at z = 1.22, and 0.22 is beyond the
  // prediction of 0.05.
  ASSERT_EQ(run.manifold.vertex_groups.size(), 4u);
  for (const SoftVertexContactGroup& g : run.manifold.vertex_groups) {
    ASSERT_EQ(g.end - g.first, 1u);
    const SoftVertexContact& c = run.manifold.vertex_contacts[g.first];
    EXPECT_EQ(c.has_face_normal, 1u);
    EXPECT_NEAR(c.face_normal.z, 1.f, 1e-6f);
    EXPECT_NEAR(c.normal.z, -1.f, 1e-6f);
    EXPECT_NEAR(c.gap, 0.02f, 1e-6f);
    // The weights are the shares of the three face corners in the contact point, so they must sum
    // to one.
    EXPECT_NEAR(c.weights[0] + c.weights[1] + c.weights[2], 1.f, 1e-6f);
  }
}

TEST(SoftVertexPass, a_vertex_on_a_face_touches_only_for_torn_pieces_with_opposed_normals) {
  // The half-size cube's corner (1, 0.25, 0.25) lies on the unit cube's
  // x = 1 face; its vertex normal points away from that face.
  const auto a = make_side(soft_test::cube_corners(), soft_test::cube_triangles(), 1, 0.01f);
  const auto b = make_side(soft_test::cube_corners(0.5f, {1.f, 0.25f, 0.25f}), soft_test::cube_triangles(), 2, 0.01f);
  // Finds a touching contact of the given vertex by an exact zero gap and the sibling flag. The
  // pointer leads into the manifold's own list, so it holds only until that manifold is filled
  // again.
  const auto touching = [](const SoftContactManifold& m, std::uint32_t vertex) {
    for (const SoftVertexContactGroup& g : m.vertex_groups)
      if (g.vertex == vertex)
        for (std::uint32_t i = g.first; i < g.end; ++i)
          if (m.vertex_contacts[i].gap == 0.f && m.vertex_contacts[i].sibling == 1) return &m.vertex_contacts[i];
    // The cast gives this return the same type as the one above, which a lambda with a deduced
    // return type requires.
    return static_cast<const SoftVertexContact*>(nullptr);
  };
  PassRun plain;
  plain.run(*a, *b, pass_params(0.1f));
  // A vertex at distance zero gives no direction to normalise. Without the sibling flag no such
  // contact may appear, so each normal found here must have a real length.
  for (const SoftVertexContactGroup& g : plain.manifold.vertex_groups)
    for (std::uint32_t i = g.first; i < g.end; ++i) EXPECT_GT(norm(plain.manifold.vertex_contacts[i].normal), 0.5f);
  EXPECT_EQ(touching(plain.manifold, 0), nullptr);

  PassRun torn;
  torn.run(*a, *b, pass_params(0.1f), true);
  // The gap must be exactly 0 here although the skins add up to 0.02: they are not taken off for a
  // touching contact.
  const SoftVertexContact* c = touching(torn.manifold, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->has_face_normal, 1u);
  // The direction is the reverse of the touched face's +x normal, as the two points coincide and
  // cannot supply one.
  EXPECT_NEAR(c->normal.x, -1.f, 1e-6f);
  EXPECT_EQ(c->interior, 0);
}

TEST(SoftVertexPass, a_far_vertex_needs_a_closing_velocity_to_become_a_candidate) {
  // Gap 0.5 − 0.1 skin = 0.4 against a prediction of 0.2; the vertex
  // body's proxy carries a motion margin of 0.5 so the query reaches it.
  RigidBodySet bodies;
  RigidBody proxy = *RigidBodyBuilder::dynamic().build();
  // Skins and prediction reach only 0.1 + 0.2 = 0.3, short of the 0.5 between the cubes. The extra
  // margin brings the vertex into the query, so the velocity alone decides the outcome below.
  proxy.soft_prediction_distance = 0.5f;
  const RigidBodyHandle h = bodies.insert(proxy);
  const auto a = make_side(soft_test::cube_corners(), soft_test::cube_triangles(), 1, 0.05f);
  const auto b = make_side(soft_test::cube_corners(0.2f, {0.4f, 0.4f, 1.5f}), soft_test::cube_triangles(), 2, 0.05f);
  // The link from the vertex collider to its proxy is what ties the margin to this side, so the
  // proxy must be in the set first to have a handle.
  b->collider.parent = ColliderParent{h, {}};
  const IntegrationParameters params = pass_params(0.2f);

  PassRun still;
  still.run(*a, *b, params, false, &bodies, 0.1f);
  EXPECT_TRUE(still.manifold.vertex_groups.empty());

  for (SoftParticle& p : b->body.particles) p.velocity = {0, 0, -3.f};  // closes 0.3 within dt
  PassRun closing;
  // In dt = 0.1 the vertices close 3 × 0.1 = 0.3, and 0.4 − 0.3 = 0.1 is below the prediction of
  // 0.2. The upper corners start 0.2 further off and end at 0.3, so four groups remain.
  closing.run(*a, *b, params, false, &bodies, 0.1f);
  ASSERT_EQ(closing.manifold.vertex_groups.size(), 4u);
  // The stored gap is the present one; the expected motion decides on admission but is not
  // subtracted.
  EXPECT_NEAR(closing.manifold.vertex_contacts[0].gap, 0.4f, 1e-5f);

  for (SoftParticle& p : b->body.particles) p.velocity = {0, 0, -1.f};  // closes only 0.1
  PassRun slow;
  // Here 0.4 − 0.1 = 0.3 stays above 0.2, so being within the query is not enough.
  slow.run(*a, *b, params, false, &bodies, 0.1f);
  EXPECT_TRUE(slow.manifold.vertex_groups.empty());
}

TEST(SoftVertexPass, a_vertex_inside_the_closed_face_side_is_classified_inside) {
  const auto a = make_side(soft_test::cube_corners(), soft_test::cube_triangles(), 1, 0.f);
  // The small cube's lower corners sit 0.02 below the big cube's top.
  const auto b = make_side(soft_test::cube_corners(0.2f, {0.1f, 0.1f, 0.98f}), soft_test::cube_triangles(), 2, 0.f);
  PassRun run;
  run.run(*a, *b, pass_params(0.05f));
  std::uint32_t inside = 0;
  for (const SoftVertexContactGroup& g : run.manifold.vertex_groups) inside += g.inside;
  EXPECT_EQ(inside, 4u);
  // The side faces of the small cube pass through the big cube's top, so crossings are listed
  // along with the inside vertices.
  EXPECT_FALSE(run.manifold.crossing_pairs.empty());
}

// Twenty stacked horizontal triangles pierced by fifteen vertical ones:
// 300 distinct crossing face pairs.
TEST(SoftVertexPass, crossing_pairs_keep_the_first_256_distinct_pairs) {
  std::vector<Vec3> hp, vp;
  std::vector<MeshElement> ht, vt;
  for (std::uint32_t k = 0; k < 20; ++k) {
    // The heights run from 0 to 1.9, within the vertical triangles' span from −1 to 3, so each
    // vertical triangle meets each horizontal one.
    const float z = 0.1f * float(k);
    hp.insert(hp.end(), {{-1, -1, z}, {1, -1, z}, {0, 1, z}});
    // No triangle shares a vertex with another, so triangle k owns vertices 3k to 3k + 2 and the
    // vertex flags can be counted exactly.
    ht.push_back({3 * k, 3 * k + 1, 3 * k + 2});
  }
  for (std::uint32_t j = 0; j < 15; ++j) {
    const float x = -0.35f + 0.05f * float(j);
    vp.insert(vp.end(), {{x, -0.05f, -1}, {x, 0.05f, -1}, {x, 0.f, 3}});
    vt.push_back({3 * j, 3 * j + 1, 3 * j + 2});
  }
  const auto h = make_side(hp, ht, 1, 0.f, false);
  const auto v = make_side(vp, vt, 2, 0.f, false);
  PassRun run;
  run.run(*h, *v, pass_params(0.01f));
  const SoftContactManifold& m = run.manifold;
  ASSERT_EQ(m.crossing_pairs.size(), MAX_SOFT_CROSSING_PAIRS);
  // Sorting a copy brings equal pairs together for the duplicate check.
  auto sorted = m.crossing_pairs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // Faces are met in index order: the first seventeen face-side faces
  // contribute all their pairs.
  for (const auto& [f, g] : m.crossing_pairs) EXPECT_LE(f, 17u);
  // Faces 0 to 16 give 17 × 15 = 255 pairs, which leaves one place in the list of 256 for a pair
  // of face 17.
  EXPECT_EQ(std::count_if(m.crossing_pairs.begin(), m.crossing_pairs.end(), [](auto p) { return p.first < 17; }),
            17 * 15);
  // The flags still mark every crossing beyond the listed ones.
  EXPECT_EQ(std::count(m.face_crossings.begin(), m.face_crossings.end(), 1), 20);
  EXPECT_EQ(std::count(m.vertex_face_crossings.begin(), m.vertex_face_crossings.end(), 1), 15);
  // All three corners of a crossing triangle are flagged, and 15 × 3 = 45.
  EXPECT_EQ(std::count(m.vertex_crossings.begin(), m.vertex_crossings.end(), 1), 45);
}

TEST(SoftVertexPass, crossing_repulsion_adds_crossing_candidates_near_the_crossed_plane) {
  // A vertical triangle pierces a horizontal one; its two lower corners
  // sit 5 cm below the plane, beyond the plain query (skins 0.04 +
  // prediction 0.001) but within the crossing band 0.02 + 2 × 0.04.
  const auto h = make_side({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{0, 1, 2}}, 1, 0.02f, false);
  const auto v = make_side({{0, -0.2f, -0.05f}, {0, 0.2f, -0.05f}, {0, 0, 1}}, {{0, 1, 2}}, 2, 0.02f, false);
  IntegrationParameters params = pass_params(0.001f);
  PassRun plain;
  plain.run(*h, *v, params);
  // The crossing is recorded even with repulsion off; the setting decides whether it also yields
  // candidates.
  EXPECT_EQ(plain.manifold.crossing_pairs.size(), 1u);
  EXPECT_TRUE(plain.manifold.vertex_groups.empty());

  params.soft_bodies.recovery.crossing_repulsion = true;
  PassRun repulsed;
  repulsed.run(*h, *v, params);
  const SoftContactManifold& m = repulsed.manifold;
  // The corners at depth 0.05 lie inside the band of 0.02 + 0.08 = 0.1; the third, at height 1,
  // does not.
  ASSERT_EQ(m.vertex_groups.size(), 2u);
  for (std::uint32_t k = 0; k < 2; ++k) {
    const SoftVertexContactGroup& g = m.vertex_groups[k];
    EXPECT_EQ(g.vertex, k);
    EXPECT_EQ(g.inside, 0) << "crossing candidates carry no face normal";
    ASSERT_EQ(g.end - g.first, 1u);
    const SoftVertexContact& c = m.vertex_contacts[g.first];
    EXPECT_EQ(c.has_face_normal, 0u);
    EXPECT_EQ(c.face, 0u);
    // Zero normal, zero gap and equal weights mark a candidate whose direction is still open. Code
    // that reads the normal must allow for this.
    EXPECT_EQ(c.normal, Vec3{});
    EXPECT_EQ(c.gap, 0.f);
    EXPECT_FLOAT_EQ(c.weights[0], 1.f / 3.f);
    EXPECT_EQ(c.sibling, 0);
  }
}

TEST(SoftVertexPass, a_face_side_without_a_tree_gives_an_empty_manifold) {
  const auto a = make_side(soft_test::cube_corners(), soft_test::cube_triangles(), 1, 0.01f);
  const auto b = make_side(soft_test::cube_corners(1.f, {1.05f, 0, 0}), soft_test::cube_triangles(), 2, 0.01f);
  // A ball has no triangle tree, so the face side offers nothing to query.
  a->collider.shape = geometry::SharedShape(geometry::Shape(geometry::Ball{1.f}));
  PassRun run;
  // A stale group is planted to show that the pass empties old results even when it has nothing to
  // search.
  run.manifold.vertex_groups.push_back({});
  run.run(*a, *b, pass_params(0.1f));
  EXPECT_TRUE(run.manifold.vertex_groups.empty());
  EXPECT_EQ(run.manifold.face_collider, a->handle);
}

// Random closed blobs: a vertex has a group exactly when some face of the
// other mesh lies within the query margin with a gap below the prediction
// distance (brute force over every face), and its best candidate has the
// brute-force gap.
TEST(SoftVertexPass, matches_a_brute_force_vertex_face_search_on_random_blobs) {
  // The fixed seed makes runs repeatable with one standard library, but the distributions may give
  // other values with another.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> shift(-0.2f, 0.2f), radius(0.8f, 1.2f);
  const std::vector<Vec3> base = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const std::vector<MeshElement> octa = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                         {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  // A subdivided octahedron with vertices at random radii.
  const auto blob = [&](Vec3 centre) {
    // Each octahedron face adds its own three midpoints and becomes four triangles, which gives 6
    // + 8 × 3 = 30 points and 32 triangles.
    std::vector<Vec3> pts = base;
    std::vector<MeshElement> tris;
    for (const MeshElement& t : octa) {
      const std::uint32_t m0 = static_cast<std::uint32_t>(pts.size());
      pts.push_back(normalize(pts[t[0]] + pts[t[1]]));
      pts.push_back(normalize(pts[t[1]] + pts[t[2]]));
      pts.push_back(normalize(pts[t[2]] + pts[t[0]]));
      // The four triangles keep the winding of the face they divide, so their normals stay on the
      // same side.
      tris.push_back({t[0], m0, m0 + 2});
      tris.push_back({m0, t[1], m0 + 1});
      tris.push_back({m0 + 2, m0 + 1, t[2]});
      tris.push_back({m0, m0 + 1, m0 + 2});
    }
    // Radii are applied last, so that the midpoints are computed from unit vectors.
    for (Vec3& p : pts) p = centre + p * radius(rng);
    return std::pair{pts, tris};
  };
  const float skin = 0.02f, prediction = 0.1f, margin = 2 * skin + prediction;
  for (int round = 0; round < 12; ++round) {
    const auto [ap, at] = blob({0, 0, 0});
    // The centres are 1.8 to 2.2 apart along x and the radii vary from 0.8 to 1.2, so blobs may
    // overlap or stay apart.
    const auto [bp, bt] = blob({2.f + shift(rng), shift(rng), shift(rng)});
    const auto a = make_side(ap, at, 1, skin, false);
    const auto b = make_side(bp, bt, 2, skin, false);
    PassRun run;
    run.run(*a, *b, pass_params(prediction));
    std::size_t expected_groups = 0;
    for (std::uint32_t v = 0; v < b->mesh.vertex_count(); ++v) {
      float best = std::numeric_limits<float>::max();
      for (const MeshElement& t : a->mesh.faces) {
        const geometry::Triangle tri{a->mesh.position_snapshot[t[0]], a->mesh.position_snapshot[t[1]],
                                     a->mesh.position_snapshot[t[2]]};
        best = std::min(best, distance(geometry::project_point_on_triangle(tri, b->mesh.position_snapshot[v]).point,
                                       b->mesh.position_snapshot[v]));
      }
      // Both upper limits come to 0.14. The lower one leaves out touching vertices, which get no
      // candidate when the meshes are not siblings.
      const bool near = best < margin && best - 2 * skin < prediction && best >= 1e-6f;
      const auto g = std::find_if(run.manifold.vertex_groups.begin(), run.manifold.vertex_groups.end(),
                                  [v](const SoftVertexContactGroup& x) { return x.vertex == v; });
      // The equality checks both ways: a near vertex must have a group and a far one must not.
      ASSERT_EQ(near, g != run.manifold.vertex_groups.end()) << "round " << round << " vertex " << v;
      if (!near) continue;
      ++expected_groups;
      // A vertex may keep several candidates, so the closest one is compared.
      float got = std::numeric_limits<float>::max();
      for (std::uint32_t i = g->first; i < g->end; ++i) got = std::min(got, run.manifold.vertex_contacts[i].gap);
      EXPECT_NEAR(got, best - 2 * skin, 1e-5f);
    }
    // Equal totals rule out extra groups that the search by vertex would miss.
    EXPECT_EQ(expected_groups, run.manifold.vertex_groups.size());
  }
}

TEST(SoftVertexPass, a_warm_pass_does_not_grow_its_lists) {
  const auto a = make_side(soft_test::cube_corners(), soft_test::cube_triangles(), 1, 0.01f);
  const auto b = make_side(soft_test::cube_corners(1.f, {1.05f, 0, 0}), soft_test::cube_triangles(), 2, 0.01f);
  PassRun run;
  const IntegrationParameters params = pass_params(0.1f);
  run.run(*a, *b, params);
  // The copy is needed because the next run overwrites the manifold.
  const SoftContactManifold first = run.manifold;
  const auto* contacts = run.manifold.vertex_contacts.data();
  run.run(*a, *b, params);
  // An unchanged address shows that the second pass reused the list's storage.
  EXPECT_EQ(run.manifold.vertex_contacts.data(), contacts);
  EXPECT_EQ(run.manifold.vertex_contacts, first.vertex_contacts);
  EXPECT_EQ(run.manifold.vertex_groups, first.vertex_groups);
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

// Validation refuses negative or NaN skins and prediction distances; a
// value that slips past it stops the pass instead of loosening its query
// box by a negative margin.
TEST(SoftVertexPass, negative_or_nan_margins_are_refused_before_and_inside_the_pass) {
  Collider c;
  EXPECT_FALSE(c.set_contact_skin(-0.01f));
  EXPECT_FALSE(c.set_contact_skin(std::numeric_limits<float>::quiet_NaN()));
  IntegrationParameters params = pass_params(0.1f);
  // The field is written directly, so validate is what reports the bad value.
  params.normalized_prediction_distance = -0.5f;
  EXPECT_FALSE(params.validate());
  params.normalized_prediction_distance = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(params.validate());

  const auto a = make_side(soft_test::cube_corners(), soft_test::cube_triangles(), 1, 0.01f);
  const auto b = make_side(soft_test::cube_corners(1.f, {1.05f, 0, 0}), soft_test::cube_triangles(), 2, 0.01f);
  // Direct assignment bypasses the setter's check. The margin becomes −1 + 0.01 + 0.1 = −0.89,
  // which must stop the pass.
  a->collider.contact_skin = -1.f;
  PassRun run;
  EXPECT_FATAL(run.run(*a, *b, pass_params(0.1f)), "The loosening margin must be non-negative.");
  // With a valid skin restored, the NaN prediction still held in params is the sole cause of the
  // second stop.
  a->collider.contact_skin = 0.01f;
  EXPECT_FATAL(run.run(*a, *b, params), "The loosening margin must be non-negative.");
}

}  // namespace
}  // namespace kelvo::physics
