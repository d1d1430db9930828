// Screenshots through the ECS on a headless primary window: a request is
// taken over, captured from what the views drew, delivered and despawned;
// duplicates are despawned, a None target fails at once, a target no view
// draws is carried and then fails, a missing primary window keeps the
// request waiting, and later captures of one size reuse the capture texture
// and transfer buffer.

#include "kelvo/render/core/screenshot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/window/window.hpp"
#include "fw/window/window_events.hpp"
#include "kelvo/render/core/window_render.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_resources.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "headless_view_frames.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_app;

// A read-out ends on a task thread once the device has mapped its buffer, so
// the frames it takes follow the machine's load, not the frame count: under a
// loaded parallel run 20 frames were not always enough. Waits are for the
// outcome, bounded only so that a lost one fails.
constexpr int OUTCOME_FRAMES = 2000;

struct Outcomes {
  std::vector<std::pair<fw::Entity, fw::Image>> captured;
  std::vector<std::pair<fw::Entity, std::string>> failed;
};

class Screenshots : public ::testing::Test {
protected:
  void SetUp() override {
    window = testing::spawn_headless_primary_window(app, 100, 6);
    testing::add_output_writer(app, draw);
    auto seen = outcomes;
    app.add_observer([seen](fw::On<ScreenshotCaptured> on) {
      seen->captured.emplace_back(on.event().entity, on.event().image);
    });
    app.add_observer([seen](fw::On<ScreenshotFailed> on) {
      seen->failed.emplace_back(on.event().entity, on.event().reason);
    });
    fw::Camera c;
    app.world().spawn(std::move(c), fw::Projection{});
  }
  // Frames until something is delivered or failed, at most `n`.
  void run_until_outcome(int n) {
    for (int i = 0; i < n && outcomes->captured.empty() && outcomes->failed.empty(); ++i) app.update();
  }

  fw::App app = render_app();
  fw::Entity window;
  std::shared_ptr<bool> draw = std::make_shared<bool>(true);
  std::shared_ptr<Outcomes> outcomes = std::make_shared<Outcomes>();
};

TEST_F(Screenshots, a_window_capture_is_delivered_with_its_size_and_format_then_despawned) {
  app.update();
  const fw::Entity request = app.world().spawn(Screenshot::primary_window()).id();
  const fw::Entity duplicate = app.world().spawn(Screenshot{fw::render_target::Window{fw::WindowRef::of(window)}}).id();
  app.world().resource<ScreenshotCaptureLog>().await(request);
  app.update();
  EXPECT_NE(app.world().get<Capturing>(request), nullptr);
  EXPECT_FALSE(app.world().is_alive(duplicate)) << "same window in one frame: the later request is despawned";
  run_until_outcome(OUTCOME_FRAMES);
  ASSERT_EQ(outcomes->failed.size(), 0u) << outcomes->failed[0].second;
  ASSERT_EQ(outcomes->captured.size(), 1u);
  EXPECT_EQ(outcomes->captured[0].first, request);
  const fw::Image& image = outcomes->captured[0].second;
  EXPECT_EQ(image.texture_descriptor.size.width, 100u);
  EXPECT_EQ(image.texture_descriptor.size.height, 6u);
  ASSERT_TRUE(image.data.has_value());
  EXPECT_EQ(image.data->size(), 100u * 6u * 4u) << "padded rows of 512 bytes cut to 400";
  EXPECT_NE(app.world().get<Captured>(request), nullptr);
  const auto record = app.world().resource<ScreenshotCaptureLog>().find(request);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->width, 100u);
  EXPECT_EQ(record->format, image.texture_descriptor.format);
  app.update();
  EXPECT_FALSE(app.world().is_alive(request)) << "despawned at the next First";
}

// Capture textures and transfer buffers the core made so far.
struct CaptureObjects {
  std::size_t textures = 0;
  std::size_t buffers = 0;
  friend bool operator==(const CaptureObjects&, const CaptureObjects&) = default;
};
CaptureObjects capture_objects_made(fw::App& app) {
  CaptureObjects made;
  for (const std::string& line : testing::render_world(app).resource<RenderInstance>().instance.core().call_log()) {
    if (line.rfind("device_create_texture", 0) == 0 && line.find("screenshot-capture-rendertarget") != std::string::npos)
      ++made.textures;
    if (line.rfind("device_create_buffer", 0) == 0 && line.find("screenshot-transfer-buffer") != std::string::npos)
      ++made.buffers;
  }
  return made;
}

TEST_F(Screenshots, a_second_capture_of_the_same_size_reuses_the_capture_objects_and_a_resize_makes_new_ones) {
  app.update();
  fw::World& render = testing::render_world(app);
  // One picture, then frames until its read-out has let go of the buffer.
  const auto capture = [&](std::uint32_t width, std::uint32_t height) {
    outcomes->captured.clear();
    app.world().spawn(Screenshot::primary_window());
    run_until_outcome(OUTCOME_FRAMES);
    ASSERT_TRUE(outcomes->failed.empty()) << outcomes->failed[0].second;
    ASSERT_EQ(outcomes->captured.size(), 1u);
    EXPECT_EQ(outcomes->captured[0].second.texture_descriptor.size.width, width);
    EXPECT_EQ(outcomes->captured[0].second.texture_descriptor.size.height, height);
    for (int i = 0; i < OUTCOME_FRAMES && !render.resource<ScreenshotReadOutsInFlight>().jobs.empty(); ++i)
      app.update();
    ASSERT_TRUE(render.resource<ScreenshotReadOutsInFlight>().jobs.empty());
  };
  capture(100, 6);
  EXPECT_EQ(capture_objects_made(app), (CaptureObjects{1, 1}));
  capture(100, 6);
  capture(100, 6);
  EXPECT_EQ(capture_objects_made(app), (CaptureObjects{1, 1})) << "same size and format: the first set again";

  app.world().get_mut<fw::Window>(window)->write().resolution.set_physical_resolution(40, 3);
  app.update();
  capture(40, 3);
  EXPECT_EQ(capture_objects_made(app), (CaptureObjects{2, 2})) << "a resize: a set of the new size";
  capture(40, 3);
  EXPECT_EQ(capture_objects_made(app), (CaptureObjects{2, 2}));

  // Frames without a screenshot: the idle sets are let go. The first size's
  // set may be gone already: under load the read-outs of the second size can
  // outlast its idle frames.
  const std::size_t kept = render.resource<ScreenshotCapturePool>().entries.size();
  EXPECT_TRUE(kept == 1u || kept == 2u) << kept << " sets kept";
  for (std::uint32_t i = 0; i <= CAPTURE_IDLE_FRAMES; ++i) app.update();
  EXPECT_TRUE(render.resource<ScreenshotCapturePool>().entries.empty());
}

TEST_F(Screenshots, a_none_target_fails_at_once_and_is_despawned) {
  const fw::Entity request = app.world().spawn(Screenshot{fw::render_target::None{{4, 4}}}).id();
  run_until_outcome(3);
  ASSERT_EQ(outcomes->failed.size(), 1u);
  EXPECT_EQ(outcomes->failed[0].first, request);
  EXPECT_TRUE(outcomes->captured.empty());
  app.update();
  EXPECT_FALSE(app.world().is_alive(request));
}

TEST_F(Screenshots, a_target_no_view_draws_is_carried_then_fails_and_no_stale_picture_is_delivered) {
  *draw = false;
  app.update();
  const fw::Entity request = app.world().spawn(Screenshot::primary_window()).id();
  for (int i = 0; i < 60; ++i) app.update();
  EXPECT_TRUE(outcomes->captured.empty()) << "nothing drew: no picture of stale bytes";
  EXPECT_TRUE(outcomes->failed.empty()) << "still carried";
  // Drawing again: the carried request is captured.
  *draw = true;
  run_until_outcome(OUTCOME_FRAMES);
  ASSERT_EQ(outcomes->captured.size(), 1u);
  EXPECT_EQ(outcomes->captured[0].first, request);

  *draw = false;
  const fw::Entity second = app.world().spawn(Screenshot::primary_window()).id();
  outcomes->captured.clear();
  run_until_outcome(int(MAX_CARRIED_FRAMES) + 10);
  ASSERT_EQ(outcomes->failed.size(), 1u);
  EXPECT_EQ(outcomes->failed[0].first, second);
  EXPECT_TRUE(outcomes->captured.empty());
}

TEST_F(Screenshots, a_request_for_the_primary_window_waits_while_there_is_none) {
  app.world().entity(window).remove<fw::PrimaryWindow>();
  const fw::Entity request = app.world().spawn(Screenshot::primary_window()).id();
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(app.world().get<Capturing>(request), nullptr);
  EXPECT_TRUE(outcomes->captured.empty());
  EXPECT_TRUE(outcomes->failed.empty());
}

TEST(ScreenshotMapping, a_failed_mapping_ends_the_request_as_failed_and_a_gone_render_world_is_ignored) {
  auto [results_tx, results_rx] = fw::unbounded<screenshot::ScreenshotResult>();
  auto [failures_tx, failures_rx] = fw::unbounded<ScreenshotFailure>();
  const fw::Entity entity = fw::Entity::from_raw(5, 1);
  fw::App app = render_app();
  const Buffer buffer = testing::render_world(app).resource<RenderDevice>().create_buffer(
      gpu_api::BufferDescriptor{"transfer", 256, screenshot::TRANSFER_BUFFER_USAGE, false});
  auto job = std::make_shared<screenshot::ScreenshotReadOut>(
      screenshot::ScreenshotReadOut{entity, results_tx, buffer, 1, 1, fw::TextureFormat::Rgba8Unorm, 4});
  std::atomic<bool> signalled{false};
  signal_screenshot_mapped(job, failures_tx, signalled, false, "Error occurred when trying to async map a buffer");
  EXPECT_TRUE(signalled.load());
  auto failure = failures_rx.try_recv();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->first, entity);
  EXPECT_NE(failure->second.find("Error occurred when trying to async map a buffer"), std::string::npos);
  EXPECT_FALSE(results_rx.try_recv().has_value());

  std::weak_ptr<screenshot::ScreenshotReadOut> gone;
  signalled = false;
  signal_screenshot_mapped(gone, failures_tx, signalled, false, "lost");
  EXPECT_TRUE(signalled.load());
  EXPECT_FALSE(failures_rx.try_recv().has_value()) << "nothing to report for a dropped job";
}

}  // namespace
}  // namespace kelvo::render
