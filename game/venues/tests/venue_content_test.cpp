// The venue content: what each kind and layout records (obstacles and
// seats in build order) and which pieces tell the rooms apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/world.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/game/venues/venue_content.hpp"
#include "kit_fixture.hpp"

namespace kelvo::game::venues {
namespace {

using Pieces = fw::Query<std::tuple<const fw::Transform&, const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&,
                                    const fw::ChildOf&>>;

// Everything one build leaves behind, copied out so that it outlives the world it was built in.
// The obstacles and seats keep the order in which the builder appended them, which the index
// checks below depend on.
struct Built {
  std::vector<VenueObstacle> obstacles;
  std::vector<VenueSeat> seats;
  std::size_t pieces = 0;
  // (material, translation) of every kit piece.
  std::vector<std::pair<std::uint8_t, fw::Vec3>> placed;
};

// Builds one room in a world of its own, so no piece of an earlier build can be counted. Width is
// passed separately and not derived from kind, so each caller has to pair them sensibly.
Built build(testing::KitFixture& fx, std::uint8_t kind, std::uint8_t layout, float width, std::uint32_t block = 0) {
  fw::World world;
  const fw::Entity root = world.spawn(fw::Transform::from_xyz(0, 70, 0)).id();
  Built b;
  {
    // The commands only record the spawns; their scope closes before the flush below, and until
    // that flush the query would find no pieces.
    fw::Commands commands = world.commands();
    const VenueContentInputs in{.kit = &fx.kit,
                                .big = kind > 3,
                                .width = width,
                                .half = width / 2.0f,
                                .panel = 6,
                                .layout = layout,
                                .kind = kind,
                                .counter_offset = 0.0f,
                                .counter_line = kind == 3 ? -2.96f : -3.5f,
                                .cashier_x = 0.68f,
                                .block = block,
                                .variant = 0,
                                .root = root};
    b.pieces = build_venue_content(commands, in, b.obstacles, b.seats);
  }
  world.flush_commands();
  auto state = world.query<std::tuple<const fw::Transform&,
                                      const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&, const fw::ChildOf&>>();
  for (auto [t, m, parent] : Pieces(world, state, {}, world.change_tick())) {
    // Every piece hangs directly from the root, so the translations collected here are relative to
    // the room and do not include the root's height of 70.
    EXPECT_EQ(parent.get(), root);
    b.placed.emplace_back(*fx.index_of(m), t.translation);
  }
  // The builder's own count has to agree with what really reached the world.
  EXPECT_EQ(b.placed.size(), b.pieces);
  return b;
}

// Recognises a kind of furniture by its footprint. The comparison is exact, so the half sizes
// given here must be the very floats the builder records.
std::size_t count_half(const std::vector<VenueObstacle>& list, float hx, float hz) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [&](const VenueObstacle& o) { return o.half_x == hx && o.half_z == hz; }));
}

TEST(VenueContent, records_by_kind_and_layout) {
  testing::KitFixture fx;
  // The obstacle total is the sum of its parts: the counter, the tables, one box per seat, the
  // shelf units and the islands. For the first row that is 1 + 6 + 12 = 19, and for kind 4 with
  // layout 1 it is 1 + 6 + 2 = 9. Kind 3 has its barrier in addition to the counter.
  struct Case {
    const char* what;
    std::uint8_t kind, layout;
    float width;
    std::size_t seats, obstacles, tables, units, islands;
    std::uint8_t floor;
  } cases[] = {
      {"kind 2, layout 1: three rows a side", 2, 1, 9.6f, 12, 19, 6, 0, 0, KIT_PLANKS},
      {"kind 2, layout 0: two rows a side", 2, 0, 8.6f, 8, 13, 4, 0, 0, KIT_PLANKS},
      {"kind 1, layout 0: round tables in three rows", 1, 0, 7.5f, 12, 19, 6, 0, 0, KIT_PLANKS},
      {"kind 3: the barrier and the counter only", 3, 0, 6.7f, 0, 2, 0, 0, 0, KIT_PLANKS},
      {"kind 4, layout 1: shelves and islands", 4, 1, 7.5f, 0, 9, 0, 6, 2, KIT_TILES},
      {"kind 4, layout 0: shelves only", 4, 0, 7.5f, 0, 7, 0, 6, 0, KIT_TILES},
      {"kind 5: islands in every layout", 5, 2, 11.6f, 0, 9, 0, 6, 2, KIT_TILES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Built b = build(fx, c.kind, c.layout, c.width);
    EXPECT_EQ(b.seats.size(), c.seats);
    // Stops the test on a wrong count, since the checks below index into the list.
    ASSERT_EQ(b.obstacles.size(), c.obstacles);
    // The counter comes first, whatever the room.
    EXPECT_EQ(b.obstacles[0], (VenueObstacle{0.0f, c.kind == 3 ? -2.96f : -3.5f, 1.97f, 0.42f}));
    // Round tables of kind 1 are narrower, 0.41 against 0.54, but share the half depth of 0.4. For
    // rooms without tables the count must come out as zero.
    EXPECT_EQ(count_half(b.obstacles, c.kind == 1 ? 0.41f : 0.54f, 0.4f), c.tables);
    EXPECT_EQ(count_half(b.obstacles, 0.215f, 0.24f), c.seats);
    EXPECT_EQ(count_half(b.obstacles, 0.48f, 0.92f), c.units);
    EXPECT_EQ(count_half(b.obstacles, 0.45f, 0.81f), c.islands);
    if (c.kind == 3) {
      // The barrier is a thin wall along z: 0.1 thick at x = -0.6, reaching from z = -1.11 to
      // 1.25.
      EXPECT_EQ(b.obstacles[1], (VenueObstacle{-0.6f, 0.07f, 0.05f, 1.18f}));
    }
    // The floor is the first piece.
    ASSERT_FALSE(b.placed.empty());
    EXPECT_EQ(b.placed[0].first, c.floor);
    EXPECT_EQ(b.placed[0].second, (fw::Vec3{0.0f, -0.07f, 0.0f}));
    // Only small rooms get the runner's diamonds (material 8 at 0.024 up).
    const bool diamonds = std::any_of(b.placed.begin(), b.placed.end(),
                                      [](const auto& p) { return p.first == 8 && p.second.y == 0.024f; });
    EXPECT_EQ(diamonds, c.kind <= 3);
  }
}

TEST(VenueContent, tables_seats_and_their_order) {
  testing::KitFixture fx;
  const Built wide = build(fx, 2, 1, 9.6f);
  // Side -1 first, rows in order, each table before its two chairs.
  const float rows[] = {-1.16f, 0.79f, 2.66f};
  for (int side = 0; side < 2; ++side)
    for (int r = 0; r < 3; ++r) {
      // The leading 1 skips the counter, and each table takes three entries with its chairs. Side
      // 1, row 2 gives 1 + 3 * 5 = 16, followed by chairs 17 and 18, the last of the 19 obstacles.
      const VenueObstacle& table = wide.obstacles[1 + 3 * (3 * side + r)];
      EXPECT_FLOAT_EQ(table.centre_x, side == 0 ? -3.34f : 3.34f);
      EXPECT_EQ(table.centre_z, rows[r]);
      // The first chair of a pair stands on the -z side of its table.
      EXPECT_EQ(wide.obstacles[2 + 3 * (3 * side + r)].centre_z, rows[r] - 0.76f);
    }
  // Kind 1, layout 0: stand points 0.46 toward the room's centre, facing
  // the table (pi on the far chair, 0 on the near one).
  const Built round = build(fx, 1, 0, 7.5f);
  ASSERT_EQ(round.seats.size(), 12u);
  for (std::size_t i = 0; i < round.seats.size(); ++i) {
    const VenueSeat& s = round.seats[i];
    EXPECT_FLOAT_EQ(std::abs(s.sit[0]), 3.75f - 1.18f);
    // The absolute values let one check serve both sides: a seat at x = -2.57 has its stand point
    // at -2.11, and the mirrored one has 2.57 and 2.11.
    EXPECT_NEAR(std::abs(s.sit[0]) - std::abs(s.stand[0]), 0.46f, 1e-5f);
    EXPECT_EQ(s.stand[1], s.sit[1]);
    EXPECT_EQ(s.yaw, i % 2 == 0 ? 0.0f : std::numbers::pi_v<float>);
  }
}

TEST(VenueContent, block_three_turns_the_middle_shelves_into_coolers) {
  testing::KitFixture fx;
  // Counts pieces of material 4 at height 1.65, which serve as the mark of a cooler. The height is
  // compared exactly, so moving the rail in the builder makes every count zero.
  auto rails = [](const Built& b) {
    return std::count_if(b.placed.begin(), b.placed.end(), [](const auto& p) { return p.first == 4 && p.second.y == 1.65f; });
  };
  EXPECT_EQ(rails(build(fx, 4, 0, 7.5f, 3)), 2);
  EXPECT_EQ(rails(build(fx, 4, 0, 7.5f, 1)), 0);
  EXPECT_EQ(rails(build(fx, 5, 0, 11.6f, 3)), 2);
}

TEST(VenueContent, a_kit_material_above_twelve_ends_the_program) {
  testing::KitFixture fx;
  fw::World world;
  fw::Commands commands = world.commands();
  const fw::Entity root = world.spawn(fw::Transform{}).id();
  // Index 13 is the first one past the limit. The root is a real entity and the other arguments
  // are ordinary, which leaves the index as the only reason to end.
  EXPECT_FATAL(spawn_kit_piece(fx.kit, commands, root, 13, {}, {1, 1, 1}, KitMesh::Cube, fw::Quat::IDENTITY, 7),
               "venue kit material index 13 is above 12");
}

}  // namespace
}  // namespace kelvo::game::venues
