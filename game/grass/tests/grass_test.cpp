// Grass on synthetic tables: the height cut-off, re-planning distance, near
// hysteresis, the wide row, two-record cells, identical rebuilds, the
// largest cell; the built-in table's figures; the status object.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "fw/ecs/commands.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/world.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/grass/grass.hpp"

namespace kelvo::game::grass {
namespace {

using hud::JsonValue;

constexpr std::uint64_t FULL = ~0ull;

// Plays the part of the engine: the field and world persist between calls, so hysteresis and the
// pending queue carry over as they do in update_grass.
struct Scenario {
  fw::World world;
  fw::CommandQueue queue;
  fw::Assets<fw::Mesh> meshes;
  GrassField field;
  std::vector<GrassRecord> records;

  GrassFrame frame(fw::Vec3 camera, GrassChoice choice) {
    GrassFrame out = grass_frame(field, records, camera, choice);
    // Applying consumes the frame, so a copy goes in and the untouched original is returned for
    // the assertions.
    GrassFrame copy = out;
    fw::Commands commands(queue, world.entities());
    apply_grass_frame(commands, field, std::move(copy), meshes);
    world.apply_commands(queue);
    return out;
  }
  // Frames until nothing is pending.
  void settle(fw::Vec3 camera, GrassChoice choice) {
    // Runs one frame unconditionally, because the queue may be empty until that frame plans. The
    // cap of 200 keeps a queue that never drains from hanging the test.
    frame(camera, choice);
    for (int i = 0; i < 200 && !field.pending.empty(); ++i) frame(camera, choice);
  }
};

// Cells along +x from (0, 0), full masks; sorted by (z, x).
std::vector<GrassRecord> row_of(std::int16_t n) {
  std::vector<GrassRecord> out;
  for (std::int16_t x = 0; x < n; ++x) out.push_back({x, 0, 0, FULL});
  return out;
}

// Tier 1 has radius 21, so the cut lies at 29: 29 keeps the grass and 29.5 removes it.
TEST(Grass, a_camera_higher_than_8_plus_r_removes_all_grass_and_replans_on_return) {
  Scenario s;
  s.records = row_of(3);
  s.settle({8.0f, 1.7f, 8.0f}, {1, 0});
  ASSERT_FALSE(s.field.cells.empty());
  const fw::Entity one = s.field.cells.begin()->second.entity;
  s.frame({8.0f, 8.0f + 21.0f, 8.0f}, {1, 0});  // exactly at the cut: kept
  EXPECT_FALSE(s.field.cells.empty());
  s.frame({8.0f, 8.0f + 21.5f, 8.0f}, {1, 0});
  EXPECT_TRUE(s.field.cells.empty());
  EXPECT_TRUE(s.field.pending.empty());
  EXPECT_EQ(s.field.wide, 2);
  EXPECT_FALSE(s.world.is_alive(one));
  // Same x and z as before, so the plan here comes from the marker value 2, and the first cell is
  // built within the same call.
  const GrassFrame back = s.frame({8.0f, 1.7f, 8.0f}, {1, 0});
  EXPECT_TRUE(back.planned);
  EXPECT_TRUE(back.built);
}

TEST(Grass, moving_exactly_3_units_does_not_replan) {
  Scenario s;
  s.records = row_of(2);
  s.settle({8.0f, 1.0f, 8.0f}, {1, 0});
  EXPECT_FALSE(s.frame({11.0f, 1.0f, 8.0f}, {1, 0}).planned);  // squared distance 9
  // The previous frame did not plan, so the reference point is still x = 8 and not 11: 3.01
  // squared is about 9.06, just above 9.
  EXPECT_TRUE(s.frame({8.0f + 3.01f, 1.0f, 8.0f}, {1, 0}).planned);
  EXPECT_TRUE(s.frame({8.0f + 3.01f, 1.0f, 8.0f}, {2, 0}).planned);  // a tier change plans
}

TEST(Grass, a_near_cell_stays_near_to_n_plus_2_and_the_radius_keeps_2_more) {
  const GrassTier& t = GRASS_TIERS[1];  // R 21, N 12
  Scenario s;
  s.records = {{0, 0, 0, FULL}};
  // The cell spans x and z 0..16: a camera at x = 16 + d is d away for any
  // z in 0..16, so swinging z between 4 and 12 re-plans at the same distance.
  float z = 4.0f;
  // Flips z before use. The 8-unit swing (squared 64) is past the planning threshold by itself, so
  // a new plan runs even when d barely changes.
  auto at = [&](float d) {
    z = z == 4.0f ? 12.0f : 4.0f;
    s.settle({16.0f + d, 1.0f, z}, {1, 0});
  };
  at(5.0f);
  ASSERT_EQ(s.field.cells.at({0, 0}).level, t.near);
  // 13.5 is beyond the near radius of 12 but within 14, so the existing near cell keeps its level;
  // the 14.5 below is past it.
  at(t.near_radius + 1.5f);
  EXPECT_EQ(s.field.cells.at({0, 0}).level, t.near);
  at(t.near_radius + 2.5f);
  EXPECT_EQ(s.field.cells.at({0, 0}).level, FAR_LEVEL);
  // Back inside N + 2 but outside N: a far cell stays far.
  at(t.near_radius + 1.5f);
  EXPECT_EQ(s.field.cells.at({0, 0}).level, FAR_LEVEL);
  // 22.5 is inside 21 + 2 and keeps the cell, while 23.5 drops it. At 22 the cell no longer
  // exists, gets no extra distance and stays out.
  at(t.radius + 1.5f);
  EXPECT_TRUE(s.field.cells.contains({0, 0}));
  at(t.radius + 2.5f);
  EXPECT_FALSE(s.field.cells.contains({0, 0}));
  // A new cell at R + 1 is not planned.
  at(t.radius + 1.0f);
  EXPECT_FALSE(s.field.cells.contains({0, 0}));
}

TEST(Grass, the_selection_3_row_only_at_tier_3_without_step_down) {
  struct Case {
    world::StreamQuality q;
    GrassChoice out;
  };
  // Selection 4 takes the step-down at scale 0.5 and selection 3 does not, which separates
  // automatic from manual. The tier 0 case checks that the step stops at 0, and the last one that
  // low_end overrides the wide row.
  const Case cases[] = {
      {{.tier = 3, .selection = 3, .pressure_scale = 1.0f}, {3, 1}},
      {{.tier = 2, .selection = 3, .pressure_scale = 1.0f}, {2, 0}},
      {{.tier = 3, .selection = 4, .pressure_scale = 1.0f}, {3, 0}},
      {{.tier = 3, .selection = 4, .pressure_scale = 0.5f}, {2, 0}},
      {{.tier = 0, .selection = 4, .pressure_scale = 0.5f}, {0, 0}},
      {{.tier = 3, .selection = 3, .pressure_scale = 0.5f}, {3, 1}},  // manual: the scale does not step down
      {{.tier = 3, .selection = 3, .pressure_scale = 1.0f, .low_end = true}, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(grass_choice(c.q), c.out) << int(c.q.tier) << " " << int(c.q.selection);
  Scenario s;
  s.records = {{0, 0, 0, FULL}};
  // The camera stands inside the cell, so its distance is 0 and it gets the near level, here of
  // row 4.
  s.settle({8.0f, 1.0f, 8.0f}, {3, 1});
  EXPECT_EQ(s.field.cells.at({0, 0}).level, GRASS_TIERS[4].near);
}

TEST(Grass, two_record_cells_grow_both_at_their_own_heights) {
  // The masks pick different squares, bits 0 and 1, so the two records add up instead of
  // overlapping.
  const std::vector<GrassRecord> two = {{0, 0, 100, 0x1}, {0, 0, 300, 0x2}};
  const GrassMesh m = build_grass_cell(two, 0, 0, FAR_LEVEL);
  EXPECT_EQ(m.blades, 2u * 1u * 3u);
  ASSERT_EQ(m.positions.size(), 6u * 3u);
  EXPECT_NEAR(m.positions[0].y, 1.0f - 0.007f, 1e-6f);
  // Index 9 is the first root vertex of the second record: the first one contributes 3 blades of 3
  // vertices.
  EXPECT_NEAR(m.positions[9].y, 3.0f - 0.007f, 1e-6f);
  EXPECT_TRUE(m.indices.empty());  // three-vertex blades have no index list
  Scenario s;
  // Neighbours on both sides of cell 0 check that the range search starts and stops at the right
  // records. Four records make three patches because two share a cell.
  s.records = {{-1, 0, 0, 0x1}, {0, 0, 100, 0x1}, {0, 0, 300, 0x2}, {1, 0, 0, 0x1}};
  s.settle({8.0f, 1.0f, 8.0f}, {0, 0});
  EXPECT_EQ(s.field.cells.at({0, 0}).blades, 2u * GRASS_TIERS[0].near.clumps * GRASS_TIERS[0].near.blades);
  EXPECT_EQ(grass_status(s.field).as_object().at("patches"), JsonValue(std::uint64_t{3}));
}

TEST(Grass, rebuilds_are_identical_and_the_largest_cell_fits_16_bit_indices) {
  // A negative x also runs the seed through the signed-to-unsigned conversion.
  const std::vector<GrassRecord> full = {{-7, 12, 5, FULL}};
  const GrassLevel widest = GRASS_TIERS[4].near;
  const GrassMesh a = build_grass_cell(full, -7, 12, widest);
  const GrassMesh b = build_grass_cell(full, -7, 12, widest);
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_EQ(a.colours, b.colours);
  EXPECT_EQ(a.indices, b.indices);
  // 64 squares * 8 * 7 = 3584 blades; at 5 vertices each that is 17920, so the highest index is
  // 17919, well below 65535.
  EXPECT_EQ(a.blades, 3584u);
  EXPECT_EQ(a.positions.size(), 17920u);
  ASSERT_EQ(a.indices.size(), 3584u * 9u);
  EXPECT_EQ(*std::max_element(a.indices.begin(), a.indices.end()), 17919);
  // Another cell differs (its seed does).
  EXPECT_NE(build_grass_cell(full, -6, 12, widest).positions, a.positions);
  for (const fw::Vec3& n : a.normals) ASSERT_NEAR(n.length(), 1.0f, 1e-5f);
}

// From x = 8 the four cells lie 0, 8, 24 and 40 units away, all within tier 3's radius of 40. The
// second call does not plan, so cell 1 comes from the queue the first one left.
TEST(Grass, one_cell_is_built_a_frame_nearest_first) {
  Scenario s;
  s.records = row_of(4);
  const GrassFrame first = s.frame({8.0f, 1.0f, 8.0f}, {3, 0});
  ASSERT_TRUE(first.built);
  EXPECT_EQ(first.built->cell.x, 0);
  const GrassFrame second = s.frame({8.0f, 1.0f, 8.0f}, {3, 0});
  ASSERT_TRUE(second.built);
  EXPECT_EQ(second.built->cell.x, 1);
  EXPECT_FALSE(second.planned);
}

TEST(Grass, cameras_far_out_or_nan_plan_without_overflow) {
  // Cell keys saturate (NaN as 0): a camera at the float limits finds
  // nothing and wraps nowhere; a NaN one plans around cell 0.
  for (const fw::Vec3 camera : {fw::Vec3{1e30f, 1.0f, -1e30f}, fw::Vec3{-3.4e38f, 1.0f, 3.4e38f}}) {
    Scenario s;
    s.records = row_of(2);
    const GrassFrame f = s.frame(camera, {1, 0});
    EXPECT_TRUE(f.planned);
    EXPECT_FALSE(f.built) << camera.x;
  }
  Scenario s;
  s.records = row_of(2);
  EXPECT_TRUE(s.frame({std::numeric_limits<float>::quiet_NaN(), 1.0f, 8.0f}, {1, 0}).planned);
}

TEST(Grass, the_built_in_table_and_the_status_object) {
  const std::vector<GrassRecord>& r = grass_records();
  ASSERT_FALSE(r.empty());
  // The table is sorted by z, then x, so its front record has the smallest key.
  EXPECT_EQ(r.front(), (GrassRecord{-246, -433, 0, 0xFCF8F0C000000000ull}));
  std::size_t cells = 0, doubled = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    ASSERT_NE(r[i].mask, 0u);
    // A new key must be strictly greater than the one before, the order grass_frame's binary
    // search needs. An equal key is a further record of the same cell, and its mask must not share
    // a square with its neighbour's, or that square would grow twice.
    if (i == 0 || r[i].z != r[i - 1].z || r[i].x != r[i - 1].x) {
      ++cells;
      if (i > 0) {
        ASSERT_LT((std::pair{r[i - 1].z, r[i - 1].x}), (std::pair{r[i].z, r[i].x}));
      }
    } else {
      ++doubled;
      EXPECT_EQ(r[i].mask & r[i - 1].mask, 0u);
    }
  }
  EXPECT_EQ(cells + doubled, r.size());
  EXPECT_EQ(doubled, 36u);
  // Four bytes pass the length check, so this reaches the tag comparison and fails on the last
  // character.
  EXPECT_FATAL(decode_grass_table(std::vector<std::uint8_t>{'K', 'G', 'R', '2'}), "Invalid Kelvo grass table");
  EXPECT_EQ(grass_status(GrassField{}), JsonValue(JsonValue::Object{{"patches", std::uint64_t{0}}, {"blades", std::uint64_t{0}}}));
  GrassField f;
  // Keys are (z, x), so these are two neighbours along x; their blade counts, 3 and 4, add up to
  // the 7 expected below.
  f.cells[{0, 0}] = {fw::Entity{}, FAR_LEVEL, 3};
  f.cells[{0, 1}] = {fw::Entity{}, FAR_LEVEL, 4};
  EXPECT_EQ(grass_status(f), JsonValue(JsonValue::Object{{"patches", std::uint64_t{2}}, {"blades", std::uint64_t{7}}}));
  EXPECT_EQ(grass_material().perceptual_roughness, 0.96f);
  EXPECT_EQ(grass_material().reflectance, 0.2f);
}

}  // namespace
}  // namespace kelvo::game::grass

namespace kelvo::game::grass {
namespace {

TEST(GrassSystems, setup_inserts_the_field_and_update_waits_for_the_ground) {
  fw::World world;
  world.insert_resource(fw::Assets<lit_renderer::StandardMaterial>{});
  world.insert_resource(fw::Assets<fw::Mesh>{});
  world.insert_resource(world::CityGround{});
  fw::Schedule startup{fw::label<fw::Startup>()};
  fw::Schedule update{fw::label<fw::Update>()};
  startup.add_systems(fw::system("setup", &setup));
  update.add_systems(fw::system("update_grass", &update_grass));
  startup.run(world);
  const GrassField* field = world.get_resource<GrassField>();
  ASSERT_NE(field, nullptr);
  // The marker value makes the first update that gets through plan, wherever the camera is.
  EXPECT_EQ(field->wide, 2);
  const auto* material = world.resource<fw::Assets<lit_renderer::StandardMaterial>>().get(field->material.id());
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->perceptual_roughness, 0.96f);
  // Over the built-in table's first cell.
  const GrassRecord& first = grass_records().front();
  // The centre of the first record's cell, at distance 0 from it, so that cell is at the back of
  // the queue and is built first.
  world.spawn(fw::Transform::from_xyz(16.0f * first.x + 8.0f, 1.7f, 16.0f * first.z + 8.0f), GameCamera{});
  update.run(world);
  // Field and camera are in place, so spawn_ready alone holds the update back; the next run
  // differs only in that flag.
  EXPECT_TRUE(world.resource<GrassField>().cells.empty());
  world.resource_mut<world::CityGround>().write().spawn_ready = true;
  update.run(world);
  EXPECT_TRUE(world.resource<GrassField>().cells.contains({first.z, first.x}));
  // One update adds one mesh, however many cells the plan queued.
  EXPECT_EQ(world.resource<fw::Assets<fw::Mesh>>().len(), 1u);
}

}  // namespace
}  // namespace kelvo::game::grass
