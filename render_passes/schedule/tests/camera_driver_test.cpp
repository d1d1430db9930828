/*
 * Checks the driver, the submit step and the clear pass on a software GPU whose call log shows
 * what reached the queue and in which order. Frame builds a small render world, and its recording
 * systems write down which view ran under which schedule. Tests usually add windows and cameras,
 * call run_driver, clear the log, then call run_submit and compare log lines, counters and
 * resources. Clearing the log in between matters, since creating textures and encoders may write
 * to it as well.
 */
#include "kelvo/render_passes/schedule/camera_driver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/scene/camera.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/camera_records.hpp"

namespace kelvo::render_passes {
namespace {

using render::testing::SoftwareGpu;

// Label of the schedule given to root views, so that their runs can be told apart from Core3d
// runs.
struct OtherSchedule {};
// The two lists grow together: entry i of each describes the same run.
struct Ran {
  std::vector<fw::Entity> views;
  std::vector<fw::Label> schedules;
};

// Takes CurrentView as a required resource, so it also relies on the driver having set it before
// the schedule starts.
template <class L>
void record_view(fw::Res<render::CurrentView> view, fw::ResMut<Ran> ran) {
  ran.write().views.push_back(view->entity);
  ran.write().schedules.push_back(fw::label<L>());
}

// Members are destroyed in reverse order, so gpu, declared first, outlives the world and the
// textures made from its device.
struct Frame {
  SoftwareGpu gpu;
  fw::World render;
  std::vector<render::Texture> textures;
  std::vector<render::TextureView> views;

  Frame() {
    fw::testing::init_task_pools();
    render.insert_resource(render::RenderDevice{gpu.pair.first});
    render.insert_resource(render::RenderQueue{gpu.pair.second});
    render.insert_resource(render::PendingCommandBuffers{});
    render.insert_resource(render::SortedCameras{});
    render.insert_resource(fw::ClearColor{fw::Color::linear_rgb(0.25f, 0.5f, 1.0f)});
    render.insert_resource(Ran{});
    // Built by the function under test, so the recorder runs inside the real set chain. No Core2d
    // schedule is registered here.
    fw::Schedule core3d = build_core_3d_schedule();
    core3d.add_systems(fw::SystemConfigs(fw::system("record_3d", &record_view<Core3d>)).in_set(Core3dPassSet::MainPass));
    fw::Schedule other(fw::label<OtherSchedule>());
    other.add_systems(fw::system("record_other", &record_view<OtherSchedule>));
    render.init_resource<fw::Schedules>();
    render.resource_mut<fw::Schedules>().bypass_change_detection().insert(std::move(core3d));
    render.resource_mut<fw::Schedules>().bypass_change_detection().insert(std::move(other));
  }

  // A render-world window twin of `main` with a swap-chain view when asked.
  fw::Entity window(fw::Entity main, std::uint32_t width, std::uint32_t height, bool view) {
    render::ExtractedWindow record;
    record.physical_width = width;
    record.physical_height = height;
    if (view) {
      gpu_api::TextureDescriptor d;
      d.label = "swap chain";
      // The texture is 4 by 4 whatever size the record claims; the driver reads only the record's
      // width and height.
      d.size = {4, 4, 1};
      d.format = gpu_core::TextureFormat::Rgba8Unorm;
      d.usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC;
      // Kept in the fixture so that the texture lives as long as the frame does.
      textures.push_back(render.resource<render::RenderDevice>().create_texture(d));
      record.swap_chain_view = render::create_view(textures.back());
    }
    // Returns the render-world record's entity, not `main`. Cameras target `main`, while checks on
    // swap_chain_written need the returned one.
    return render.spawn(fw::MainEntity{main}, std::move(record)).id();
  }
  // Appends to SortedCameras without sorting, so the order of calls is the order in which the
  // driver visits the cameras.
  fw::Entity camera(std::optional<fw::NormalizedRenderTarget> target, fw::Label schedule = fw::label<Core3d>()) {
    render::ExtractedCamera c;
    c.target = std::move(target);
    c.render_graph.graph = schedule;
    const fw::Entity e = render.spawn(std::move(c)).id();
    render.resource_mut<render::SortedCameras>().write().cameras.push_back({e, 0, std::nullopt, {}});
    return e;
  }
  // Makes a new schedule for each call, so the driver's Local state starts out empty every time.
  void run_driver() {
    fw::Schedule s(fw::label<render::RenderGraph>());
    s.add_systems(fw::system("run_camera_schedules", &run_camera_schedules));
    s.run(render);
  }
  // Chained, because the clear must follow the frame's own submission.
  void run_submit() {
    fw::Schedule s(fw::label<render::RenderGraph>());
    s.add_systems(fw::chain(fw::system("submit", &submit_pending_command_buffers),
                            fw::system("no_camera_clear_pass", &no_camera_clear_pass)));
    s.run(render);
  }
  // Counts since the last clear_call_log, so a test clears the log just before the step it
  // measures.
  std::size_t submissions() { return gpu.log_lines({"queue_submit"}).size(); }
};

// Follows one full frame: a root view, two cameras sharing w1 and a camera without a window
// target, with w2 left for the clear pass.
TEST(CameraDriver, one_frame_runs_views_in_order_records_windows_and_clears_only_untouched_windows) {
  Frame f;
  const fw::Entity w1 = f.render.spawn_empty().id();  // stand-ins for main-world windows
  const fw::Entity w2 = f.render.spawn_empty().id();
  f.window(w1, 4, 4, true);
  const fw::Entity w2_record = f.window(w2, 4, 4, true);
  const fw::Entity root = f.render.spawn(RootNonCameraView{fw::label<OtherSchedule>()}).id();
  const fw::Entity a = f.camera(fw::NormalizedRenderTarget::window(w1));
  const fw::Entity b = f.camera(fw::NormalizedRenderTarget::window(w1));
  // This target names no window, so the camera runs without a size check and adds nothing to
  // CameraWindows.
  const fw::Entity image = f.camera(fw::NormalizedRenderTarget{fw::NormalizedRenderTarget::None{4, 4}});
  // The resource inserted below is a copy, but both reach the same counters through the inner
  // pointer, so this local sees the driver's increments.
  const render::CorePassCounts counts;
  f.render.insert_resource(counts);
  f.run_driver();

  const Ran& ran = f.render.resource<Ran>();
  // The root view comes first although it is not in SortedCameras; the cameras follow in the order
  // they were added.
  EXPECT_EQ(ran.views, (std::vector<fw::Entity>{root, a, b, image}));
  EXPECT_EQ(ran.schedules.front(), fw::label<OtherSchedule>());
  EXPECT_FALSE(f.render.contains_resource<render::CurrentView>());
  ASSERT_TRUE(f.render.contains_resource<CameraWindows>());
  // Cameras a and b both insert w1, and the set keeps it once.
  EXPECT_EQ(f.render.resource<CameraWindows>().windows, (std::unordered_set<fw::Entity>{w1}));

  // One pass records into the frame queue so the submission has work.
  f.render.resource_mut<render::PendingCommandBuffers>().bypass_change_detection().push(
      f.gpu.pair.first.create_command_encoder("frame"));
  f.gpu.core().clear_call_log();
  f.run_submit();
  EXPECT_EQ(f.submissions(), 2u);  // the frame, then the clear of W2
  const auto passes = f.gpu.log_lines({"exec begin_render_pass"});
  // Only w2 gets a pass: w1 was targeted, and the queued frame encoder holds no render pass.
  EXPECT_EQ(passes.size(), 1u);
  EXPECT_TRUE(f.render.get<render::ExtractedWindow>(w2_record)->swap_chain_written());
  EXPECT_FALSE(f.render.contains_resource<CameraWindows>());
  EXPECT_EQ(counts.counts->frames.load(), 1u);
  // Root, a, b and image make four schedule runs.
  EXPECT_EQ(counts.counts->views.load(), 4u);
  // The log shows two submissions but this counter shows one, because the clear is counted under
  // no_camera_clears instead.
  EXPECT_EQ(counts.counts->submissions.load(), 1u);
  EXPECT_EQ(counts.counts->no_camera_clears.load(), 1u);
}

// Five cameras, of which two run. The others fail one check each: a zero side, no window record,
// or an entity that is no longer alive.
TEST(CameraDriver, cameras_whose_window_is_missing_or_zero_sized_do_not_run) {
  Frame f;
  const fw::Entity tall = f.render.spawn_empty().id();
  const fw::Entity flat = f.render.spawn_empty().id();
  const fw::Entity gone = f.render.spawn_empty().id();
  f.window(tall, 4, 4, false);
  // The width is 4 but the height is 0, and one zero side is enough to skip the camera.
  f.window(flat, 4, 0, false);
  const fw::Entity runs = f.camera(fw::NormalizedRenderTarget::window(tall));
  f.camera(fw::NormalizedRenderTarget::window(flat));
  f.camera(fw::NormalizedRenderTarget::window(gone));
  const fw::Entity despawned = f.camera(std::nullopt);
  // The entry stays in SortedCameras after the despawn, so the driver meets a dead entity and has
  // to pass over it.
  f.render.despawn(despawned);
  // Having no target at all is not a reason to skip: the window check applies only to a target
  // that names a window.
  const fw::Entity untargeted = f.camera(std::nullopt);
  f.run_driver();
  EXPECT_EQ(f.render.resource<Ran>().views, (std::vector<fw::Entity>{runs, untargeted}));
  EXPECT_EQ(f.render.resource<CameraWindows>().windows, (std::unordered_set<fw::Entity>{tall}));
}

// With no views the driver still leaves a CameraWindows resource, so the clear pass treats every
// window as untargeted; the one without a swap-chain view is passed over.
TEST(CameraDriver, no_views_leaves_an_empty_window_set_and_the_clear_covers_every_window_with_a_texture) {
  Frame f;
  const fw::Entity with = f.window(f.render.spawn_empty().id(), 4, 4, true);
  const fw::Entity without = f.window(f.render.spawn_empty().id(), 4, 4, false);
  f.run_driver();
  EXPECT_TRUE(f.render.resource<Ran>().views.empty());
  EXPECT_TRUE(f.render.resource<CameraWindows>().windows.empty());
  f.gpu.core().clear_call_log();
  f.run_submit();
  EXPECT_EQ(f.submissions(), 1u);  // an empty frame queue is not submitted
  EXPECT_TRUE(f.render.get<render::ExtractedWindow>(with)->swap_chain_written());
  EXPECT_FALSE(f.render.get<render::ExtractedWindow>(without)->swap_chain_written());
}

// The counterpart of the empty set: with CameraWindows absent, the clear pass returns before
// looking at any window, even one that has a texture.
TEST(CameraDriver, without_a_driver_run_the_clear_pass_clears_nothing) {
  Frame f;
  const fw::Entity w = f.window(f.render.spawn_empty().id(), 4, 4, true);
  f.gpu.core().clear_call_log();
  f.run_submit();
  EXPECT_EQ(f.submissions(), 0u);
  EXPECT_FALSE(f.render.get<render::ExtractedWindow>(w)->swap_chain_written());
}

// Tries all four mixes of root view and camera, since the span closes at the first camera if there
// is one and after the loop if there is none.
TEST(CameraDriver, diagnostics_bracket_the_non_camera_views_with_two_queued_encoders) {
  for (bool root : {true, false}) {
    for (bool cameras : {true, false}) {
      SCOPED_TRACE(std::string(root ? "root" : "no root") + (cameras ? " cameras" : " no cameras"));
      Frame f;
      // Its presence in the world is what switches the span on in the driver.
      f.render.insert_resource(render::DiagnosticsRecorder(f.gpu.pair.first, 1.0f));
      // Each view queues one encoder of its own, so the span's place shows.
      fw::Schedule& core3d = fw::schedule_entry(f.render, fw::label<Core3d>());
      // Asking the context for its encoder is enough to have one created and queued; nothing needs
      // to be recorded.
      core3d.add_systems(fw::system("view_work", [](render::RenderContext ctx) { (void)ctx.command_encoder(); }));
      fw::Schedule& other = fw::schedule_entry(f.render, fw::label<OtherSchedule>());
      other.add_systems(fw::system("aux_work", [](render::RenderContext ctx) { (void)ctx.command_encoder(); }));
      if (root) f.render.spawn(RootNonCameraView{fw::label<OtherSchedule>()});
      if (cameras) f.camera(std::nullopt);
      f.gpu.core().clear_call_log();
      f.run_driver();
      std::vector<std::string> labels;
      for (const auto& line : f.gpu.log_lines({"device_create_command_encoder"}))
        labels.push_back(line.find(CAMERA_DRIVER_SPAN_ENCODER) != std::string::npos ? "span" : "view");
      // With a root view and a camera the order is span, view, span, view: four entries. With
      // neither, it is span, span: two entries, because the span opens and closes even around
      // nothing.
      std::vector<std::string> expected{"span"};
      if (root) expected.push_back("view");
      expected.push_back("span");
      if (cameras) expected.push_back("view");
      EXPECT_EQ(labels, expected);
      // Compares the queue as well as the log, so an encoder that was created but never queued
      // would fail here.
      EXPECT_EQ(f.render.resource<render::PendingCommandBuffers>().entries.size(), expected.size());
    }
  }
}

TEST(CameraDriver, view_schedules_chain_their_four_sets) {
  EXPECT_FALSE(build_core_3d_schedule().build_settings().auto_insert_apply_deferred);
  EXPECT_FALSE(build_core_2d_schedule().build_settings().auto_insert_apply_deferred);
  fw::World w;
  w.insert_resource(std::vector<std::string>{});
  fw::Schedule s = build_core_3d_schedule();
  auto note = [](const char* name) {
    return fw::system(name, [name](fw::ResMut<std::vector<std::string>> seen) { seen.write().push_back(name); });
  };
  // Added in the reverse of the expected order, so insertion order alone could not produce the
  // right result.
  s.add_systems(fw::SystemConfigs(note("post")).in_set(Core3dPassSet::PostProcess),
                fw::SystemConfigs(note("early_post")).in_set(Core3dPassSet::EarlyPostProcess),
                fw::SystemConfigs(note("main")).in_set(Core3dPassSet::MainPass),
                fw::SystemConfigs(note("prepass")).in_set(Core3dPassSet::Prepass));
  s.run(w);
  EXPECT_EQ(w.resource<std::vector<std::string>>(),
            (std::vector<std::string>{"prepass", "main", "early_post", "post"}));
  EXPECT_EQ(fw::label<Core3d>().name(), "Core3d");
  EXPECT_EQ(fw::label<Core2d>().name(), "Core2d");
}

// The camera itself is valid and untargeted, so the driver gets as far as run_schedule, where the
// unknown label is fatal.
TEST(CameraDriver, a_label_without_a_schedule_stops_the_program) {
  Frame f;
  struct Missing {};
  f.camera(std::nullopt, fw::label<Missing>());
  EXPECT_FATAL_PREFIX(f.run_driver(), "");
}

}  // namespace
}  // namespace kelvo::render_passes

namespace kelvo::render_passes {
namespace {

// Reading back a staging buffer relies on the map request following the submission that fills it,
// so the test checks the order of the two calls in the log.
TEST(CameraDriver, buffers_queued_for_mapping_are_mapped_after_the_frame_is_submitted) {
  Frame f;
  const render::RenderDevice& device = f.render.resource<render::RenderDevice>();
  render::Buffer staging = device.create_buffer(
      {"staging", 16, gpu_core::buffer_usage::MAP_READ | gpu_core::buffer_usage::COPY_DST, false});
  auto& pending = f.render.resource_mut<render::PendingCommandBuffers>().bypass_change_detection();
  pending.push(f.gpu.pair.first.create_command_encoder("frame"));
  // Captured by reference in the callback, so it must outlive the poll that delivers the result.
  int mapped = 0;
  pending.maps_after_submit.push_back({staging.object, gpu_api::MapMode::Read, [&mapped](gpu_api::MapResult r) {
                                         if (r.has_value()) ++mapped;
                                       }});
  f.gpu.core().clear_call_log();
  f.run_submit();
  EXPECT_TRUE(f.render.resource<render::PendingCommandBuffers>().maps_after_submit.empty());
  const auto calls = f.gpu.log_lines({"queue_submit", "buffer_map_async"});
  // Stops the test here if a call is missing, because the next lines index the first two entries.
  ASSERT_GE(calls.size(), 2u);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test on the
  // log line.
  EXPECT_EQ(calls[0].rfind("queue_submit", 0), 0u);
  EXPECT_EQ(calls[1].rfind("buffer_map_async", 0), 0u);
  (void)f.gpu.pair.first.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  // Checked after the poll, since map_async reports through its callback and may not have finished
  // when run_submit returns. One means the callback ran once with success.
  EXPECT_EQ(mapped, 1);
}

}  // namespace
}  // namespace kelvo::render_passes
