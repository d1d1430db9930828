/*
 * Runs district streaming frame by frame in a simulator with a synthetic city and checks loading,
 * placing, uploading, colliders and despawning. The ground system runs before the district system
 * in each frame, and both work on the shared CityGround, whose plan, loading map, placed districts
 * and retry times the tests read between steps. Tests shape events through asset delays, failures,
 * focus, travel and the upload budget, then advance a set number of frames or wait for a
 * condition. Physics is added where a test needs it, and its fixed update is run by hand, so the
 * moment a collider becomes known is under the test's control.
 */
#include "kelvo/game/districts/district_streaming.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/game/districts/admission.hpp"
#include "kelvo/game/districts/district_colliders.hpp"
#include "kelvo/game/render_assets/city_mesh_writer.hpp"
#include "kelvo/game/streaming_testing/stream_sim.hpp"
#include "kelvo/game/world/ground_streaming.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"
#include "reference_plan.hpp"

namespace kelvo::game::districts {
namespace {

// The world build wants a ground grid: one cell far from every district.
constexpr streaming_testing::CellRange FAR_GROUND_CELL{-60, -60, -60, -60};

using streaming_testing::CellRange;
using streaming_testing::CityOptions;
using streaming_testing::FocusPath;
using streaming_testing::SimOptions;
using streaming_testing::StreamSim;
using streaming_testing::SyntheticCity;
using Keys = std::vector<WorldCellId>;

// Delays, failures and request counts are looked up by this name, and so are the city's files. It
// must match the names the synthetic city gives its districts, or a test would steer a file that
// is not requested.
std::string district_file(WorldCellId k) { return "district-" + std::to_string(k.x) + "_" + std::to_string(k.z) + ".ksp"; }

// The ground streaming (for the acknowledgements) and the district
// streaming, one after the other as in the game.
void add_chain(StreamSim& sim) {
  // The names given here also serve as ordering labels: the upload refusal test places its own
  // system before the district one by that string, so a rename must be made in both places.
  sim.app().add_systems(fw::Update{},
                        fw::chain(fw::system("kelvo::world::stream_ground", &world::stream_ground),
                                  fw::system("kelvo::districts::stream_districts", &stream_districts)));
}

// A city of districts (and one far ground cell), the start point ready.
struct Districts {
  // The simulator is built in the initializer list, before the constructor body runs, so the city
  // and options are prepared by static functions that need no finished object.
  StreamSim sim;
  explicit Districts(CellRange districts, CityOptions options = {}, SimOptions sim_options = {},
                     const std::function<void(SyntheticCity&)>& edit = {})
      : sim(city(districts, options, edit), with_no_ground(sim_options)) {
    add_chain(sim);
    // With the start point ready and stage 4 the start-up gate is open, so the first frame can
    // already make a plan. The gate has its own test, which sets both values itself.
    sim.ground().spawn_ready = true;
    sim.set_startup_stage(4);
  }
  static SyntheticCity city(CellRange districts, const CityOptions& options,
                            const std::function<void(SyntheticCity&)>& edit) {
    SyntheticCity c = SyntheticCity::grid(FAR_GROUND_CELL, districts, options);
    // The edit runs on the finished city before the simulator receives it, so a test can swap a
    // file without touching the catalog.
    if (edit) edit(c);
    return c;
  }
  static SimOptions with_no_ground(SimOptions o) {
    // The caller's other options, such as the tier, are kept; this one is overridden whatever the
    // caller passed.
    o.request_ground = false;
    return o;
  }
  world::CityGround& g() { return sim.ground(); }
  bool loading(WorldCellId k) { return g().district_loading.contains(k); }
  bool placed(WorldCellId k) { return g().districts.contains(k); }
  std::size_t requests(WorldCellId k) { return sim.assets().request_count(district_file(k)); }
};

// Invariants every frame: loads within the limit, bytes within the budget,
// everything loading or placed is planned, the plan equals the reference
// plan whenever it was made.
void check_every_frame(StreamSim& sim, std::size_t max_loads) {
  // The limit is captured by value because the callback runs in later frames, after this function
  // has returned.
  sim.on_frame([max_loads](StreamSim& s) {
    const world::CityGround& g = s.ground();
    EXPECT_LE(g.district_loading.size(), max_loads) << "frame " << s.frame();
    std::uint64_t bytes = 0;
    // Placed districts carry their own cost, while one still loading has to be priced from its
    // catalog entry. Both count against the same budget, so a load reserves its bytes before it is
    // placed.
    for (const auto& [k, c] : g.districts) bytes += c.cost;
    for (const auto& [k, h] : g.district_loading) bytes += district_cost(g.district_catalog.at(k));
    EXPECT_LE(bytes, g.district_plan_inputs.budget) << s.frame();
    for (const auto& [k, h] : g.district_loading)
      EXPECT_NE(std::find(g.district_plan.begin(), g.district_plan.end(), k), g.district_plan.end()) << s.frame();
  });
}

// During start-up a focus on the ground grid holds the districts back, so the ground around the
// start comes first. A travel or a focus off the grid lifts that hold, and stage 4 ends it. Before
// the start point is ready nothing streams at all, even with stage 4 and a focus off the grid.
TEST(DistrictStreaming, gate_waits_for_the_start_point_and_leaves_the_start_to_the_ground) {
  struct Case {
    const char* what;
    bool spawn_ready;
    std::uint8_t stage;
    fw::Vec3 focus;
    std::optional<fw::Vec3> travel;
    bool streams;
  };
  const Case cases[] = {
      {"before the start point is ready", false, 4, {400, 0, 100}, std::nullopt, false},
      {"start-up, focus on the ground grid", true, 2, {10, 0, 10}, std::nullopt, false},
      {"start-up, focus on the ground grid, travelling", true, 2, {10, 0, 10}, fw::Vec3{500, 0, 100}, true},
      {"start-up, focus off the ground grid", true, 2, {400, 0, 100}, std::nullopt, true},
      {"ready, focus on the ground grid", true, 4, {10, 0, 10}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    StreamSim sim(SyntheticCity::grid({-2, -2, 1, 1}, {-1, -1, 1, 1}), SimOptions{.request_ground = false});
    add_chain(sim);
    sim.ground().spawn_ready = c.spawn_ready;
    sim.set_startup_stage(c.stage);
    sim.set_focus(c.focus);
    if (c.travel) sim.set_travel(c.travel);
    sim.run(3);
    const world::CityGround& g = sim.ground();
    EXPECT_EQ(!g.district_plan.empty(), c.streams) << c.what;
    // A district may have finished loading within the three frames, so either map counts as
    // streaming. In the closed cases both must be empty.
    EXPECT_EQ(!g.district_loading.empty() || !g.districts.empty(), c.streams) << c.what;
  }
}

TEST(DistrictStreaming, loads_place_and_acknowledge_within_the_load_limit) {
  const struct {
    engine::QualityProfile tier;
    std::size_t loads;
  } tiers[] = {{engine::QualityProfile::Eco, 1}, {engine::QualityProfile::Balanced, 2}, {engine::QualityProfile::Ultra, 3}};
  // The three tiers allow 1, 2 and 3 loads, the same counts as quality levels 0, 1 and 2 in the
  // planner.
  for (const auto& t : tiers) {
    Districts d({-2, -2, 2, 2}, CityOptions{.district_bytes = 1 << 20}, SimOptions{.tier = t.tier});
    check_every_frame(d.sim, t.loads);
    d.sim.set_view_range(500);
    d.sim.set_focus({160, 0, 160});
    d.sim.auto_acknowledge(true);
    std::size_t most = 0;
    // The per-frame check proves that the limit is not exceeded. Recording the peak lets the test
    // also prove that it is reached, so a streamer that loads one by one would fail on the higher
    // tiers.
    d.sim.on_frame([&](StreamSim& s) { most = std::max(most, s.ground().district_loading.size()); });
    ASSERT_TRUE(d.sim.run_until([&] {
      for (const WorldCellId k : d.g().district_plan)
        if (!d.placed(k) || !d.g().districts.at(k).uploaded) return false;
      // An empty plan would pass the loop above with nothing checked, so it counts as not finished
      // yet.
      return !d.g().district_plan.empty();
    })) << int(t.tier);
    EXPECT_EQ(most, t.loads) << int(t.tier);
    EXPECT_EQ(d.g().district_plan.front(), (WorldCellId{0, 0}));
    // Placed roots carry their parts; the uploaded ones wait no more.
    for (const auto& [k, cell] : d.g().districts) {
      EXPECT_TRUE(d.sim.world().is_alive(cell.entity));
      EXPECT_FALSE(d.sim.world().contains<world::AwaitingUpload>(cell.entity));
      // The file size of 1 MiB is the larger of file and upload bytes here, so it becomes the
      // cost.
      EXPECT_EQ(cell.cost, 1u << 20);
      EXPECT_FALSE(cell.collider_ready);
    }
  }
}

TEST(DistrictStreaming, level_zero_starts_the_second_district_only_after_the_first_is_placed_or_failed) {
  Districts d({-1, -1, 1, 1}, {}, SimOptions{.tier = engine::QualityProfile::Eco});
  d.sim.set_view_range(300);  // V = 200
  d.sim.set_focus({300, 0, 160});  // (0, 0) first, then (1, 0)
  d.sim.assets().set_delay(district_file({0, 0}), 1.0);
  // 30 frames are half a second at 60 frames a second, so the delay of 1 second is still running.
  // The 40 frames after that bring the total to 70, past the delay.
  d.sim.run(30);
  EXPECT_TRUE(d.loading({0, 0}));
  EXPECT_EQ(d.requests({1, 0}), 0u);
  d.sim.run(40);  // past the delay
  EXPECT_TRUE(d.placed({0, 0}));
  // The freed slot is used on a following run, so the second request needs a little time after the
  // first district is placed.
  d.sim.run(2);
  EXPECT_EQ(d.requests({1, 0}), 1u);

  // A failure frees the slot as well.
  Districts f({-1, -1, 1, 1}, {}, SimOptions{.tier = engine::QualityProfile::Eco});
  f.sim.set_view_range(300);
  f.sim.set_focus({300, 0, 160});
  f.sim.assets().set_failing(district_file({0, 0}), true);
  // The failed load leaves the loading map without being placed, so (1, 0) can start although (0,
  // 0) still heads the plan.
  f.sim.run(4);
  EXPECT_FALSE(f.placed({0, 0}));
  EXPECT_EQ(f.requests({1, 0}), 1u);
}

TEST(DistrictStreaming, a_failed_district_waits_three_seconds_even_at_the_head_of_the_plan) {
  Districts d({-1, -1, 1, 1});
  d.sim.set_focus({160, 0, 160});
  d.sim.assets().set_failing(district_file({0, 0}), true);
  d.sim.run(3);
  ASSERT_EQ(d.requests({0, 0}), 1u);
  // The retry map stores the earliest time of the next attempt. Subtracting the 3 second wait
  // gives back the time of the failure, from which the checks below count.
  const double failed_at = d.g().district_retry.at({0, 0}) - 3.0;
  d.sim.run_until([&] { return d.sim.now() >= failed_at + 2.95; });
  EXPECT_EQ(d.requests({0, 0}), 1u);
  // Waiting does not take the district out of the plan. It keeps its first place, and just the
  // request is held back.
  EXPECT_EQ(d.g().district_plan.front(), (WorldCellId{0, 0}));
  // The file is repaired before the wait ends, so the second request succeeds and the district can
  // be placed. The retry must not come early because of this.
  d.sim.assets().set_failing(district_file({0, 0}), false);
  d.sim.run_until([&] { return d.sim.now() >= failed_at + 3.0; });
  d.sim.run(1);
  EXPECT_EQ(d.requests({0, 0}), 2u);
  d.sim.run(3);
  EXPECT_TRUE(d.placed({0, 0}));
  EXPECT_TRUE(d.g().district_retry.contains({0, 0}));  // expired entries stay
}

// A district file whose one part has `vertices` vertices.
std::vector<std::byte> heavy_district(WorldCellId k, int vertices) {
  // The vertices lie one unit apart in rows of 300, so 3000 of them fill ten rows and stay inside
  // the 320 unit district. Two triangles are enough, as the many vertices make the upload heavy.
  // The indices reach 301, so at least 302 vertices are needed.
  render_assets::KspPart part;
  part.kind = 2;
  for (int i = 0; i < vertices; ++i)
    part.positions.push_back({k.x * 320.0f + static_cast<float>(i % 300), 0.0f, k.z * 320.0f + static_cast<float>(i / 300)});
  part.indices = {0, 1, 300, 1, 301, 300};
  const std::vector<std::uint8_t> bytes = render_assets::wrap_district(render_assets::write_ksp(4, {&part, 1}), {});
  // The writer yields std::uint8_t while the city stores std::byte. The same memory is read
  // through a byte pointer and copied into the returned vector.
  const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
  return {p, p + bytes.size()};
}

std::uint64_t upload_bytes(const SyntheticCity& city, WorldCellId k) {
  const std::string name = district_file(k);
  // The file is parsed as a city mesh in the role its name gives it, and the mesh sizes are added
  // up, so the test's figures come from real upload sizes rather than file sizes. The file must
  // exist and parse.
  const auto parsed = world::parse_city_mesh(city.files.at(name), world::city_mesh_file_role(name));
  std::uint64_t total = 0;
  for (const fw::Mesh& m : parsed->meshes) total += uploads::upload_size(m);
  return total;
}

TEST(DistrictStreaming, an_upload_refusal_stops_the_poll_until_the_next_frame) {
  // Plan (0, 0), (1, 0), (0, -1), ...; all three load in the same frame.
  // (1, 0) is heavy: after (0, 0) the frame has room for (0, -1) but not
  // for it, and the poll stops there.
  Districts d({-1, -1, 1, 1}, {}, SimOptions{.tier = engine::QualityProfile::Ultra},
              [](SyntheticCity& c) { c.files[district_file({1, 0})] = heavy_district({1, 0}, 3000); });
  d.sim.set_view_range(300);
  d.sim.set_focus({300, 0, 160});
  // Equal delays make the three loads ready together, so one poll meets them in plan order. With
  // different delays (0, -1) could be placed before the heavy one is tried.
  for (const WorldCellId k : Keys{{0, 0}, {1, 0}, {0, -1}}) d.sim.assets().set_delay(district_file(k), 0.5);
  const std::uint64_t light = upload_bytes(d.sim.city(), {0, 0});
  // The squeeze below leaves room for exactly two light districts. That works only if (0, -1)
  // weighs the same as (0, 0) and (1, 0) weighs more, so both are checked first.
  ASSERT_EQ(upload_bytes(d.sim.city(), {0, -1}), light);
  ASSERT_GT(upload_bytes(d.sim.city(), {1, 0}), light);
  // Other streamed meshes used the rest of the frame's budget.
  bool squeeze = true;
  // The count is set anew on each frame while squeeze holds, before the district system reads it.
  // What remains is 2 * light: (0, 0) takes one share, and the other is too small for (1, 0) but
  // would hold (0, -1).
  d.sim.app().add_systems(
      fw::Update{}, fw::SystemConfigs(fw::system("kelvo::testing::use_upload_budget",
                                                 [&](fw::ResMut<uploads::StreamMeshBudget> b) {
                                                   if (squeeze)
                                                     b.write().admitted_bytes =
                                                         uploads::MAX_STREAM_BYTES_PER_FRAME - 2 * light;
                                                 }))
                        .before(fw::Label::intern("system kelvo::districts::stream_districts")));
  d.sim.run(3);
  // (0, -1) and (0, 1) are both 160 from the focus, and the tie goes to the lower z. The
  // expectations below rest on this third place.
  ASSERT_EQ(d.g().district_plan.at(2), (WorldCellId{0, -1}));
  for (const WorldCellId k : Keys{{0, 0}, {1, 0}, {0, -1}}) ASSERT_TRUE(d.loading(k));
  ASSERT_TRUE(d.sim.run_until([&] { return d.placed({0, 0}); }));
  EXPECT_FALSE(d.placed({1, 0}));   // ready, refused
  EXPECT_FALSE(d.placed({0, -1}));  // ready and would fit, but the poll stopped
  EXPECT_TRUE(d.loading({0, -1}));
  // With the squeeze off, one step places both. The refused load stayed in the loading map and was
  // not requested again or dropped.
  squeeze = false;
  d.sim.step();
  EXPECT_TRUE(d.placed({1, 0}));
  EXPECT_TRUE(d.placed({0, -1}));
}

TEST(DistrictStreaming, a_new_plan_without_a_placed_district_despawns_it) {
  Districts d({-3, -1, 3, 1});
  d.sim.set_view_range(300);
  d.sim.set_focus({160, 0, 160});
  ASSERT_TRUE(d.sim.run_until([&] { return d.placed({0, 0}) && d.placed({-1, 0}); }));
  // The entity is copied now because the map entry is gone once the new plan has been applied.
  const fw::Entity root = d.g().districts.at({-1, 0}).entity;
  // x = 1180 lies in district (3, 0). The radius is 200, so (-1, 0), whose nearest edge is at x =
  // 0, is far outside the new plan.
  d.sim.set_focus({4 * 320 - 100, 0, 160});
  d.sim.run(2);
  EXPECT_FALSE(d.placed({-1, 0}));
  EXPECT_FALSE(d.sim.world().is_alive(root));
  EXPECT_FALSE(d.g().has_cell_at({-100, 0, 160}));
}

TEST(DistrictStreaming, the_travel_target_takes_the_slot_of_the_last_planned_load) {
  Districts d({-6, -1, 6, 1}, {}, SimOptions{.tier = engine::QualityProfile::Eco});
  d.sim.set_view_range(300);
  d.sim.set_focus({160, 0, 160});
  // A delay of 100 seconds keeps the single slot of this tier taken for the whole test, so the
  // target can get it in no other way than by the load being given up.
  d.sim.assets().set_delay(district_file({0, 0}), 100.0);
  d.sim.run(3);
  ASSERT_TRUE(d.loading({0, 0}));
  // A travel to district (5, 0): a new plan with the target first.
  d.sim.set_travel(fw::Vec3{5 * 320 + 10, 0, 100});
  d.sim.step();
  EXPECT_EQ(d.g().district_plan.front(), (WorldCellId{5, 0}));
  EXPECT_FALSE(d.loading({0, 0}));  // behind the target: given up
  EXPECT_TRUE(d.loading({5, 0}));   // started in the same run
  EXPECT_EQ(d.requests({5, 0}), 1u);

  // When the target is itself loading, nothing is given up.
  d.sim.assets().set_delay(district_file({5, 0}), 100.0);
  // The one load is now the target itself, so the rule that frees a slot for it must not fire
  // again. Otherwise each run would drop and restart the load and it would not finish.
  d.sim.run(5);
  EXPECT_TRUE(d.loading({5, 0}));
  EXPECT_EQ(d.g().district_loading.size(), 1u);
}

// The physics plugin in the simulator's app; its fixed update runs only
// when the test says.
void add_physics(StreamSim& sim) {
  // The fixed time is inserted before the plugin is added, with a step of 1/60 second.
  sim.app().insert_resource(fw::Time<fw::Fixed>::from_hz(60.0));
  sim.app().add_plugins(engine::DrovanPhysicsPlugin{});
}

// The height a ray straight down from y = 50 meets in the default physics
// context, if any.
std::optional<float> physics_ray_down(fw::World& w, float x, float z) {
  const auto& ctx = *w.get<physics::bridge::PhysicsContext>(physics::bridge::default_context(w));
  std::optional<float> best;
  const geometry::Ray ray{{x, 50, z}, {0, -1, 0}};
  ctx.world->colliders.for_each([&](physics::ColliderHandle, const physics::Collider& c) {
    // The ray direction has length 1, so the time of impact is the distance fallen, and 50 minus
    // it is the height. The range of 100 reaches down to y = -50. With several hits the highest
    // surface is kept; with none the result stays empty.
    if (const auto hit = c.shape->cast_ray(c.position, ray, 100, true))
      if (!best || 50.f - hit->time_of_impact > *best) best = 50.f - hit->time_of_impact;
  });
  return best;
}

TEST(DistrictStreaming, a_district_answers_ground_once_the_physics_world_registered_its_collider) {
  Districts d({0, 0, 1, 0});
  add_physics(d.sim);
  d.sim.set_view_range(400);
  d.sim.set_focus({100, 0, 160});  // in (0, 0); 220 from (1, 0)
  d.sim.auto_acknowledge(true);
  // An uploaded district with search structures is the last state before physics matters. Waiting
  // for it makes sure that the missing collider is the one thing that still keeps the district
  // from answering.
  ASSERT_TRUE(d.sim.run_until([&] {
    const auto it = d.g().districts.find({0, 0});
    return it != d.g().districts.end() && it->second.uploaded && it->second.rays_ready && d.placed({1, 0});
  }));
  const world::DistrictCell& near = d.g().districts.at({0, 0});
  ASSERT_TRUE(near.collider_entity.has_value());
  // Spawned under the district root at the district's centre, fixed.
  fw::World& w = d.sim.world();
  EXPECT_EQ(w.get<fw::ChildOf>(*near.collider_entity)->parent, near.entity);
  EXPECT_EQ(w.get<fw::Transform>(*near.collider_entity)->translation, (fw::Vec3{160, 0, 160}));
  EXPECT_EQ(w.get<physics::bridge::BodyType>(*near.collider_entity)->kind, physics::bridge::BodyKind::Fixed);
  EXPECT_FALSE(near.collider_ready);
  // The collider entity exists, but the physics world has not run yet. Answering here would let
  // something stand on ground that physics cannot collide with.
  EXPECT_FALSE(d.g().has_cell_at({100, 0, 160}));
  // The next fixed update registers it; the next run sees the handle.
  w.run_schedule(fw::label<fw::FixedUpdate>());
  d.sim.step();
  EXPECT_TRUE(d.g().districts.at({0, 0}).collider_ready);
  EXPECT_TRUE(d.g().has_cell_at({100, 0, 160}));
  const std::optional<float> slab = physics_ray_down(w, 100, 160);
  ASSERT_TRUE(slab.has_value());
  // The slab's centre is at y = -0.216 and its half height is 0.22, so its top lies at 0.004.
  EXPECT_NEAR(*slab, 0.004f, 1e-5f);
  // The far district has no collider; once near, it has an entity but
  // answers no ground until the physics world has taken it.
  EXPECT_FALSE(d.g().has_cell_at({400, 0, 160}));
  // x = 230 is 90 from the edge of (1, 0) at 320, inside the 108 within which a district gains
  // colliders.
  d.sim.set_focus({230, 0, 160});
  d.sim.run(2);
  const world::DistrictCell& far = d.g().districts.at({1, 0});
  ASSERT_TRUE(far.collider_entity.has_value());
  EXPECT_FALSE(far.collider_ready);
  EXPECT_FALSE(d.g().has_cell_at({400, 0, 160}));
  w.run_schedule(fw::label<fw::FixedUpdate>());
  // Registration and the search structures may be finished in different frames, so the test allows
  // up to 20 of them before it gives up.
  ASSERT_TRUE(d.sim.run_until([&] { return d.g().districts.at({1, 0}).rays_ready; }, 20));
  EXPECT_TRUE(d.g().districts.at({1, 0}).collider_ready);
  EXPECT_TRUE(d.g().has_cell_at({400, 0, 160}));
}

TEST(DistrictStreaming, colliders_follow_the_108_and_160_band) {
  Districts d({0, 0, 1, 0});
  d.sim.set_view_range(400);  // V = 300: (1, 0) stays planned throughout
  d.sim.set_focus({100, 0, 160});  // 220 from (1, 0)
  d.sim.auto_acknowledge(true);
  ASSERT_TRUE(d.sim.run_until([&] { return d.placed({1, 0}) && d.g().districts.at({1, 0}).uploaded; }));
  const struct {
    float x;
    bool colliders;
  } walk[] = {{100, false}, {211, false}, {212, true}, {170, true}, {160.5f, true}, {159, false}, {200, false}, {213, true}};
  // The edge of (1, 0) is at 320, so 211 is 109 away and gains nothing, while 212 is exactly 108
  // and does. At 160.5 the distance is 159.5 and the colliders stay; at 159 it is 161 and they go.
  // From there 200 is 120 away, between the two limits, and does not bring them back. The result
  // depends on the step before, so the order must stay.
  for (const auto& step : walk) {
    d.sim.set_focus({step.x, 0, 160});
    d.sim.run(2);
    const world::DistrictCell& cell = d.g().districts.at({1, 0});
    EXPECT_EQ(cell.colliders.has_value(), step.colliders) << step.x;
    EXPECT_EQ(cell.collider_entity.has_value(), step.colliders) << step.x;
    // No physics plugin in this simulator: nothing registers the collider.
    EXPECT_FALSE(cell.collider_ready) << step.x;
  }
  // Search structures follow the colliders; the district still answers
  // no ground until the physics world has its collider.
  const world::DistrictCell& cell = d.g().districts.at({1, 0});
  EXPECT_TRUE(cell.rays_ready);
  for (const auto& part : cell.parts) EXPECT_TRUE(part.mesh->search_built());
  EXPECT_FALSE(d.g().has_cell_at({400, 0, 160}));
  // The height query needs no registered collider, unlike has_cell_at, so it already answers here.
  EXPECT_TRUE(d.g().district_height({400, 0, 160}));
}

TEST(DistrictStreaming, interest_distance_is_the_nearest_of_focus_midpoint_look_ahead_and_target) {
  const WorldCellId k{1, 0};
  // The result is a squared distance. The focus stands at x = 100 and the district starts at 320,
  // which leaves 220.
  EXPECT_EQ(interest_distance(k, {100, 0, 160}, {100, 0, 160}, std::nullopt, 320), 220.0f * 220.0f);
  EXPECT_EQ(interest_distance(k, {0, 0, 160}, {300, 0, 160}, std::nullopt, 320), 20.0f * 20.0f);
  // The midpoint is at 100 and the look-ahead at 200, so the look-ahead is nearest with 120.
  EXPECT_EQ(interest_distance(k, {0, 0, 160}, {200, 0, 160}, std::nullopt, 320), 120.0f * 120.0f);
  EXPECT_EQ(interest_distance(k, {0, 0, 160}, {0, 0, 160}, fw::Vec3{330, 0, 0}, 320), 0.0f);
  // A target that is not a number must not win or spread: the distance of the focus, 320, remains.
  EXPECT_EQ(interest_distance(k, {0, 0, 160}, {0, 0, 160}, fw::Vec3{NAN, 0, 0}, 320), 320.0f * 320.0f);
}

TEST(DistrictColliders, one_box_per_record_then_the_slab_about_the_centre) {
  // The second record has zero sizes and still yields a box, which keeps one part per record. With
  // two records the compound has three parts, the slab last.
  const std::vector<world::CollisionRecord> records = {{400, 100, 5, 0.5f, 10}, {630, 300, 0, 0, 0}};
  auto mesh = geometry::TriMesh::create({{0, 0.1f, 0}, {1, 0.1f, 0}, {0, 0.1f, 1}}, {{0, 1, 2}});
  const geometry::SharedShape road(geometry::Shape(std::move(mesh).value()));
  const world::DistrictColliders c = build_district_colliders({1, 0}, 320, records, road);
  // District (1, 0) spans 320 to 640 in x and 0 to 320 in z. The parts are stored relative to its
  // centre, as the collider entity stands there: the first record at (400, 100) becomes 400 - 480
  // = -80 and 100 - 160 = -60.
  EXPECT_EQ(c.centre, (fw::Vec3{480, 0, 160}));
  // The road shape is shared with the caller, not rebuilt.
  EXPECT_TRUE(c.mesh.ptr_eq(road));
  const auto* compound = c.compound->as<geometry::Compound>();
  ASSERT_NE(compound, nullptr);
  ASSERT_EQ(compound->parts().size(), 3u);
  const auto& wall = compound->parts()[0];
  EXPECT_EQ(wall.pose.translation, (geometry::Vec3{-80, 5, -60}));
  EXPECT_EQ(wall.shape->as<geometry::Cuboid>()->half_extents, (geometry::Vec3{5, 5, 0.12f}));
  EXPECT_EQ(wall.pose.rotation, geometry::Quat::from_axis_angle({0, 1, 0}, 0.5f));
  EXPECT_EQ(compound->parts()[1].pose.translation, (geometry::Vec3{150, 0, 140}));
  const auto& slab = compound->parts()[2];
  EXPECT_EQ(slab.pose.translation, (geometry::Vec3{0, -0.216f, 0}));
  // Half extents of 160 cover the full 320 unit square, so there is floor under the whole district
  // even where no road runs.
  EXPECT_EQ(slab.shape->as<geometry::Cuboid>()->half_extents, (geometry::Vec3{160, 0.22f, 160}));

  // Without records only the slab; without a road mesh none.
  const world::DistrictColliders bare = build_district_colliders({-2, 3}, 320, {}, {});
  EXPECT_EQ(bare.centre, (fw::Vec3{-480, 0, 1120}));
  EXPECT_EQ(bare.compound->as<geometry::Compound>()->parts().size(), 1u);
  EXPECT_TRUE(bare.mesh.is_null());
}

TEST(DistrictStreaming, random_paths_keep_loads_budgets_and_plans_in_order) {
  // Five MiB each against the 26 MiB of this tier leaves room for five districts, so the long path
  // forces constant loading and despawning.
  Districts d({-4, -4, 4, 4}, CityOptions{.district_bytes = 5 << 20}, SimOptions{.tier = engine::QualityProfile::Balanced});
  check_every_frame(d.sim, 2);
  d.sim.set_view_range(600);
  d.sim.auto_acknowledge(true);
  d.sim.assets().set_delay(district_file({1, 1}), 0.7);
  d.sim.assets().set_failing(district_file({-2, 0}), true);
  std::size_t plans = 0;
  std::set<WorldCellId> placed_before;  // what the plan of a frame saw placed
  d.sim.on_frame([&](StreamSim& s) {
    const world::CityGround& g = s.ground();
    // The next plan time moves when a plan is made, so this equality singles out the frames that
    // planned. Both sides are formed by the same sum, which makes an exact comparison possible.
    if (g.next_district_plan_at == s.now() + PLAN_INTERVAL_S) {
      // A plan made this frame equals the brute-force plan of its inputs.
      ++plans;
      world::CityGround copy;
      copy.district_catalog = g.district_catalog;
      // The plan was scored before this frame's placements and despawns, and placed districts
      // score 400 better. The scorer must therefore see the set from the end of the previous
      // frame, not the present one.
      for (const WorldCellId k : placed_before) copy.districts[k] = world::DistrictCell{};
      const ViewFocus& f = s.world().resource<ViewFocus>();
      PlanInputs in;
      in.focus = f.focus;
      in.focus_velocity = f.focus_velocity;
      PlanRun run;
      run.ahead = look_ahead_point(f.focus, f.focus_velocity);
      // This must be the same range as the one set on the simulator above, or the scorer would
      // search a different radius.
      run.view_radius = view_radius(600);
      run.budget = g.district_plan_inputs.budget;
      if (g.district_anchor.valid) run.anchor = g.district_anchor.anchor;
      EXPECT_EQ(g.district_plan, testing::reference_plan(copy, in, run)) << s.frame();
    }
    placed_before.clear();
    // The set is refilled after the comparison; done before it, the scorer would see the
    // placements of the present frame.
    for (const auto& [k, c] : g.districts) placed_before.insert(k);
  });
  // The path pairs seconds with positions: a fast crossing, a stand from 6 to 9 seconds and a
  // second run until 14. The 14 * 60 frames below cover it to its end.
  d.sim.follow(FocusPath{{{0, {-1200, 0, -1100}}, {6, {900, 0, 300}}, {9, {900, 0, 300}}, {14, {-300, 0, 1300}}}});
  d.sim.run(14 * 60);
  // The comparison above sits inside a condition, so without this count the test could pass with
  // no plan compared.
  EXPECT_GT(plans, 20u);
  EXPECT_GT(d.g().districts.size(), 3u);
}

}  // namespace
}  // namespace kelvo::game::districts
