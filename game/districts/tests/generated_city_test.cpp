// The district streaming over the game's own catalogs and the generated
// city files: real district files with collision records and road shapes.

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/game/districts/detail_districts.hpp"
#include "kelvo/game/districts/district_streaming.hpp"
#include "kelvo/game/streaming_testing/stream_sim.hpp"
#include "kelvo/game/world/ground_streaming.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::game::districts {
namespace {

using streaming_testing::SimOptions;
using streaming_testing::StreamSim;
using streaming_testing::SyntheticCity;

TEST(GeneratedCity, districts_stream_with_their_collision_shapes_and_details) {
  StreamSim sim(SyntheticCity::builtin(KELVO_CITY_ASSETS), SimOptions{.request_ground = false});
  sim.app().add_systems(fw::Update{},
                        fw::chain(fw::system("kelvo::world::stream_ground", &world::stream_ground),
                                  fw::system("kelvo::districts::stream_districts", &stream_districts),
                                  fw::system("kelvo::districts::stream_detail_districts", &stream_detail_districts)));
  world::CityGround& g = sim.ground();
  g.spawn_ready = true;
  sim.set_startup_stage(4);
  sim.auto_acknowledge(true);
  // A focus in a catalog district off the ground grid.
  const WorldCellId focus_district{6, 6};
  ASSERT_TRUE(g.district_catalog.contains(focus_district));
  const fw::Vec3 focus{6 * 320 + 160, 0, 6 * 320 + 160};
  ASSERT_FALSE(g.ground_catalog.contains(world::ground_cell_of(focus.x, focus.z, g.ground_cell_size)));
  sim.set_focus(focus);
  ASSERT_TRUE(sim.run_until([&] {
    const auto it = g.districts.find(focus_district);
    return it != g.districts.end() && it->second.uploaded && it->second.rays_ready;
  }, 1200));
  EXPECT_EQ(g.district_plan.front(), focus_district);
  std::size_t with_roads = 0;
  for (const auto& [key, cell] : g.districts) {
    if (!cell.colliders) continue;
    const auto* compound = cell.colliders->compound->as<geometry::Compound>();
    ASSERT_NE(compound, nullptr);
    EXPECT_EQ(compound->parts().size(), cell.collision_records->size() + 1) << key;
    // The road shape is the file's own, shared.
    EXPECT_TRUE(cell.colliders->mesh.ptr_eq(cell.collider)) << key;
    with_roads += !cell.collider.is_null();
    EXPECT_FALSE(cell.collider_ready);
  }
  EXPECT_GT(with_roads, 0u);
  EXPECT_FALSE(g.has_cell_at(focus));
  // Details follow on the uploaded districts around the focus.
  if (g.district_catalog.at(focus_district).detail_asset) {
    EXPECT_TRUE(sim.run_until([&] { return g.detail_districts.contains(focus_district); }, 600));
  }
}

}  // namespace
}  // namespace kelvo::game::districts
