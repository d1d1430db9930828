// The streaming simulator itself: a delayed name stays out of the store
// until its time, a failing name fails, acknowledgements arrive through the
// real channel, and the synthetic city reads as a world.

#include "kelvo/game/streaming_testing/stream_sim.hpp"

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/world/stream_quality.hpp"

namespace kelvo::game::streaming_testing {
namespace {

struct Loads {
  std::map<std::string, fw::Handle<world::CityMesh>> handles;
};

TEST(StreamSim, delays_failures_and_the_acknowledgement_channel) {
  // Both corners of a grid rectangle belong to it: 0 to 1 on each axis gives 2 × 2 = 4 ground
  // cells, and 0 to 0 gives one district.
  StreamSim sim(SyntheticCity::grid({0, 0, 1, 1}, {0, 0, 0, 0}));
  EXPECT_EQ(sim.ground().ground_catalog.size(), 4u);
  EXPECT_EQ(sim.ground().district_catalog.size(), 1u);
  sim.assets().set_delay("cell_0_0.ksp", 0.5);
  sim.assets().set_failing("cell_1_1.ksp", true);
  sim.world().insert_resource(Loads{});
  sim.app().add_systems(fw::Update{}, fw::system("kelvo::testing::load", [](fw::ResMut<Loads> loads,
                                                                             fw::Res<fw::AssetServer> server) {
    // The system is part of Update and runs again on later steps. Once the map is filled it
    // returns at once, so each name is requested a single time.
    if (!loads->handles.empty()) return;
    for (const char* n : {"cell_0_0.ksp", "cell_0_1.ksp", "cell_1_1.ksp", "district-0_0.ksp"})
      loads.write().handles[n] = server->load<world::CityMesh>(fw::AssetPath(n));
  }));
  // Both checks look the name up with at(), which throws for a name not in the map, so they can be
  // used only after a step has filled Loads.
  auto present = [&](const char* n) {
    return sim.world().resource<fw::Assets<world::CityMesh>>().get(sim.world().resource<Loads>().handles.at(n).id()) !=
           nullptr;
  };
  auto failed = [&](const char* n) {
    return sim.world()
        .resource<fw::AssetServer>()
        .get_load_state(sim.world().resource<Loads>().handles.at(n).untyped_id())
        .is_failed();
  };
  sim.step();
  sim.step();
  EXPECT_TRUE(present("cell_0_1.ksp"));
  EXPECT_TRUE(present("district-0_0.ksp"));
  EXPECT_FALSE(present("cell_0_0.ksp"));
  // A file still on its way is neither present nor failed; it takes both checks to tell it from a
  // broken one.
  EXPECT_FALSE(failed("cell_0_0.ksp"));
  EXPECT_TRUE(failed("cell_1_1.ksp"));
  EXPECT_EQ(sim.assets().request_count("cell_0_0.ksp"), 1u);
  EXPECT_NEAR(sim.assets().request_log()[1].time, 1.0 / 60.0, 1e-9);
  EXPECT_TRUE(sim.run_until([&] { return present("cell_0_0.ksp"); }, 100));
  // The request goes out at 1/60 and the delay is 30/60, so the cell can appear from 31/60 on. The
  // upper bound of 33/60 leaves less than two frames of slack.
  EXPECT_GE(sim.now(), 0.5 + 1.0 / 60.0 - 1e-9);
  EXPECT_LT(sim.now(), 0.5 + 3.0 / 60.0);

  const fw::Entity e = sim.world().spawn_empty().id();
  sim.acknowledge(e);
  auto& acks = sim.world().resource_mut<uploads::UploadAcknowledgements>().bypass_change_detection();
  EXPECT_EQ(uploads::take_acknowledged(acks), std::vector<fw::Entity>{e});
}

TEST(StreamSim, focus_paths_and_quality_settings) {
  // The second argument is a velocity, not an end point, and the third is how long it lasts: at 1
  // second the focus has gone the full (100, 0, -10), and at 3 seconds, past the 2 given, it
  // stands still.
  const FocusPath path = FocusPath::line({0, 0, 0}, {100, 0, -10}, 2.0);
  EXPECT_EQ(path.position_at(1.0), (fw::Vec3{100, 0, -10}));
  EXPECT_EQ(path.velocity_at(0.5), (fw::Vec3{100, 0, -10}));
  EXPECT_EQ(path.velocity_at(3.0), (fw::Vec3{}));
  StreamSim sim(SyntheticCity::grid({0, 0, 0, 0}, {}));
  sim.follow(path);
  // A quarter of a second at (100, 0, -10) per second puts the focus at (25, 0, -2.5).
  sim.step(0.25);
  EXPECT_EQ(sim.world().resource<ViewFocus>().focus, (fw::Vec3{25, 0, -2.5f}));
  sim.set_automatic(engine::QualityProfile::Ultra);
  sim.set_pressure_steps(2);
  const auto q = world::stream_quality(sim.world().resource<engine::DynamicQualityController>(),
                                       &sim.world().resource<engine::DeviceCapabilities>());
  EXPECT_EQ(q.selection, 4);
  EXPECT_EQ(q.pressure_scale, 0.5f);
  EXPECT_EQ(q.stream_budget, 8388608u);
  EXPECT_EQ(q.load_slots, 4u);
  EXPECT_FALSE(q.low_end);
  // q was filled before this call and keeps low_end false, so the new state is read from the
  // resource again.
  sim.set_low_end_device(true);
  EXPECT_TRUE(world::is_low_end_device(sim.world().resource<engine::DeviceCapabilities>()));
}

}  // namespace
}  // namespace kelvo::game::streaming_testing
