/*
 * Checks the plugin's wiring without a renderer: shared state, channel capacity and order,
 * closing, and the budget reset. The tests reach into both worlds directly, sending from the
 * render side and taking on the main side, instead of running whole frames.
 */
#include "kelvo/game/uploads/acknowledge_uploads.hpp"

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/extract/extract.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/uploads/stream_budget.hpp"

namespace kelvo::game::uploads {
namespace {

// The sub-app is empty and must be inserted before the plugin, whose build looks it up by label.
fw::App app_with_render_world() {
  fw::App app;
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  app.add_plugins(AcknowledgeMeshUploads{});
  return app;
}

fw::World& render_world(fw::App& app) { return app.sub_app(fw::label<fw::RenderApp>()).world(); }

// The plugin requires the render sub-app and ends the program without it, rather than skipping the
// render half.
TEST(AcknowledgeMeshUploads, stops_without_a_render_sub_app) {
  fw::App app;
  EXPECT_FATAL(app.add_plugins(AcknowledgeMeshUploads{}), "No sub-app with label 'RenderApp'");
}

TEST(AcknowledgeMeshUploads, both_worlds_hold_one_gate_byte) {
  fw::App app = app_with_render_world();
  const StartupGate& main_gate = app.world().resource<StartupGate>();
  const StartupGate& render_gate = render_world(app).resource<StartupGate>();
  // Compares addresses, not values: two separate bytes would both read 0 and pass a value check.
  EXPECT_EQ(main_gate.byte.get(), render_gate.byte.get());
  EXPECT_EQ(render_gate.load(), 0u);
  // Stores go both ways, main to render here and render to main below, so neither world holds a
  // private copy.
  main_gate.store(1);
  EXPECT_EQ(render_gate.load(), 1u);
  render_gate.store(STARTUP_READY);
  EXPECT_TRUE(main_gate.ready());
  EXPECT_EQ(app.world().resource<StreamMeshBudget>().admitted_bytes, 0u);
  // An empty optional means no ray-tracing copies are built; an empty map would request them.
  EXPECT_FALSE(app.world().resource<StreamMeshBudget>().ray_copies.has_value());
  EXPECT_TRUE(render_world(app).resource<UploadAcknowledger>().pending.empty());
}

TEST(AcknowledgeMeshUploads, the_channel_holds_128_in_arrival_order) {
  fw::App app = app_with_render_world();
  auto& acknowledger = render_world(app).resource_mut<UploadAcknowledger>().bypass_change_detection();
  std::size_t accepted = 0;
  // Adds up the results of send: the first 128 of 130 calls return true and the last two return
  // false without waiting.
  for (std::uint32_t i = 0; i < 130; ++i) accepted += acknowledger.send(fw::Entity::from_raw(i, 1));
  EXPECT_EQ(accepted, 128u);
  auto& acknowledgements = app.world().resource_mut<UploadAcknowledgements>().bypass_change_detection();
  const std::vector<fw::Entity> taken = take_acknowledged(acknowledgements);
  ASSERT_EQ(taken.size(), 128u);
  // Entities 0 to 127 come out in sending order; the refused 128 and 129 are dropped, not queued
  // for later.
  for (std::uint32_t i = 0; i < 128; ++i) EXPECT_EQ(taken[i], fw::Entity::from_raw(i, 1));
  EXPECT_TRUE(take_acknowledged(acknowledgements).empty());
  // Room again once drained.
  EXPECT_TRUE(acknowledger.send(fw::Entity::from_raw(7, 2)));
  // This entity differs from the earlier from_raw(7, 1), so it cannot be a leftover of the first
  // batch.
  EXPECT_EQ(take_acknowledged(acknowledgements), std::vector<fw::Entity>{fw::Entity::from_raw(7, 2)});
}

TEST(AcknowledgeMeshUploads, what_a_dropped_render_world_sent_is_still_taken) {
  fw::App app = app_with_render_world();
  render_world(app).resource_mut<UploadAcknowledger>().bypass_change_detection().send(fw::Entity::from_raw(3, 1));
  // Removing the sub-app destroys the sender with its world, but the entity already queued stays
  // in the channel.
  app.remove_sub_app(fw::label<fw::RenderApp>());
  auto& acknowledgements = app.world().resource_mut<UploadAcknowledgements>().bypass_change_detection();
  EXPECT_EQ(take_acknowledged(acknowledgements), std::vector<fw::Entity>{fw::Entity::from_raw(3, 1)});
  EXPECT_TRUE(take_acknowledged(acknowledgements).empty());
  // Checked after the drain: an empty take alone does not tell a closed channel from one that is
  // merely idle.
  EXPECT_TRUE(acknowledgements.receiver.is_closed());
}

TEST(AcknowledgeMeshUploads, the_budget_returns_to_zero_first_in_every_frame) {
  fw::App app = app_with_render_world();
  app.world().resource_mut<StreamMeshBudget>().write().admitted_bytes = 4096;
  // Runs only the First schedule, so the reset is shown to happen there and not in a later
  // schedule of the frame.
  app.world().run_schedule(fw::label<fw::First>());
  EXPECT_EQ(app.world().resource<StreamMeshBudget>().admitted_bytes, 0u);
}

}  // namespace
}  // namespace kelvo::game::uploads
