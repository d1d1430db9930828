// Car centres: the stand built from the built-in table (vertex counts by
// the lathe rule), the refused finish index, the spawned entities, and
// where a stand is set down against a stand-in ground and physics world.

#include <gtest/gtest.h>

#include <string>

#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/world.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/car_centers/car_centers.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/vehicle_testing/car_world_fake.hpp"

namespace kelvo::game::car_centers {
namespace {

using vehicle::testing::FakeCarWorld;
using vehicle::testing::FakeDeck;
using vehicle::testing::FakeGround;
using vehicle::testing::FakeRect;

Stand builtin_stand() {
  auto stand = read_stand(builtin::car_center_stand_json());
  EXPECT_TRUE(stand.has_value());
  return *stand;
}

TEST(CarCenterStand, vertex_and_index_counts_follow_the_lathe_rule) {
  const Stand stand = builtin_stand();
  // Each pair of rings adds 2 (sides + 1) vertices and 6 sides indices;
  // each stroke segment is a capsule of six rings and 8 sides.
  std::vector<std::size_t> vertices(stand.finishes.size()), indices(stand.finishes.size());
  for (const Profile& p : stand.profiles) {
    // The sizes are unsigned, so an empty ring list would wrap round to a huge pair count without
    // this test. As an example, 3 rings, 8 sides and 4 copies give 4 * 2 * 2 * 9 = 144 vertices
    // and 4 * 2 * 6 * 8 = 384 indices.
    const std::size_t copies = p.repeat.value_or(1), pairs = p.rings.size() > 1 ? p.rings.size() - 1 : 0;
    vertices[p.finish] += copies * pairs * 2 * (p.sides + 1);
    indices[p.finish] += copies * pairs * 6 * p.sides;
  }
  for (const Stroke& s : stand.strokes) {
    const std::size_t segments = s.points.size() > 1 ? s.points.size() - 1 : 0;
    // Six rings make 5 pairs, and 9 is STROKE_SIDES + 1, so each segment adds 90 vertices and 240
    // indices. The numbers are written out here, so a change to the capsule's rings or to
    // STROKE_SIDES has to be repeated in both lines.
    vertices[s.finish] += s.repeat * segments * 5 * 2 * 9;
    indices[s.finish] += s.repeat * segments * 5 * 6 * 8;
  }
  const std::vector<scenery::LatheMesh> meshes = build_stand_meshes(stand);
  // Seven is the built-in table's finish count. Stopping here on a mismatch also protects the
  // indexing of the expected counts and of mesh 1 below.
  ASSERT_EQ(meshes.size(), 7u);
  for (std::size_t f = 0; f < meshes.size(); ++f) {
    SCOPED_TRACE(f);
    // Every built-in finish must be used by some profile or stroke; otherwise its mesh would be
    // empty and the comparisons below would pass as 0 against 0.
    EXPECT_GT(vertices[f], 0u);
    EXPECT_EQ(meshes[f].positions.size(), vertices[f]);
    EXPECT_EQ(meshes[f].normals.size(), vertices[f]);
    EXPECT_EQ(meshes[f].indices.size(), indices[f]);
  }
  // The column closes on its axis at the cap's top, 3.469 up.
  float top = 0.0f;
  for (const fw::Vec3& p : meshes[1].positions) top = std::max(top, p.y);
  EXPECT_FLOAT_EQ(top, 3.469f);
}

// The first half gives three parts that add no geometry: a profile of one ring has no pair to
// join, a stroke of one point has no segment, and a repeat of 0 makes no copies.
TEST(CarCenterStand, parts_that_draw_nothing_and_a_front_copy) {
  Stand stand;
  stand.finishes.resize(1);
  stand.profiles.push_back({.finish = 0, .sides = 8, .repeat = {}, .front = false, .at = {}, .rings = {{1.0f, 0.0f}}});
  stand.strokes.push_back({.finish = 0, .repeat = 4, .radius = 0.1f, .points = {{0.0f, 0.0f, 0.0f}}});
  stand.strokes.push_back({.finish = 0, .repeat = 0, .radius = 0.1f, .points = {{0, 0, 0}, {0, 1, 0}}});
  EXPECT_TRUE(build_stand_meshes(stand)[0].positions.empty());
  // A front disc laid along +z at (0, 0, 1), second copy turned a quarter
  // turn about +y: its axis points along +x and it sits at (1, 0, 0).
  Stand front;
  front.finishes.resize(1);
  front.profiles.push_back(
      {.finish = 0, .sides = 4, .repeat = 2, .front = true, .at = {0, 0, 1}, .rings = {{0.0f, 0.0f}, {0.0f, 0.5f}}});
  const scenery::LatheMesh m = build_stand_meshes(front)[0];
  // One pair of rings with 4 sides gives 2 * 5 = 10 vertices a copy, so index 11 is the second
  // copy's counterpart of index 1. Both rings have radius 0, which keeps the vertices on the axis,
  // and the ring at height 0.5 ends up at 1 + 0.5 = 1.5.
  ASSERT_EQ(m.positions.size(), 20u);
  EXPECT_NEAR(m.positions[1].z, 1.5f, 1e-6f);   // copy 0: 0.5 along +z
  EXPECT_NEAR(m.positions[11].x, 1.5f, 1e-6f);  // copy 1: 0.5 along +x
}

// Finish 2 of 2 is the smallest index that must be refused, one past the last.
TEST(CarCenterStand, a_finish_index_past_the_finishes_refuses_the_stand) {
  Stand stand;
  stand.finishes.resize(2);
  stand.profiles.push_back({.finish = 2, .sides = 8, .repeat = {}, .front = false, .at = {}, .rings = {}});
  EXPECT_FATAL(build_stand_meshes(stand), "Invalid Kelvo car center stand: profile 0 names finish 2 of 2");
  // Finish 1 is the last valid one, so the profile now passes and the next failure can only come
  // from the stroke. That stroke has no points, which shows that the index is checked before empty
  // strokes are skipped.
  stand.profiles[0].finish = 1;
  stand.strokes.push_back({.finish = 7, .repeat = 4, .radius = 0.1f, .points = {}});
  EXPECT_FATAL(build_stand_meshes(stand), "Invalid Kelvo car center stand: stroke 0 names finish 7 of 2");
  fw::Assets<fw::Mesh> meshes;
  fw::Assets<lit_renderer::StandardMaterial> materials;
  fw::World world;
  fw::Commands commands = world.commands();
  // The catalog is read first, so reaching the stand's message means the catalog was accepted.
  // Only the prefix is compared, since the rest is the reader's own error text.
  EXPECT_FATAL_PREFIX(spawn_car_centers_from(commands, builtin::car_centers_json(), "{\"finishes\": 3}", meshes,
                                             materials),
                      "Invalid Kelvo car center stand: ");
  EXPECT_FATAL_PREFIX(
      spawn_car_centers_from(commands, "[1]", builtin::car_center_stand_json(), meshes, materials),
      "Invalid Kelvo car center catalog: ");
}

TEST(CarCenterSpawn, five_hidden_centres_share_one_stand) {
  fw::Assets<fw::Mesh> meshes;
  fw::Assets<lit_renderer::StandardMaterial> materials;
  fw::World world;
  {
    fw::Commands commands = world.commands();
    spawn_car_centers_from(commands, builtin::car_centers_json(), builtin::car_center_stand_json(), meshes, materials);
  }
  // Spawns are queued as commands, so the query below finds the entities only after this flush.
  world.flush_commands();
  // Seven and not 35: the five centres share one set of meshes and materials, while each has seven
  // child entities of its own.
  EXPECT_EQ(meshes.len(), 7u);
  EXPECT_EQ(materials.len(), 7u);
  std::vector<std::string> ids;
  auto state = world.query<std::tuple<const CarCenter&, const fw::Name&, const fw::Visibility&, const fw::Children&>>();
  for (auto [centre, name, visibility, children] : fw::Query<std::tuple<const CarCenter&, const fw::Name&,
                                                                          const fw::Visibility&, const fw::Children&>>(
           world, state, {}, world.change_tick())) {
    ids.push_back(centre.id);
    EXPECT_EQ(name.as_str(), centre.id);
    EXPECT_EQ(visibility, fw::Visibility::Hidden);
    EXPECT_EQ(children.size(), 7u);
  }
  // Sorting keeps the comparison independent of the order in which the query visits entities.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"alphaGarage", "betaGarage", "deltaGarage", "kappaGarage", "squareGarage"}));
  // The built-in square garage faces -x.
  const auto list = read_car_center_list(builtin::car_centers_json());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->front(), (CarCenter{"squareGarage", {42.0f, -24.0f}, -1.5707963267948966f}));
}

// The same values the spawn test expects as the catalog's first record, written out so that the
// placement tests need no table. With this yaw a spot (a, b) lies at (42 + a, -24 + b).
const CarCenter SQUARE{"squareGarage", {42.0f, -24.0f}, -1.5707963267948966f};

TEST(CarCenterPlacement, spots_taken_and_skipped) {
  // Spots of the square garage: (7, 2.5) at (49, -21.5), (7, -2.5) at
  // (49, -26.5), (4.8, 2.8) at (46.8, -21.2).
  const fw::Vec3 first = stand_spot(SQUARE, 7.0f, 2.5f);
  EXPECT_NEAR(first.x, 49.0f, 1e-5f);
  EXPECT_NEAR(first.z, -21.5f, 1e-5f);
  struct Case {
    const char* what;
    std::vector<FakeRect> rivers;
    std::vector<FakeDeck> decks;
    std::vector<std::pair<fw::Vec3, fw::Vec3>> walls;
    FakeRect loaded;
    std::optional<fw::Vec3> spot;
  };
  const FakeRect everywhere{-300, -300, 300, 300};
  // A one-unit square round the first spot alone, so flooding it leaves the second at (49, -26.5)
  // dry.
  const FakeRect over_first{48.5f, -22.0f, 49.5f, -21.0f};
  // In the wall case the line to the first spot crosses x = 45 to 46 at z of about -22.9 to -22.6,
  // so the ball of radius 0.72 strikes the box. The line to the second spot runs toward -z and
  // passes more than 2 units clear. In the last case the loaded rectangle holds the anchor at (42,
  // -24) but none of the nine spots; the nearest, (42, -20) and (42, -28), fall 2 units outside.
  const Case cases[] = {
      {"open ground: the first spot", {}, {}, {}, everywhere, fw::Vec3{49.0f, 0.0f, -21.5f}},
      {"open water over the first spot: the second", {over_first}, {}, {}, everywhere, fw::Vec3{49.0f, 0.0f, -26.5f}},
      {"a footbridge over the water still counts", {over_first}, {{over_first, 0.2f, false}}, {}, everywhere,
       fw::Vec3{49.0f, 0.2f, -21.5f}},
      {"a wall between the anchor and the first spot", {}, {}, {{{45.0f, 0.0f, -22.8f}, {46.0f, 4.0f, -21.5f}}},
       everywhere, fw::Vec3{49.0f, 0.0f, -26.5f}},
      {"only the anchor's cell loaded", {}, {}, {}, FakeRect{40, -26, 44, -22}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGround ground;
    ground.loaded = c.loaded;
    ground.rivers = c.rivers;
    ground.decks = c.decks;
    FakeCarWorld physics;
    for (const auto& [lo, hi] : c.walls) physics.add_box(lo, hi);
    const std::optional<fw::Vec3> got = choose_stand_spot(SQUARE, ground, &physics);
    ASSERT_EQ(got.has_value(), c.spot.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->x, c.spot->x, 1e-4f);
    EXPECT_NEAR(got->y, c.spot->y, 1e-6f);
    EXPECT_NEAR(got->z, c.spot->z, 1e-4f);
  }
}

TEST(CarCenterPlacement, range_hiding_and_a_placed_stand_stays) {
  FakeGround ground;
  ground.loaded = {-300, -300, 300, 300};
  FakeCarWorld physics;
  const fw::Vec3 origin{};
  struct Case {
    const char* what;
    fw::Vec3 focus;
    fw::Vec3 translation;
    fw::Visibility visibility;
    // The expected outcome: `placed` means a new spot was written, `hidden` that the stand was
    // switched off. Both false means that nothing may be flagged.
    bool placed, hidden;
  };
  // The limit is exclusive: 230 squared is 52900 and is not below it, while 229.99 squared is
  // about 52895 and is. The stand that stays put is at (40, -20), which is none of the nine spots,
  // so choosing again would show up as a placement. In the last case x = 400 lies beyond the
  // loaded 300, so the stand moves to the first spot.
  const Case cases[] = {
      {"230 units away is hidden", {42.0f + 230.0f, 0, -24}, {49, 0, -21.5f}, fw::Visibility::Inherited, false, true},
      {"229.99 units away is considered", {42.0f + 229.99f, 0, -24}, origin, fw::Visibility::Hidden, true, false},
      {"a hidden stand out of range stays as it is", {1000, 0, 0}, origin, fw::Visibility::Hidden, false, false},
      {"a shown stand on loaded ground stays put", {42, 0, -24}, {40, 0, -20}, fw::Visibility::Inherited, false,
       false},
      {"a shown stand whose ground went away is placed again", {42, 0, -24}, {400, 0, 0}, fw::Visibility::Inherited,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StandUpdate u = settle_stand(SQUARE, c.focus, c.translation, c.visibility, ground, &physics);
    EXPECT_EQ(u.changed_translation, c.placed);
    // A placement flags the visibility too, even when the stand was already shown, as in the last
    // case.
    EXPECT_EQ(u.changed_visibility, c.placed || c.hidden);
    if (c.placed) {
      EXPECT_NEAR(u.translation.x, 49.0f, 1e-4f);
      EXPECT_EQ(u.visibility, fw::Visibility::Inherited);
    }
    if (c.hidden) {
      EXPECT_EQ(u.visibility, fw::Visibility::Hidden);
    }
  }
}

}  // namespace
}  // namespace kelvo::game::car_centers
