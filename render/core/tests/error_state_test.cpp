/*
 * Injects buffer faults and device losses into the app's GPU core, then checks what gets logged,
 * what the error handler is asked and which RenderState follows. The fixture installs a handler
 * that stores each error in a shared record and returns the policy held there. A test therefore
 * raises its fault, sets the answer, calls app.update() and reads the record and the state. The
 * last two tests go without the fixture: one leaves the default handler in place, the other calls
 * record_device_lost on bare slots.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/app/app_exit.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/error_handler.hpp"
#include "kelvo/render/core/pipeline_cache.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_app;
using testing::render_world;

// The handler's errors in the order it was asked, and the policy it returns. A test may change the
// answer between updates; left alone it stops rendering, which shows as Errored.
struct Handled {
  std::vector<RenderError> errors;
  RenderErrorPolicy answer = RenderErrorPolicy::stop_rendering();
};
// The handler is a plain function with no captures, so it reaches the running test's record
// through this pointer. It is null outside SetUp and TearDown, and the handler does not check for
// that.
Handled* g_handled = nullptr;

RenderErrorPolicy recording_handler(const RenderError& e, fw::World&, fw::World&) {
  g_handled->errors.push_back(e);
  return g_handled->answer;
}

class RenderErrors : public ::testing::Test {
protected:
  // The pointer is set before the handler is installed and the first update runs, so that a call
  // made as early as that update would already find the record.
  void SetUp() override {
    g_handled = &handled;
    app.insert_resource(RenderErrorHandler{&recording_handler});
    app.update();  // Ready
  }
  void TearDown() override { g_handled = nullptr; }
  fw::World& render() { return render_world(app); }
  gpu_core::Core& core() { return render().resource<RenderInstance>().instance.core(); }
  const RenderDevice& device() { return render().resource<RenderDevice>(); }
  // Arms the fault with a count of n and then makes n create calls to use it up, so no fault is
  // left for buffers the app creates later. The returned buffers are dropped: the tests look for
  // the errors in the log and the handler's record.
  void failing_buffers(int n, gpu_core::CoreError error) {
    core().inject_fault("device_create_buffer", error, static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) (void)device().create_buffer(gpu_api::BufferDescriptor{.label = "b", .size = 16, .usage = 8});
  }
  RenderState::Kind state() { return render().resource<RenderState>().kind; }

  Handled handled;
  // Synchronous compilation is switched on here so that the recovery test can check that the new
  // renderer's pipeline cache still has the setting.
  fw::App app = [] {
    RenderPlugin p;
    p.synchronous_pipeline_compilation = true;
    return render_app(std::move(p));
  }();
};

// Both errors are logged as they arrive, before any update, but one update asks the handler once,
// about the first. The second neither replaces it nor adds another call in that frame.
TEST_F(RenderErrors, two_validation_errors_both_logged_first_kept) {
  fw::testing::LogCapture logs;
  failing_buffers(2, gpu_core::validation_error("first"));
  int caught = 0;
  for (const auto& m : logs.messages())
    if (m.starts_with("Caught rendering error: ")) ++caught;
  EXPECT_EQ(caught, 2);
  app.update();
  ASSERT_EQ(handled.errors.size(), 1u);
  EXPECT_EQ(handled.errors[0].kind, RenderErrorKind::Validation);
  EXPECT_NE(handled.errors[0].description.find("first"), std::string::npos);
  EXPECT_EQ(state(), RenderState::Kind::Errored);
  app.update();  // asked again while stopped
  EXPECT_EQ(handled.errors.size(), 2u);
}

// The validation error is raised first and the loss second, yet the handler hears of the loss
// first. One update hands over one error, so the validation error has to wait for the next update
// without being lost.
TEST_F(RenderErrors, device_loss_first_then_the_error_next_frame) {
  failing_buffers(1, gpu_core::validation_error("later"));
  fw::testing::LogCapture logs;
  core().device_lose(device().device.id(), gpu_core::DeviceLostReason::Unknown, "gone");
  bool logged = false;
  for (const auto& m : logs.messages()) logged |= m == "Caught DeviceLost error: Unknown gone";
  EXPECT_TRUE(logged);
  handled.answer = RenderErrorPolicy::ignore();
  app.update();
  ASSERT_EQ(handled.errors.size(), 1u);
  EXPECT_EQ(handled.errors[0].kind, RenderErrorKind::DeviceLost);
  EXPECT_EQ(handled.errors[0].description, "gone");
  app.update();
  ASSERT_EQ(handled.errors.size(), 2u);
  EXPECT_EQ(handled.errors[1].kind, RenderErrorKind::Validation);
}

// The core's text "no memory" does not reach the handler. The ignore answer brings the state back
// to Ready within the same update, unlike recovery, which takes several.
TEST_F(RenderErrors, out_of_memory_has_an_empty_description_and_ignore_is_ready_at_once) {
  failing_buffers(1, gpu_core::out_of_memory_error("no memory"));
  handled.answer = RenderErrorPolicy::ignore();
  app.update();
  ASSERT_EQ(handled.errors.size(), 1u);
  EXPECT_EQ(handled.errors[0].kind, RenderErrorKind::OutOfMemory);
  EXPECT_EQ(handled.errors[0].description, "");
  EXPECT_EQ(state(), RenderState::Kind::Ready);
}

// Recovery is spread over three updates: the first ends in Reinitializing with the new resources
// already in the future slot, the second moves them into both worlds and ends in Initializing, the
// third reaches Ready.
TEST_F(RenderErrors, recover_makes_a_new_renderer_in_both_worlds) {
  // A new core numbers its ids afresh: compare the device objects.
  const auto old_main = app.world().resource<RenderDevice>().device.inner();
  core().device_lose(device().device.id(), gpu_core::DeviceLostReason::Unknown, "gone");
  handled.answer = RenderErrorPolicy::recover(RenderCreation::automatic(WebvaneSettings::from_env(testing::FakeEnv{}.env())));
  app.update();
  EXPECT_EQ(state(), RenderState::Kind::Reinitializing);
  EXPECT_TRUE(app.world().resource<FutureRenderResources>().slot->lock().unwrap()->has_value());
  app.update();
  EXPECT_EQ(state(), RenderState::Kind::Initializing);
  EXPECT_NE(render().resource<RenderDevice>().device.inner(), old_main);
  EXPECT_EQ(render().resource<RenderDevice>().device.inner(), app.world().resource<RenderDevice>().device.inner());
  EXPECT_TRUE(render().resource<PipelineCache>().synchronous_pipeline_compilation());
  app.update();
  EXPECT_EQ(state(), RenderState::Kind::Ready);
  // Errors of the new device reach the new slots.
  failing_buffers(1, gpu_core::validation_error("new device"));
  handled.answer = RenderErrorPolicy::ignore();
  app.update();
  // One entry is the loss and the other the new device's error, so the three recovery updates in
  // between asked the handler nothing more.
  ASSERT_EQ(handled.errors.size(), 2u);
  EXPECT_EQ(handled.errors[1].kind, RenderErrorKind::Validation);
}

// With no handler inserted the default one answers. The state stays Errored, so it is asked in
// both updates after the loss, which gives two log lines and an exit status of 1.
TEST(RenderErrorDefault, default_handler_quits_with_status_one_every_frame) {
  fw::App app = render_app();
  app.update();
  fw::testing::LogCapture logs;
  auto& core = render_world(app).resource<RenderInstance>().instance.core();
  core.device_lose(render_world(app).resource<RenderDevice>().device.id(), gpu_core::DeviceLostReason::Unknown, "gone");
  app.update();
  app.update();
  int lines = 0;
  for (const auto& m : logs.messages())
    if (m == "Quitting the application due to DeviceLost RenderError") ++lines;
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(app.should_exit(), fw::AppExit::error(1));
  EXPECT_EQ(render_world(app).resource<RenderState>().kind, RenderState::Kind::Errored);
}

// A slot holds one record. Writing "b" while "a" is still there is fatal, whereas "d" is accepted
// after "c" because the reset in between emptied the slot.
TEST(RenderErrorDefault, second_device_lost_record_is_fatal) {
  auto slot = std::make_shared<fw::Mutex<std::optional<DeviceLostRecord>>>();
  fw::testing::LogCapture logs;
  record_device_lost(slot, gpu_core::DeviceLostReason::Destroyed, "a");
  EXPECT_TRUE(logs.contains("Caught DeviceLost error: Destroyed a"));
  EXPECT_FATAL(record_device_lost(slot, gpu_core::DeviceLostReason::Unknown, "b"),
               "assertion failed: device_lost.lock().unwrap().replace((reason, str)).is_none()");
  // Once the handler has taken the record, a later loss is recorded again
  // (a fresh slot: the stop above poisoned the first one).
  auto next = std::make_shared<fw::Mutex<std::optional<DeviceLostRecord>>>();
  record_device_lost(next, gpu_core::DeviceLostReason::Unknown, "c");
  next->lock().expect("test")->reset();
  record_device_lost(next, gpu_core::DeviceLostReason::Unknown, "d");
  EXPECT_EQ(next->lock().expect("test")->value().second, "d");
}

}  // namespace
}  // namespace kelvo::render
