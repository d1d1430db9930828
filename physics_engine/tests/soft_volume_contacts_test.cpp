// Volume contacts of soft pairs and of soft-rigid pairs: the overlap
// samples' coverage, the region partition and grid merge, the pass gates,
// and overlapping cubes against their analytic overlap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "kelvo/physics/narrow_phase/soft_contact_driver.hpp"
#include "kelvo/physics/narrow_phase/soft_contacts_volume.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"
#include "soft_contact_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_contacts::OverlapVertexSample;
using soft_contacts::SampleSide;

constexpr float NO_VALUE = -std::numeric_limits<float>::infinity();

ColliderHandle surface_collider(const PhysicsWorld& world, SoftBodyHandle h) {
  return world.soft_bodies.index(h).clusters.at(0).meshes.at(0)->collider;
}

// One triangle (a closed mesh is not needed for the samples).
std::unique_ptr<soft_test::SoftSide> one_triangle() {
  return soft_test::make_side({{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}}, {{0, 1, 2}}, 0, 0.f);
}

TEST(SoftVolumeSamples, one_inside_corner_covers_a_quarter_with_near_or_absent_neighbours) {
  const auto s = one_triangle();
  // Area vector (0, 0, 0.5): a full face gives each vertex 0.5 / 3.
  for (const float neighbour : {-1.f, NO_VALUE}) {
    const std::vector<float> depth = {1.f, neighbour, neighbour};
    const std::vector<OverlapVertexSample> samples =
        soft_contacts::overlap_vertex_samples(s->mesh, s->body, depth, 0.f);
    ASSERT_EQ(samples.size(), 3u) << neighbour;
    for (const OverlapVertexSample& smp : samples) EXPECT_NEAR(smp.normal.z, 0.25f * 0.5f / 3.f, 1e-7f) << neighbour;
    EXPECT_EQ(samples[0].depth, 1.f);
    EXPECT_EQ(samples[1].depth, 0.f) << "a depth below minus the margin counts 0";
  }
}

TEST(SoftVolumeSamples, a_mesh_with_negative_rest_volume_gives_negated_normals) {
  auto s = one_triangle();
  const std::vector<float> depth = {0.5f, 0.5f, 0.5f};
  const float plain = soft_contacts::overlap_vertex_samples(s->mesh, s->body, depth, 0.f).at(0).normal.z;
  s->mesh.rest_volume = -1.f;
  EXPECT_EQ(soft_contacts::overlap_vertex_samples(s->mesh, s->body, depth, 0.f).at(0).normal.z, -plain);
  s->mesh.inverted = true;
  EXPECT_EQ(soft_contacts::overlap_vertex_samples(s->mesh, s->body, depth, 0.f).at(0).normal.z, plain);
}

// Samples along x at unit normal weights, first side +z, second -z.
struct TwoLists {
  std::unique_ptr<soft_test::SoftSide> a, b;
  std::vector<OverlapVertexSample> sa, sb;
};
TwoLists spread_samples(std::vector<float> xa, std::vector<float> xb) {
  TwoLists t;
  const auto side = [](const std::vector<float>& xs, std::uint32_t handle) {
    std::vector<Vec3> pts;
    for (const float x : xs) pts.push_back({x, 0.f, 0.f});
    pts.push_back({0.f, 5.f, 0.f});
    std::vector<MeshElement> tris;
    for (std::uint32_t i = 0; i + 1 < xs.size(); ++i) tris.push_back({i, i + 1, static_cast<std::uint32_t>(xs.size())});
    return soft_test::make_side(pts, tris, handle, 0.f);
  };
  t.a = side(xa, 0);
  t.b = side(xb, 1);
  for (std::uint32_t i = 0; i < xa.size(); ++i) t.sa.push_back({i, {0.f, 0.f, 1.f}, 0.1f});
  for (std::uint32_t i = 0; i < xb.size(); ++i) t.sb.push_back({i, {0.f, 0.f, -1.f}, 0.1f});
  return t;
}

TEST(SoftVolumeRegions, the_grid_splits_across_the_mean_normal_and_merges_one_sided_cells) {
  struct Case {
    std::vector<float> xa, xb;
    std::uint32_t grid;
    std::size_t regions;
  };
  const Case cases[] = {
      // Both sides spread over the whole range: two columns of a 2 x 2
      // grid (every sample has v = 0).
      {{0.f, 1.f, 2.f, 3.f}, {0.f, 1.f, 2.f, 3.f}, 2, 2},
      // The second side only at the left: the right cells merge into it.
      {{0.f, 1.f, 2.f, 3.f}, {0.f, 0.5f}, 2, 1},
      // No split asked.
      {{0.f, 1.f, 2.f, 3.f}, {0.f, 1.f, 2.f, 3.f}, 1, 1},
  };
  for (const Case& c : cases) {
    TwoLists t = spread_samples(c.xa, c.xb);
    const SampleSide first{t.sa, &t.a->mesh, &t.a->body};
    const SampleSide second{t.sb, &t.b->mesh, &t.b->body};
    const std::vector<SoftOverlapRegion> r = soft_contacts::partition_overlap_regions(first, &second, c.grid);
    ASSERT_EQ(r.size(), c.regions) << c.grid << " " << c.xb.size();
    float volume = 0.f;
    std::size_t entries = 0;
    for (const SoftOverlapRegion& g : r) {
      volume += g.volume;
      entries += g.first_entries.size() + g.second_entries.size();
      EXPECT_NEAR(g.normal.z, 1.f, 1e-6f) << "first side's normals minus the second's";
    }
    EXPECT_NEAR(volume, 0.1f * static_cast<float>(c.xa.size() + c.xb.size()), 1e-5f) << "every sample in one region";
    EXPECT_EQ(entries, c.xa.size() + c.xb.size());
  }
  // No sample at all: no region.
  TwoLists t = spread_samples({0.f}, {0.f});
  EXPECT_TRUE(soft_contacts::partition_overlap_regions(SampleSide{{}, &t.a->mesh, &t.a->body}, nullptr, 3).empty());
}

// Two 1 m soft cubes (`cells` a side), the second `gap` along x and, when
// overlapping, 3 cm up and 35 cm along z (as the soft_pair scene places
// it), so no faces lie in one plane.
struct OverlapWorld {
  PhysicsWorld world;
  SoftBodyHandle a, b;
  explicit OverlapWorld(float gap, void (*tweak)(PhysicsWorld&) = nullptr, int cells = 2) {
    if (cells == 2) {
      std::tie(a, b) = scenes::soft_pair(world, gap);
    } else {
      world.gravity = {};
      const auto cube = [&](Vec3 corner) {
        SoftBodyBuilder d = scenes::tetrahedral_cube(cells, 1.f, corner);
        d.solid = 2;
        ColliderBuilder c;
        c.contact_skin = 0.01f;
        d.deformable_collider = c;
        return *world.insert_soft_body(d);
      };
      a = cube({0.f, 0.f, 0.f});
      b = cube(Vec3{1.f + gap, 0.f, 0.f} + (gap < 0.f ? Vec3{0.f, 0.03f, 0.35f} : Vec3{}));
    }
    if (tweak) tweak(world);
    EXPECT_TRUE(world.step());
  }
  const ContactPair* pair() const {
    return world.narrow_phase.contact_pair(surface_collider(world, a), surface_collider(world, b));
  }
};

float total_volume(const SoftVolumeContacts& v) {
  float s = 0.f;
  for (const SoftOverlapRegion& r : v.regions) s += r.volume;
  return s;
}

TEST(SoftVolumePass, cubes_side_by_side_without_crossings_get_no_volume_block) {
  OverlapWorld w(0.05f);
  ASSERT_NE(w.pair(), nullptr);
  ASSERT_NE(w.pair()->soft_cache, nullptr);
  EXPECT_FALSE(w.pair()->soft_cache->volume_contacts.has_value());
}

// What the region volume measures, on two boxes: the depth of each point
// of either box's surface inside the other (its distance to the other's
// boundary) integrated over that surface, by the midpoint rule with
// `n` x `n` points per face.
float surface_depth_integral(const geometry::Aabb& a, const geometry::Aabb& b, int n) {
  const auto inside_depth = [](Vec3 p, const geometry::Aabb& box) {
    float d = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) d = std::min({d, p[k] - box.mins[k], box.maxs[k] - p[k]});
    return d;
  };
  double total = 0.0;
  for (const auto& [surface, other] : {std::pair{a, b}, std::pair{b, a}})
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        const float du = (surface.maxs[u] - surface.mins[u]) / static_cast<float>(n);
        const float dv = (surface.maxs[v] - surface.mins[v]) / static_cast<float>(n);
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            Vec3 p;
            p[axis] = side == 0 ? surface.mins[axis] : surface.maxs[axis];
            p[u] = surface.mins[u] + (static_cast<float>(i) + 0.5f) * du;
            p[v] = surface.mins[v] + (static_cast<float>(j) + 0.5f) * dv;
            const float d = inside_depth(p, other);
            if (d > 0.f) total += static_cast<double>(d) * du * dv;
          }
      }
  return static_cast<float>(total);
}

TEST(SoftVolumePass, cubes_overlapping_by_half_a_width_measure_their_overlap) {
  // The second cube at (0.53, 0.03, 0.35): overlap 0.47 x 0.97 x 0.65 m.
  // (At 0.5 its grid planes would hold the first cube's side face, whose
  // crossings with it then go unseen: touching is not crossing.)
  constexpr float ANALYTIC = 0.47f * 0.97f * 0.65f;
  struct Case {
    const char* name;
    void (*tweak)(PhysicsWorld&);
    std::size_t max_regions;
    int cells;
  };
  const Case cases[] = {
      {"plain, one region", [](PhysicsWorld&) {}, 1, 2},
      {"plain, 3 x 3 grid",
       [](PhysicsWorld& w) { w.params.soft_bodies.recovery.overlap_multi_volume = true; }, 9, 2},
      {"skin mode",
       [](PhysicsWorld& w) { w.params.soft_bodies.recovery.overlap_skin_volume = true; }, 1, 2},
      {"plain, 8 cells", [](PhysicsWorld&) {}, 1, 8},
      {"plain, 8 cells, grid",
       [](PhysicsWorld& w) { w.params.soft_bodies.recovery.overlap_multi_volume = true; }, 9, 8},
      {"skin mode, 8 cells",
       [](PhysicsWorld& w) { w.params.soft_bodies.recovery.overlap_skin_volume = true; }, 1, 8},
  };
  std::vector<float> totals;
  for (const Case& c : cases) {
    OverlapWorld w(-0.47f, c.tweak, c.cells);
    const ContactPair* p = w.pair();
    ASSERT_NE(p, nullptr) << c.name;
    ASSERT_NE(p->soft_cache, nullptr) << c.name;
    ASSERT_TRUE(p->soft_cache->volume_contacts.has_value()) << c.name;
    const SoftVolumeContacts& v = *p->soft_cache->volume_contacts;
    ASSERT_FALSE(v.regions.empty()) << c.name;
    EXPECT_LE(v.regions.size(), c.max_regions) << c.name;
    const ColliderHandle smaller = std::min(p->collider1.index, p->collider2.index) == p->collider1.index
                                       ? p->collider1
                                       : p->collider2;
    EXPECT_EQ(v.collider, smaller) << c.name;
    std::printf("%s: %zu regions, volume %.4f m3 of %.4f\n", c.name, v.regions.size(),
                static_cast<double>(total_volume(v)), static_cast<double>(ANALYTIC));
    EXPECT_GT(total_volume(v), 0.f) << c.name;
    totals.push_back(total_volume(v));
  }
  // A grid split shares out the same samples.
  EXPECT_NEAR(totals[1], totals[0], 1e-4f * totals[0]);
  EXPECT_NEAR(totals[4], totals[3], 1e-4f * totals[3]);
  // The measure sums depth times area over both overlapping surfaces: on
  // the finer meshes it comes within half the analytic overlap (0.38 and
  // 0.42 of 0.30 m3 in plain and skin mode).
  EXPECT_NEAR(totals[3], ANALYTIC, 0.5f * ANALYTIC);
  EXPECT_NEAR(totals[5], ANALYTIC, 0.5f * ANALYTIC);
  // Two surfaces each inside the other by about the overlap's width count
  // it nearly twice, less near the overlap's edges, where the depth to the
  // nearest boundary is small: on these boxes the measure itself is 0.404
  // m3, 1.36 times the overlap. The finer meshes come within 10 % of it.
  const float measure = surface_depth_integral({{0.f, 0.f, 0.f}, {1.f, 1.f, 1.f}}, {{0.53f, 0.03f, 0.35f}, {1.53f, 1.03f, 1.35f}}, 200);
  EXPECT_NEAR(measure, 0.404f, 0.002f);
  EXPECT_NEAR(totals[3], measure, 0.1f * measure);
  EXPECT_NEAR(totals[5], measure, 0.1f * measure);
}

TEST(SoftVolumePass, the_settings_gate_the_volume_block) {
  OverlapWorld off(-0.47f, [](PhysicsWorld& w) { w.params.soft_bodies.recovery.overlap_constraints = false; });
  ASSERT_NE(off.pair(), nullptr);
  EXPECT_FALSE(off.pair()->soft_cache->volume_contacts.has_value());
}

TEST(SoftOverlapPatches, overlapping_cubes_get_patches_and_inside_flags_unless_patches_are_kept) {
  for (const SoftPatchConstraints mode : {SoftPatchConstraints::AlongNormal, SoftPatchConstraints::Keep}) {
    OverlapWorld w(-0.47f, nullptr, 4);
    w.world.params.soft_bodies.recovery.overlap_patch_constraints = mode;
    ASSERT_TRUE(w.world.step());
    const ContactPair* p = w.pair();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->soft_cache, nullptr);
    for (const SoftContactManifold& m : p->soft_cache->manifolds) {
      ASSERT_FALSE(m.crossing_pairs.empty());
      if (mode == SoftPatchConstraints::Keep) {
        EXPECT_TRUE(m.overlap_patches.empty());
        EXPECT_TRUE(m.vertex_inside.empty());
        continue;
      }
      ASSERT_EQ(m.overlap_patches.size(), 1u) << "one region without the grid";
      EXPECT_NEAR(geometry::norm(m.overlap_patches[0].normal), 1.f, 1e-5f);
      std::size_t inside = 0;
      for (const std::uint8_t f : m.vertex_inside) inside += f;
      EXPECT_GT(inside, 0u);
    }
  }
}

// A weightless soft cube sunk 5 cm into a fixed box whose top is y = 0.
const ContactPair* sunk_cube_pair(PhysicsWorld& world, SoftPatchConstraints patches) {
  world.params.soft_bodies.recovery.overlap_patch_constraints = patches;
  const RigidBodyHandle box = scenes::add_ground(world, 0.5f);
  SoftBodyBuilder d = scenes::tetrahedral_cube(4, 0.6f, {-0.31f, -0.05f, -0.29f});
  d.solid = 2;
  d.gravity_scale = 0.f;
  d.deformable_collider = ColliderBuilder{};
  const SoftBodyHandle cube = *world.insert_soft_body(d);
  EXPECT_TRUE(world.step().has_value());
  return world.narrow_phase.contact_pair(surface_collider(world, cube), world.bodies.index(box).colliders.at(0));
}

TEST(SoftRigidVolumePass, a_cube_sunk_into_a_box_gets_one_downward_region) {
  PhysicsWorld w;
  const ContactPair* p = sunk_cube_pair(w, SoftPatchConstraints::AlongNormal);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->soft_rigid_contacts, nullptr);
  const SoftRigidContactCache& c = *p->soft_rigid_contacts;
  ASSERT_TRUE(c.regions.has_value());
  ASSERT_EQ(c.regions->size(), 1u);
  const SoftOverlapRegion& r = c.regions->front();
  EXPECT_LT(r.normal.y, -0.99f) << "the sunk bottom's outward normal";
  EXPECT_TRUE(r.second_entries.empty());
  // The bottom face (0.36 m2) 5 cm deep, and the ring above it at
  // negative depths: about 0.018 m3.
  EXPECT_NEAR(r.volume, 0.36f * 0.05f, 0.01f);
  EXPECT_NEAR(c.reference_point.y, -0.5f, 1e-6f) << "the box body's centre of mass";
  EXPECT_FALSE(c.vertex_depths.empty());
  PhysicsWorld keep;
  const ContactPair* k = sunk_cube_pair(keep, SoftPatchConstraints::Keep);
  ASSERT_NE(k, nullptr);
  ASSERT_NE(k->soft_rigid_contacts, nullptr);
  EXPECT_TRUE(k->soft_rigid_contacts->regions.has_value());
  EXPECT_TRUE(k->soft_rigid_contacts->vertex_depths.empty()) << "Keep keeps no depths";
}

}  // namespace
}  // namespace kelvo::physics
