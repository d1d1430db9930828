// The render diagnostics through the whole render plugin on software
// adapters, on the main thread and on the render thread.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "fw/app/app.hpp"
#include "fw/app/task_pool_plugin.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/scene_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/render/core/diagnostic/render_diagnostics_plugin.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/core/pipelined_rendering.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "fake_platform.hpp"

namespace kelvo::render {
namespace {

// Atomic because the pass counts on the render thread in the pipelined case, while the test reads
// the totals on its own thread.
struct Probe {
  std::atomic<int> frames{0};
  std::atomic<int> on_render_thread{0};
};
// Holds a shared pointer so that the counters outlive the app; the test reads them after the app
// is destroyed.
struct ProbeRes {
  std::shared_ptr<Probe> probe;
};

// Each frame a pass "probe" records a time span on an encoder of its own.
void probe_pass(fw::World& render) {
  gpu_api::CommandEncoder encoder = render.resource<RenderDevice>().device.create_command_encoder("probe");
  const DiagnosticsRecorder* recorder = render.get_resource<DiagnosticsRecorder>();
  TimeSpanScope span(recorder, encoder, "probe");
  // The span has to end on the encoder that began it, and before that encoder is moved into the
  // queue on the next line.
  span.end(encoder);
  render.resource_mut<PendingCommandBuffers>().bypass_change_detection().push(std::move(encoder));
  Probe& p = *render.resource<ProbeRes>().probe;
  ++p.frames;
  if (on_render_thread()) ++p.on_render_thread;
}

// The frame's submission belongs to the core passes; this test submits the
// queue itself.
void submit_queue(fw::World& render) {
  auto buffers = finish_queued_command_buffers(render.resource_mut<PendingCommandBuffers>().bypass_change_detection());
  // A frame that recorded nothing makes no submission at all.
  if (!buffers.empty()) render.resource<RenderQueue>().queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
}

// Order matters here. The platform is inserted before the render plugin that picks an adapter from
// it, and the render sub-app can be fetched only after that plugin has been added. finish() and
// cleanup() are called by hand because the tests drive the app with update() and not with a
// runner.
fw::App diagnostics_app(bool pipelined, const std::shared_ptr<Probe>& probe) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::TimePlugin{}, fw::AssetPlugin{}, fw::ImagePlugin{});
  app.insert_resource(testing::platform({testing::adapter("Test GPU", gpu_core::DeviceType::DiscreteGpu)}));
  RenderPlugin plugin;
  plugin.render_creation = RenderCreation::automatic(WebvaneSettings::from_env(testing::FakeEnv{}.env()));
  app.add_plugins(std::move(plugin));
  app.add_plugins(RenderDiagnosticsPlugin{});
  fw::SubApp& sub = app.sub_app(fw::RenderApp{});
  sub.insert_resource(ProbeRes{probe});
  sub.add_systems(RenderGraph{}, fw::SystemConfigs(fw::system("probe_pass", &probe_pass)).in_set(RenderGraphSystems::Render));
  // Placed in the Submit set, apart from the probe pass in Render, so that the frame's encoder is
  // already queued when the queue is submitted.
  sub.add_systems(RenderGraph{}, fw::SystemConfigs(fw::system("submit_queue", &submit_queue)).in_set(RenderGraphSystems::Submit));
  if (pipelined) app.add_plugins(PipelinedRenderingPlugin{});
  app.finish();
  app.cleanup();
  return app;
}

TEST(RenderDiagnosticsPlugin, gpu_times_of_the_software_back_end_reach_the_store_frames_later) {
  for (bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "pipelined" : "same thread");
    auto probe = std::make_shared<Probe>();
    {
      // The app lives only inside this block. Its destruction completes the last pipelined frame,
      // without which the exact count of 8 below could come up one short.
      fw::App app = diagnostics_app(pipelined, probe);
      const fw::DiagnosticPath gpu("render/probe/elapsed_gpu");
      const fw::DiagnosticPath cpu("render/probe/elapsed_cpu");
      int first_seen = -1;
      for (int frame = 1; frame <= 8; ++frame) {
        app.update();
        const fw::Diagnostic* d = app.world().resource<fw::DiagnosticsStore>().get(gpu);
        // Remembers only the first frame that shows a GPU value. It must be later than frame 1,
        // and -1 would mean that none ever arrived.
        if (d && first_seen < 0) first_seen = frame;
      }
      ASSERT_GT(first_seen, 1) << "measurements arrive one or more frames late";
      const fw::DiagnosticsStore& store = app.world().resource<fw::DiagnosticsStore>();
      const fw::Diagnostic* d = store.get(gpu);
      ASSERT_NE(d, nullptr);
      // The unit explains the number below: 1000 ticks of 1 ns are 1000 ns, which is 0.001 ms.
      EXPECT_EQ(d->suffix(), "ms");
      // Two timestamps 1000 ticks of 1 ns apart.
      EXPECT_DOUBLE_EQ(*d->value(), 0.001);
      // Eight frames ran, but results lag behind, so the test asks for three values and not for
      // eight.
      EXPECT_GE(d->history().size(), 3u);
      ASSERT_NE(store.get(cpu), nullptr);
      EXPECT_GE(app.world().resource<RenderMeasurementsDelivered>().lists, 3u);
    }  // waits for a frame still being rendered
    EXPECT_EQ(probe->frames.load(), 8);
    // Either every frame runs on the render thread or none does; a mixture would fail in both
    // modes.
    EXPECT_EQ(probe->on_render_thread.load(), pipelined ? 8 : 0);
  }
}

// The main world's side: two render frames finish before one main frame,
// so only the newer list reaches the store, every value at one time; a path
// keeps the suffix its first value brought.
TEST(RenderDiagnosticsSync, only_the_newest_list_arrives_at_one_time_and_a_path_keeps_its_first_suffix) {
  fw::World main;
  // The world gets a copy of the slot, yet lists stored through this one reach it, so copies share
  // their contents.
  const RenderMeasurementSlot slot;
  main.insert_resource(slot);
  main.insert_resource(fw::DiagnosticsStore{});
  main.insert_resource(RenderMeasurementsDelivered{});
  fw::Schedule sync(fw::label<fw::PreUpdate>());
  sync.add_systems(fw::system("sync", &diagnostic::sync_render_measurements));
  const fw::DiagnosticPath a("render/a/elapsed_cpu"), b("render/b/elapsed_cpu"), old("render/old/elapsed_cpu");

  slot.store({{old, "ms", 9.0}});
  // Stored before any sync, so it replaces the list above instead of being added to it. The path
  // old is therefore never seen by the store.
  slot.store({{a, "ms", 1.0}, {b, "ms", 2.0}});
  sync.run(main);
  const fw::DiagnosticsStore& store = main.resource<fw::DiagnosticsStore>();
  EXPECT_EQ(store.get(old), nullptr) << "the list nobody took was replaced";
  ASSERT_NE(store.get(a), nullptr);
  ASSERT_NE(store.get(b), nullptr);
  EXPECT_EQ(*store.get(a)->value(), 1.0);
  EXPECT_EQ(*store.get(b)->value(), 2.0);
  // Both values carry the time of the one delivery, so they can be matched up as belonging to the
  // same frame.
  EXPECT_EQ(store.get(a)->measurement()->time, store.get(b)->measurement()->time);
  // Two lists were stored but only one was taken; the counter follows deliveries.
  EXPECT_EQ(main.resource<RenderMeasurementsDelivered>().lists, 1u);

  sync.run(main);  // nothing stored: nothing changes
  EXPECT_EQ(store.get(a)->history().size(), 1u);
  EXPECT_EQ(main.resource<RenderMeasurementsDelivered>().lists, 1u);

  slot.store({{a, "", 3.0}});
  sync.run(main);
  // The path already has its suffix from the first value, so this delivery only adds to the
  // history, which grows from 1 entry to 2.
  EXPECT_EQ(store.get(a)->suffix(), "ms");
  EXPECT_EQ(*store.get(a)->value(), 3.0);
  EXPECT_EQ(store.get(a)->history().size(), 2u);
}

}  // namespace
}  // namespace kelvo::render
