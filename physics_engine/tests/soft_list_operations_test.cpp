/*
 * Checks small list helpers for soft-body meshes, tearing, splitting, contacts and CCD against
 * hand-computed results on tiny inputs. Some helpers filter the caller's list in place and others
 * return a new list, while union_roots does both: it returns roots and shortens the parent links
 * it was given. Several tests feed the list left by one call into the next, so the order of
 * statements within a test matters. The tests share no mutable state, just the constant N.
 */
#include "kelvo/physics/soft/soft_list_operations.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "island_fixture.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"

namespace kelvo::physics {
namespace {

using test::IslandWorld;

// In these inputs N fills the unused corners of a mesh element, and in a map it marks an index
// that has no target.
constexpr std::uint32_t N = NO_INDEX;

TEST(SoftListOperations, mapped_faces_keep_empty_elements_and_fully_mapped_ones) {
  // Elements hold up to three corners, padded with N. The all-N element has no corner that could
  // be unmapped, so it survives every pass below.
  std::vector<MeshElement> e{{3, 7, N}, {N, N, N}, {3, 4, 7}, {7, N, N}};
  std::vector<std::uint32_t> map(8, 0);
  collision_mesh_topology::retain_mapped_faces(e, map);
  EXPECT_EQ(e.size(), 4u);
  map[4] = N;
  collision_mesh_topology::retain_mapped_faces(e, map);
  EXPECT_EQ(e, (std::vector<MeshElement>{{3, 7, N}, {N, N, N}, {7, N, N}}));
  // Unmapping vertex 7 removes both {3, 7, N} and {7, N, N}: one unmapped corner is enough, even
  // though 3 still maps.
  map[7] = N;
  collision_mesh_topology::retain_mapped_faces(e, map);
  EXPECT_EQ(e, (std::vector<MeshElement>{{N, N, N}}));
  // Corner 9 lies past the eight-entry map. It must stop with a fatal error rather than count as
  // unmapped.
  std::vector<MeshElement> beyond{{9, N, N}};
  EXPECT_FATAL(collision_mesh_topology::retain_mapped_faces(beyond, map), "index out of bounds");
}

TEST(SoftListOperations, piece_faces_translate_the_valid_elements) {
  const std::vector<MeshElement> e{{0, 1, 2}, {N, N, N}, {2, 3, N}, {1, 3, N}};
  // Vertex 1 is invalid, so {0, 1, 2} and {1, 3, N} go. {2, 3, N} becomes {7, 8, N} through
  // renumber, with its padding left as N.
  const std::vector<std::uint32_t> validity{0, N, 0, 0}, renumber{5, 6, 7, 8};
  EXPECT_EQ(collision_mesh_topology::piece_faces(e, validity, renumber),
            (std::vector<MeshElement>{{N, N, N}, {7, 8, N}}));
}

TEST(SoftListOperations, mapped_entries_unbound_vertices_and_cell_labels) {
  std::vector<std::uint32_t> entries{10, 11, 12, 13};
  const std::vector<std::uint32_t> map{N, 0, N, 1, 2, N};
  collision_mesh_topology::retain_mapped_entries(entries, map, 2);  // looks at map[2..5]
  EXPECT_EQ(entries, (std::vector<std::uint32_t>{11, 12}));
  // The second member is the vertex's cell. With two cells, vertex 1 (cell 3) and vertex 2 (N) are
  // both unbound, and the result lists vertex positions, not cell numbers.
  const std::vector<EmbeddedVertex> vs{{{}, 0}, {{}, 3}, {{}, N}, {{}, 1}};
  EXPECT_EQ(collision_mesh_topology::unbound_vertices(vs, 2), (std::vector<std::uint64_t>{1, 2}));
  SoftBodyCell c0, c1;
  c0.particles = {1, 0, 0, 0};
  c1.particles = {2, 0, 0, 0};
  const std::vector<SoftBodyCell> cells{c0, c1};
  const std::vector<std::uint32_t> labels{9, 8, 7};
  // Vertex 0 goes through cell 0 and particle 1 to label 8, and vertex 3 through cell 1 and
  // particle 2 to label 7. Vertex 1 names a cell past the list and vertex 9 does not exist, so
  // both yield N instead of an error.
  const std::vector<std::uint32_t> which{0, 3, 1, 9};
  EXPECT_EQ(collision_mesh_topology::vertex_cell_labels(which, vs, cells, labels),
            (std::vector<std::uint32_t>{8, 7, N, N}));
  const std::vector<Vec3> pos{{0, 0, 0}, {1, 2, 3}, {-1, 0, 0}};
  // Cell 1 has corners at particles 2 and 0, so its box starts at x = -1.
  const auto leaves = collision_mesh_topology::labelled_cell_leaves(cells, 1, pos, labels, 7);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].second, 1u);
  EXPECT_EQ(leaves[0].first.mins, (Vec3{-1, 0, 0}));
  // Particle 0 has label 9 and is a corner of both cells, yet neither gives a leaf: one corner
  // with the label is not enough.
  EXPECT_TRUE(collision_mesh_topology::labelled_cell_leaves(cells, 0, pos, labels, 9).empty());
}

TEST(SoftListOperations, decode_choice_is_mixed_radix_and_refuses_an_empty_list) {
  const std::vector<std::vector<std::uint32_t>> lists{{10, 11}, {20, 21, 22}};
  // The first list is the least significant digit: 5 % 2 = 1 picks 11, then 5 / 2 = 2 picks 22.
  EXPECT_EQ(collision_mesh_topology::decode_choice(lists, 5), (std::vector<std::uint32_t>{11, 22}));
  EXPECT_EQ(collision_mesh_topology::decode_choice(lists, 0), (std::vector<std::uint32_t>{10, 20}));
  const std::vector<std::vector<std::uint32_t>> with_empty{{1}, {}};
  EXPECT_FATAL(collision_mesh_topology::decode_choice(with_empty, 3),
               "decode_choice: every candidate list must be non-empty");
}

TEST(SoftListOperations, split_triangles_and_bends_are_dropped_only_across_groups) {
  std::vector<std::array<std::uint32_t, 3>> tris{{0, 1, 2}, {0, 1, 3}, {1, 2, 4}};
  const std::vector<std::uint8_t> marks{1, 1, 1, 1, 0};
  const std::vector<std::uint32_t> same_group{0, 0, 0, 1, 0};
  tearing_particle_split::drop_split_triangles(tris, marks, same_group);
  // (0,1,2): all marked, one group: kept; (0,1,3): marked across groups:
  // dropped; (1,2,4): 4 unmarked: kept.
  EXPECT_EQ(tris, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}, {1, 2, 4}}));
  // The first bend reaches particle 3, which is marked and in group 1 while the others are in
  // group 0, so it is dropped. The survivor is recognised by its last particle, 4.
  std::vector<SoftBodyBend> bends(2);
  bends[0].particles = {0, 1, 2, 3};
  bends[1].particles = {0, 1, 2, 4};
  tearing_particle_split::drop_split_bends(bends, marks, same_group);
  ASSERT_EQ(bends.size(), 1u);
  EXPECT_EQ(bends[0].particles[3], 4u);
}

TEST(SoftListOperations, union_roots_halve_paths) {
  std::vector<std::uint32_t> parents{0, 0, 1, 2, 4};
  // The range 1 to 5 excludes its end, so the four results belong to nodes 1 to 4. Node 2 is
  // relinked from 1 to 0 first, which lets node 3 then jump from 2 straight to 0.
  EXPECT_EQ(tearing_particle_split::union_roots(parents, 1, 5), (std::vector<std::uint32_t>{0, 0, 0, 4}));
  EXPECT_EQ(parents, (std::vector<std::uint32_t>{0, 0, 0, 0, 4}));
}

TEST(SoftListOperations, piece_warm_start_follows_the_particle_list) {
  std::vector<Vec3> warm{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  // Warm-start entries run parallel to particles, so keeping 7 and 9 keeps the second and third
  // vectors. Particle 1 of the piece has no old entry and adds nothing.
  const std::vector<std::uint32_t> particles{4, 7, 9}, piece{1, 7, 9};
  soft_body_set_split::retain_piece_warm_start(warm, particles, piece);
  EXPECT_EQ(warm, (std::vector<Vec3>{{2, 0, 0}, {3, 0, 0}}));
  soft_body_set_split::retain_piece_warm_start(warm, particles, {});
  EXPECT_TRUE(warm.empty());
}

TEST(SoftListOperations, joint_anchors_take_the_given_body_side) {
  ImpulseJointSet joints;
  const RigidBodyHandle a{0, 0}, b{1, 0}, c{2, 0};
  GenericJoint j1, j2;
  j1.local_frame1.translation = {1, 0, 0};
  j1.local_frame2.translation = {2, 0, 0};
  j2.local_frame1.translation = {3, 0, 0};
  j2.local_frame2.translation = {4, 0, 0};
  const ImpulseJointHandle h1 = joints.insert(a, b, j1, false);
  const ImpulseJointHandle h2 = joints.insert(b, c, j2, false);
  // Body b is the second body of j1 and the first of j2, so the anchors come from local_frame2 and
  // local_frame1 respectively.
  const auto anchors = soft_body_set_split::joint_anchors_on_body(joints, b);
  ASSERT_EQ(anchors.size(), 2u);
  std::vector<std::pair<std::uint32_t, Vec3>> got;
  for (const auto& x : anchors) got.emplace_back(x.joint, x.anchor);
  // Sorting by joint index keeps the checks independent of the order in which the joints are
  // returned.
  std::sort(got.begin(), got.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  EXPECT_EQ(got[0], (std::pair<std::uint32_t, Vec3>{h1.index, {2, 0, 0}}));
  EXPECT_EQ(got[1], (std::pair<std::uint32_t, Vec3>{h2.index, {3, 0, 0}}));
  EXPECT_TRUE(soft_body_set_split::joint_anchors_on_body(joints, RigidBodyHandle{9, 0}).empty());
}

TEST(SoftListOperations, plane_distances_are_the_same_for_mirrored_points) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 2, 3}, {1, 2, -1}};
  const std::vector<float> values{5, 6, 7};
  // Only points 1 and 2 are in the range. Their heights 3 and -1 are both 2 away from the plane z
  // = 1, and the distances must match exactly so that neither side wins by rounding.
  const auto d = tearing_crack::plane_distances(pts, values, {0, 0, 1}, {0, 0, 1}, 1, 3);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].first, d[1].first);
  EXPECT_EQ(d[0].second, 6.f);
  EXPECT_EQ(d[1].second, 7.f);
}

TEST(SoftListOperations, overlap_samples_skip_zero_areas_and_clear_deep_or_missing_depths) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Vec3> areas{{1, 0, 0}, {}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
  const std::vector<float> depths{0.5f, 1.f, -0.2f, -inf, std::nanf("")};
  // Vertex 1 has zero area and gives no sample, so sample indices run behind vertex numbers from
  // there on. Depth -0.2 is beyond the 0.1 limit and becomes 0, as do -inf and NaN, but those
  // vertices keep their samples.
  const auto s = soft_contacts::emit_overlap_samples(areas, depths, 0.1f);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (soft_contacts::OverlapVertexSample{0, {1, 0, 0}, 0.5f}));
  EXPECT_EQ(s[1].vertex, 2u);
  EXPECT_EQ(s[1].depth, 0.f);
  EXPECT_EQ(s[2].depth, 0.f);
  EXPECT_EQ(s[3].depth, 0.f);
  // With the limit at 0.3 the same -0.2 is within reach and is passed through unchanged.
  EXPECT_EQ(soft_contacts::emit_overlap_samples(areas, depths, 0.3f)[1].depth, -0.2f);
}

TEST(SoftListOperations, scaled_entries_come_from_the_selected_list) {
  using soft_contact_assembly::IdVector;
  const std::vector<IdVector> first{{1, {1, 0, 0}}, {1, {9, 9, 9}}}, second{{1, {0, 2, 0}}};
  // Each key is a list selector (0 for first, 1 for second) and an id. Id 1 occurs twice in first
  // and the earlier entry wins; ids 5 and 2 are not found and give zero vectors, so the output
  // stays aligned with the keys.
  const std::vector<std::pair<std::uint8_t, std::uint32_t>> keys{{0, 1}, {1, 1}, {1, 5}, {0, 2}};
  EXPECT_EQ(soft_contact_assembly::scaled_entry_lookup(keys, first, second, 0.5f),
            (std::vector<Vec3>{{0.5f, 0, 0}, {0, 1, 0}, {}, {}}));
  EXPECT_EQ(soft_contact_assembly::scaled_entry_lookup(keys, {}, {}, 2.f), std::vector<Vec3>(4));
}


TEST(SoftListOperations, ccd_active_bodies_keep_the_island_order) {
  IslandWorld w;
  for (int i = 0; i < 4; ++i) w.add_body();
  w.bodies.get_mut_internal(w.body[1])->ccd_active = true;
  w.bodies.get_mut_internal(w.body[3])->ccd_active = true;
  std::vector<RigidBodyHandle> want;
  // The expected list is built by walking the active bodies, because their order need not be the
  // order of insertion.
  for (const RigidBodyHandle h : w.islands.active_bodies())
    if (h == w.body[1] || h == w.body[3]) want.push_back(h);
  // Without this check, inactive bodies could leave both lists empty and the comparison would pass
  // without testing anything.
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(ccd_solver::ccd_active_bodies(w.islands, w.bodies), want);
}

}  // namespace
}  // namespace kelvo::physics
