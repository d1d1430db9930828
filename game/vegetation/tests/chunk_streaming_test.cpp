// Chunk streaming and trunk colliders on a synthetic field: rings and their
// hysteresis, despawn reach, the per-frame budget, shadow and impact flags
// of the parts, look-ahead and the collider reach. Frames run through the
// real command application on a plain world.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"
#include "kelvo/game/vegetation/chunk_streaming.hpp"
#include "kelvo/physics/bridge/bridge.hpp"

namespace kelvo::game::vegetation {
namespace {

const std::vector<PlainLods>& plain() {
  static const std::vector<PlainLods> meshes = build_plain_meshes();
  return meshes;
}
const std::vector<DenseLods>& dense() {
  static const std::vector<DenseLods> meshes = build_dense_meshes();
  return meshes;
}

VegetationInstance plant_in(CellKey cell, std::uint64_t species = 0, float dx = 10.0f) {
  VegetationInstance p;
  p.species = species;
  p.x = static_cast<float>(cell.first) * CELL_SIZE + dx;
  p.z = static_cast<float>(cell.second) * CELL_SIZE + 20.0f;
  p.height = 6.0f;
  p.width = 3.0f;
  p.hash = plant_hash(p.x, p.z);
  return p;
}

struct Scenario {
  fw::World world;
  fw::CommandQueue queue;
  fw::Assets<fw::Mesh> meshes;
  VegetationField field;
  double now = 0.0;

  Scenario() {
    field.plant_meshes = plain();
    field.dense_plant_meshes = dense();
  }
  void trees(CellKey cell, std::size_t n = 1) {
    for (std::size_t i = 0; i < n; ++i) field.instances[cell].push_back(plant_in(cell, 0, 1.0f + static_cast<float>(i)));
  }
  // One frame; the clock advances past the planning interval unless held.
  ChunkFrame frame(fw::Vec2 camera, std::uint8_t tier, bool wide = false, fw::Vec2 focus = {1e6f, 1e6f},
                   fw::Vec2 velocity = {}, bool plan = true) {
    if (plan) now += 1.0;
    const ChunkFrame out =
        stream_vegetation_frame(field, {.camera = camera, .focus = focus, .velocity = velocity, .now = now,
                                        .tier = {tier, wide}});
    ChunkFrame copy = out;
    fw::Commands commands(queue, world.entities());
    apply_chunk_frame(commands, field, std::move(copy), meshes);
    world.apply_commands(queue);
    return out;
  }
  std::vector<fw::Entity> parts() {
    std::vector<fw::Entity> out;
    auto state = world.query<fw::Entity, fw::With<fw::Mesh3d>>();
    fw::Query<fw::Entity, fw::With<fw::Mesh3d>> q(world, state, {}, world.change_tick());
    for (fw::Entity e : q) out.push_back(e);
    return out;
  }
};

// Cell (k, 0) lies 48 k - 24 from the centre of cell (0, 0) for k >= 1.
constexpr fw::Vec2 ORIGIN_CENTRE{24.0f, 24.0f};

TEST(ChunkStreaming, tiers_0_and_1_never_plan_near_so_every_part_casts_no_shadow) {
  for (std::uint8_t tier : {0, 1}) {
    Scenario s;
    for (std::int32_t x = 0; x < 4; ++x) s.trees({x, 0});
    s.frame(ORIGIN_CENTRE, tier);
    ASSERT_FALSE(s.field.chunks.empty());
    for (const ChunkRequest& r : s.field.chunk_requests) EXPECT_EQ(r.near, 0) << int(tier);
    for (fw::Entity e : s.parts()) EXPECT_NE(s.world.get<fw::NotShadowCaster>(e), nullptr);
  }
  // Tier 2 flags its near ring: those parts cast shadows.
  Scenario s;
  s.trees({0, 0});
  s.frame(ORIGIN_CENTRE, 2);
  ASSERT_EQ(s.field.chunks.at({0, 0}).near, 1);
  for (fw::Entity e : s.parts()) EXPECT_EQ(s.world.get<fw::NotShadowCaster>(e), nullptr);
}

TEST(ChunkStreaming, a_mid_chunk_stays_mid_within_r1_plus_12_and_a_new_cell_there_is_far) {
  const RingTier& rings = VEGETATION_RINGS[1];
  Scenario s;
  s.trees({3, 0});  // d = 120 from the origin cell's centre: beyond r1 = 116
  s.frame(ORIGIN_CENTRE, 1);
  EXPECT_EQ(s.field.chunks.at({3, 0}).ring, 2);
  // Walk in until it is mid, then back out: mid holds to r1 + 12.
  s.frame({ORIGIN_CENTRE.x + 10.0f, 24.0f}, 1);
  EXPECT_EQ(s.field.chunks.at({3, 0}).ring, 1);
  const float hold = rings.mid + RING_HYSTERESIS;  // 128
  s.frame({120.0f + 24.0f - (hold - 0.5f), 24.0f}, 1);
  EXPECT_EQ(s.field.chunks.at({3, 0}).ring, 1);
  s.frame({120.0f + 24.0f - (hold + 0.5f), 24.0f}, 1);
  EXPECT_EQ(s.field.chunks.at({3, 0}).ring, 2);
}

TEST(ChunkStreaming, a_chunk_is_despawned_only_at_r2_plus_12) {
  const float reach = VEGETATION_RINGS[1].far + RING_HYSTERESIS;  // 284
  Scenario s;
  s.trees({0, 0});
  s.frame(ORIGIN_CENTRE, 1);
  const fw::Entity root = s.field.chunks.at({0, 0}).root;
  // Camera straight out along -x: the cell's square edge is at x = 0.
  s.frame({-(reach - 0.25f), 24.0f}, 1);
  EXPECT_TRUE(s.field.chunks.contains({0, 0}));
  EXPECT_EQ(s.field.chunks.at({0, 0}).ring, 2);
  s.frame({-reach, 24.0f}, 1);
  EXPECT_FALSE(s.field.chunks.contains({0, 0}));
  EXPECT_FALSE(s.world.is_alive(root));
  EXPECT_TRUE(s.parts().empty());  // children went with it
}

TEST(ChunkStreaming, first_chunk_over_budget_is_built_and_at_most_five_a_frame) {
  {
    Scenario s;
    s.trees({0, 0}, 38);  // far above any budget
    s.trees({1, 0});
    const ChunkFrame first = s.frame(ORIGIN_CENTRE, 1);
    ASSERT_EQ(first.chunks.size(), 1u);
    EXPECT_GT(chunk_vertex_count(s.field, first.chunks[0].request), VEGETATION_RINGS[1].vertex_budget);
    const ChunkFrame second = s.frame(ORIGIN_CENTRE, 1, false, {1e6f, 1e6f}, {}, false);
    EXPECT_FALSE(second.planned);
    EXPECT_EQ(second.chunks.size(), 1u);
  }
  Scenario s;
  for (std::int32_t x = -3; x <= 3; ++x) s.trees({x, 5});
  const ChunkFrame first = s.frame(ORIGIN_CENTRE, 3);
  EXPECT_EQ(first.chunks.size(), CHUNKS_PER_FRAME);
  // Nearest first: cell (0, 5) is the nearest.
  EXPECT_EQ(first.chunks[0].request.x, 0);
  EXPECT_EQ(s.frame(ORIGIN_CENTRE, 3, false, {1e6f, 1e6f}, {}, false).chunks.size(), 2u);
  EXPECT_TRUE(s.frame(ORIGIN_CENTRE, 3, false, {1e6f, 1e6f}, {}, false).chunks.empty());
}

TEST(ChunkStreaming, far_chunks_and_leaves_carry_no_impact_surface) {
  Scenario s;
  s.trees({0, 0});  // near at tier 3
  s.trees({2, 0});  // d = 72: mid
  s.trees({6, 0});  // d = 264: far
  s.frame(ORIGIN_CENTRE, 3);
  ASSERT_EQ(s.field.chunks.size(), 3u);
  for (const auto& [cell, entry] : s.field.chunks) {
    const fw::Children* children = s.world.get<fw::Children>(entry.root);
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->size(), 2u);
    const fw::Entity bark = (*children)[0], leaves = (*children)[1];
    EXPECT_EQ(s.world.get<impact_surfaces::ImpactSurface>(leaves), nullptr);
    const auto* surface = s.world.get<impact_surfaces::ImpactSurface>(bark);
    if (entry.ring == 2) {
      EXPECT_EQ(surface, nullptr) << cell.first;
    } else {
      ASSERT_NE(surface, nullptr) << cell.first;
      EXPECT_EQ(surface->kind, 3);
      EXPECT_FALSE(surface->vehicle);
    }
  }
}

TEST(ChunkStreaming, a_rebuild_replaces_the_old_chunk_in_the_same_flush) {
  Scenario s;
  s.trees({2, 0});
  s.frame(ORIGIN_CENTRE, 3, true);  // mid and dense while wide
  const ChunkEntry wide = s.field.chunks.at({2, 0});
  EXPECT_EQ(wide.dense, 1);
  s.frame(ORIGIN_CENTRE, 3, false);  // the tier row changes: replanned, rebuilt plain
  const ChunkEntry plain_entry = s.field.chunks.at({2, 0});
  EXPECT_EQ(plain_entry.dense, 0);
  EXPECT_FALSE(s.world.is_alive(wide.root));
  EXPECT_TRUE(s.world.is_alive(plain_entry.root));
  EXPECT_EQ(s.parts().size(), 2u);
}

TEST(ChunkStreaming, trunk_colliders_made_within_81_kept_to_110_with_look_ahead_capped_at_30) {
  Scenario s;
  s.trees({0, 0}, 3);
  s.trees({4, 4});  // 4 cells out on both axes from the focus cell
  // Focus at the origin cell's centre: cell (4, 4) is sqrt(2) * 168 away.
  s.frame({1e6f, 1e6f}, 1, false, ORIGIN_CENTRE);
  ASSERT_TRUE(s.field.trunk_colliders.contains({0, 0}));
  EXPECT_FALSE(s.field.trunk_colliders.contains({4, 4}));
  const fw::Entity trunks = s.field.trunk_colliders.at({0, 0});
  EXPECT_EQ(s.world.get<physics::bridge::BodyType>(trunks)->kind, physics::bridge::BodyKind::Fixed);
  EXPECT_NE(s.world.get<physics::bridge::ColliderShape>(trunks), nullptr);
  // Moving along +x: the cell's edge is at x = 48; 80.9 keeps, beyond 110 drops.
  s.frame({1e6f, 1e6f}, 1, false, {48.0f + 109.5f, 24.0f});
  EXPECT_TRUE(s.field.trunk_colliders.contains({0, 0}));
  s.frame({1e6f, 1e6f}, 1, false, {48.0f + 110.5f, 24.0f});
  EXPECT_FALSE(s.field.trunk_colliders.contains({0, 0}));
  EXPECT_FALSE(s.world.is_alive(trunks));
  // Far away but rushing back at 100 u/s: the look-ahead is 0.75 * 40 = 30
  // units, not 75. From 105 out, the look-ahead point is 75 out: created.
  Scenario fast;
  fast.trees({0, 0});
  fast.frame({1e6f, 1e6f}, 1, false, {48.0f + 105.0f, 24.0f}, {-100.0f, 0.0f});
  EXPECT_TRUE(fast.field.trunk_colliders.contains({0, 0}));
  Scenario farther;
  farther.trees({0, 0});
  farther.frame({1e6f, 1e6f}, 1, false, {48.0f + 112.0f, 24.0f}, {-100.0f, 0.0f});  // look-ahead at 82
  EXPECT_FALSE(farther.field.trunk_colliders.contains({0, 0}));
}

TEST(ChunkStreaming, cameras_and_focus_far_out_or_nan_plan_without_overflow) {
  // Cell keys saturate (NaN as 0), and the scan loops run in 64 bits, so the
  // limits neither wrap nor reach the trees near the origin from afar.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const fw::Vec2 p : {fw::Vec2{1e30f, -1e30f}, fw::Vec2{3.4e38f, -3.4e38f}}) {
    Scenario s;
    s.trees({0, 0});
    const ChunkFrame f = s.frame(p, 3, false, p, {nan, 0.0f});
    EXPECT_TRUE(f.planned);
    EXPECT_TRUE(f.chunks.empty());
    EXPECT_TRUE(s.field.trunk_colliders.empty());
  }
  Scenario s;
  s.trees({0, 0});
  const ChunkFrame f = s.frame({nan, 24.0f}, 3, false, {nan, nan});
  EXPECT_TRUE(f.planned);
}

TEST(ChunkStreaming, trunk_collider_parts_follow_the_trees) {
  VegetationInstance palm = plant_in({0, 0}, 7);
  palm.height = 10.0f;
  palm.width = 30.0f;
  VegetationInstance thin = plant_in({0, 0}, 3);
  thin.height = 0.1f;
  thin.width = 0.1f;
  VegetationInstance oak = plant_in({0, 0}, 0);
  oak.height = 10.0f;
  oak.width = 1.0f;
  oak.y = 2.0f;
  const std::vector<VegetationInstance> trees = {oak, palm, thin};
  const std::vector<TrunkCollider> parts = trunk_collider_parts(trees, {24.0f, 0.0f, 24.0f});
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_NEAR(parts[0].half_height, 2.35f, 1e-6f);
  EXPECT_NEAR(parts[0].radius, 5.3f * 0.041f, 1e-6f);
  EXPECT_NEAR(parts[0].centre.y, 2.0f + 2.35f, 1e-6f);
  EXPECT_EQ(parts[0].centre.x, oak.x - 24.0f);
  EXPECT_NEAR(parts[1].half_height, 3.95f, 1e-6f);
  EXPECT_EQ(parts[1].radius, 0.52f);
  EXPECT_EQ(parts[2].radius, 0.09f);
  EXPECT_EQ(plant_variant_seeds(0), (std::array<std::uint32_t, 6>{9377, 10900, 12423, 13946, 15469, 16992}));
}

TEST(ChunkStreaming, vegetation_tier_steps_down_under_automatic_pressure) {
  struct Case {
    world::StreamQuality q;
    VegetationTier out;
  };
  const Case cases[] = {
      {{.tier = 3, .selection = 3, .pressure_scale = 1.0f}, {3, true}},
      {{.tier = 3, .selection = 4, .pressure_scale = 1.0f}, {3, false}},
      {{.tier = 3, .selection = 4, .pressure_scale = 0.5f}, {2, false}},
      {{.tier = 2, .selection = 4, .pressure_scale = 0.5f}, {1, false}},
      {{.tier = 1, .selection = 4, .pressure_scale = 0.5f}, {0, false}},
      {{.tier = 3, .selection = 3, .pressure_scale = 0.5f}, {3, true}},  // manual: no step-down
      {{.tier = 3, .selection = 3, .pressure_scale = 1.0f, .low_end = true}, {0, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(vegetation_tier(c.q), c.out) << int(c.q.tier) << " " << int(c.q.selection);
}

TEST(ChunkStreaming, chunk_vertices_are_the_placed_variant_meshes) {
  Scenario s;
  s.trees({0, 0}, 2);
  const ChunkRequest r{0, 0, 0, 0, 1};
  const ChunkMeshes m = build_chunk(s.field, r);
  std::size_t expected = 0;
  for (const VegetationInstance& t : s.field.instances.at({0, 0})) {
    const PlantMesh& p = s.field.plain_mesh(t.species, (t.hash >> 16) % VARIANTS, 1);
    expected += p.wood.vertex_count() + p.leaves.vertex_count();
  }
  EXPECT_EQ(m.bark.vertex_count() + m.leaves.vertex_count(), expected);
  EXPECT_EQ(chunk_vertex_count(s.field, r), expected);
  for (std::uint32_t i : m.bark.indices) ASSERT_LT(i, m.bark.vertex_count());
  for (const fw::Vec3& n : m.leaves.normals) ASSERT_NEAR(n.length(), 1.0f, 1e-4f);
  EXPECT_EQ(build_chunk(s.field, r).bark, m.bark);
}

}  // namespace
}  // namespace kelvo::game::vegetation
