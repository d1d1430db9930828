// The main opaque 3D pass: its viewport rule, the pass recorded for empty
// phases (the colour target's first-use clear reaches the GPU), nothing for
// a view missing a phase, a failing draw logged without stopping the pass,
// and a test Opaque3d item drawn through its draw function.

#include "kelvo/render_passes/core_3d/main_opaque_pass_3d.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "test_opaque_item.hpp"

namespace kelvo::render_passes {
namespace {

using testing::PostProcessGpu;

// The override replaces the size and nothing else. Position and depth range still come from the
// camera's viewport, or are (0, 0) and 0 to 1 when it has none; with neither given there is no
// viewport at all.
TEST(MainOpaquePass3d, viewport_follows_override_then_camera) {
  fw::Viewport camera;
  camera.physical_position = {100, 50};
  camera.physical_size = {640, 360};
  camera.depth_min = 0.2f;
  camera.depth_max = 0.8f;
  const fw::MainPassResolutionOverride half{{320, 180}};
  struct Row {
    const char* name;
    std::optional<fw::Viewport> camera;
    // Null means that the view has no override.
    const fw::MainPassResolutionOverride* override_size;
    std::optional<render::Viewport> expected;
  };
  const Row rows[] = {
      {"override with a camera viewport", camera, &half, render::Viewport{100, 50, 320, 180, 0.2f, 0.8f}},
      {"override without one", std::nullopt, &half, render::Viewport{0, 0, 320, 180, 0.0f, 1.0f}},
      {"camera viewport alone", camera, nullptr, render::Viewport{100, 50, 640, 360, 0.2f, 0.8f}},
      {"neither", std::nullopt, nullptr, std::nullopt},
  };
  // The resolve pass's case: an override of 1600 × 900 at (100, 50), depth 0.25 to 0.75.
  fw::Viewport wide = camera;
  wide.depth_min = 0.25f;
  wide.depth_max = 0.75f;
  // Larger than the camera's 640 by 360 viewport, which shows that the override is taken as it is
  // and not clamped to it.
  const fw::MainPassResolutionOverride large{{1600, 900}};
  const auto resolve = main_pass_viewport(wide, &large);
  ASSERT_TRUE(resolve.has_value());
  EXPECT_EQ(resolve->x, 100u);
  EXPECT_EQ(resolve->y, 50u);
  EXPECT_EQ(resolve->width, 1600u);
  EXPECT_EQ(resolve->height, 900u);
  EXPECT_EQ(resolve->min_depth, 0.25f);
  EXPECT_EQ(resolve->max_depth, 0.75f);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = main_pass_viewport(row.camera, row.override_size);
    // Presence is compared first, so the expected value is dereferenced only when it exists.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->x, row.expected->x);
    EXPECT_EQ(got->y, row.expected->y);
    EXPECT_EQ(got->width, row.expected->width);
    EXPECT_EQ(got->height, row.expected->height);
    EXPECT_EQ(got->min_depth, row.expected->min_depth);
    EXPECT_EQ(got->max_depth, row.expected->max_depth);
  }
}

constexpr std::uint32_t W = 8, H = 4;
// COPY_SRC lets a test read the target back, and COPY_DST lets it upload the source texture, which
// is created through the same helper.
constexpr std::uint32_t USAGE = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING |
                                gpu_core::texture_usage::COPY_SRC | gpu_core::texture_usage::COPY_DST;

// One view with everything the pass reads, except its phase entries, which each test adds. The
// object must stay in place, since queued draws hold a pointer to its counter.
struct OpaqueWorld {
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;
  fw::Entity view;
  render::RetainedViewEntity key{fw::Entity::from_raw(77, 0), std::nullopt, 0};
  int draws = 0;

  OpaqueWorld() {
    fw::testing::init_task_pools();
    insert_main_pass_resources(world, gpu);
    render::ExtractedView extracted;
    extracted.retained_view_entity = key;
    const gpu_core::Color clear{0.25, 0.5, 0.75, 1.0};
    // Both main textures get the same clear colour, so the expected result does not depend on
    // which one the pass writes to.
    render::ViewTarget target(render::ColorAttachment(main("a"), {}, {}, clear), render::ColorAttachment(main("b"), {}, {}, clear));
    render::CachedTexture depth = textures.get(
        gpu.device, PostProcessGpu::descriptor("depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                                               gpu_core::texture_usage::RENDER_ATTACHMENT));
    view = world
               .spawn(render::ExtractedCamera{}, std::move(extracted), std::move(target),
                      render::ViewDepthStencilTexture::create(std::move(depth), 0.0f, std::nullopt),
                      render::ViewUniformOffset{0})
               .id();
    // The pass learns which view to draw from this resource, not from a parameter.
    world.insert_resource(render::CurrentView{view});
  }
  render::CachedTexture main(const char* label) {
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, gpu_core::TextureFormat::Rgba16Float, USAGE));
  }
  // Creates empty phase entries for the view. A phase left out has no entry at all, which the pass
  // must treat differently from an empty one.
  void phases(bool opaque, bool alpha) {
    if (opaque) world.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
    if (alpha) world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
  }
  // One non-mesh item in the opaque phase, drawn by `draw`.
  void opaque_item(std::unique_ptr<TestDraw> draw) {
    // Set here so that every item added through this method counts into the same counter.
    draw->draws = &draws;
    add_opaque_item(world, key, view, std::move(draw));
  }
  // Runs the pass inside a real Core3d schedule, in its usual set. This only records and queues
  // commands; the GPU sees nothing until submit().
  void run() {
    fw::Schedule s = build_core_3d_schedule();
    s.add_systems(fw::SystemConfigs(fw::system("main_opaque_pass_3d", &main_opaque_pass_3d)).in_set(Core3dPassSet::MainPass));
    s.run(world);
  }
  std::size_t queued() { return world.resource<render::PendingCommandBuffers>().entries.size(); }
  // Finishes the queued recordings, submits them and flushes, so that the log and the pixels can
  // be checked afterwards.
  void submit() {
    auto buffers = render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
  }
  const render::ViewTarget& target() { return *world.get<render::ViewTarget>(view); }
};

TEST(MainOpaquePass3d, a_view_missing_either_phase_records_nothing) {
  // The three pairs cover each phase missing alone and both missing together, each in a new world
  // so that nothing queued carries over.
  for (const auto& [opaque, alpha] : {std::pair{true, false}, std::pair{false, true}, std::pair{false, false}}) {
    OpaqueWorld o;
    o.phases(opaque, alpha);
    o.run();
    EXPECT_EQ(o.queued(), 0u);
  }
}

TEST(MainOpaquePass3d, empty_phases_still_record_the_pass_and_clear_the_target) {
  OpaqueWorld o;
  o.phases(true, true);
  // Drops the setup calls, so the lines searched below come from the run and the submit.
  o.gpu.core().clear_call_log();
  o.run();
  ASSERT_EQ(o.queued(), 1u);
  o.submit();
  bool recorded = false;
  for (const auto& line : o.gpu.core().call_log()) recorded = recorded || line == "exec begin_render_pass 'main_opaque_pass_3d'";
  EXPECT_TRUE(recorded);
  // Pixels are checked only where the backend really draws; the log check above holds either way.
  if (PostProcessGpu::drawing()) {
    const auto texels = testing::from_half_bytes(o.gpu.read(o.target().main_texture()));
    ASSERT_EQ(texels.size(), W * H);
    for (const auto& t : texels) {
      // Exact comparison works because 0.25, 0.5, 0.75 and 1 can all be represented in a 16-bit
      // float.
      EXPECT_EQ(t.r, 0.25f);
      EXPECT_EQ(t.g, 0.5f);
      EXPECT_EQ(t.b, 0.75f);
      EXPECT_EQ(t.a, 1.0f);
    }
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(MainOpaquePass3d, a_failing_opaque_draw_is_logged_and_the_pass_goes_on) {
  OpaqueWorld o;
  o.phases(true, true);
  // This draw is given neither a pipeline nor a bind group, so it reports a failure when called.
  o.opaque_item(std::make_unique<TestDraw>());
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  o.run();
  // A count of 1 shows that the failure came from the draw function itself, not from the item
  // being skipped.
  EXPECT_EQ(o.draws, 1);
  EXPECT_TRUE(logs.contains("Error encountered while rendering the opaque phase RenderCommandFailure(\"no mesh\")"))
      << (logs.messages().empty() ? "" : logs.messages().front());
  // The pass still ends properly and its commands are queued in spite of the error.
  EXPECT_EQ(o.queued(), 1u);
}

TEST(MainOpaquePass3d, an_opaque_item_draws_through_its_draw_function) {
  OpaqueWorld o;
  o.phases(true, true);
  // The item: a fullscreen triangle of a constant source texture.
  const BlitPipeline blit = o.gpu.blit_pipeline();
  const render::RenderPipeline* pipeline = opaque_item_pipeline(o.gpu.cache, blit);
  ASSERT_NE(pipeline, nullptr);
  render::CachedTexture source = o.main("source");
  std::vector<testing::HalfTexel> texels(W * H, {1.0f, 0.0f, 0.5f, 1.0f});
  // The row pitch is 8 texels of 8 bytes each, four 16-bit channels per texel, hence 64 bytes.
  o.gpu.write(source.texture, testing::to_half_bytes(texels), W * 8, {W, H, 1});
  const render::BindGroup group = blit.create_bind_group(o.gpu.device, source.default_view, o.gpu.cache);
  auto draw = std::make_unique<TestDraw>();
  draw->pipeline = pipeline;
  // The draw keeps plain pointers to the group and the pipeline, so the local group has to live
  // until the pass has run.
  draw->bind_group = &group;
  o.opaque_item(std::move(draw));
  o.run();
  EXPECT_EQ(o.draws, 1);
  o.submit();
  if (PostProcessGpu::drawing()) {
    const auto got = testing::from_half_bytes(o.gpu.read(o.target().main_texture()));
    // Red, green and blue each differ from the clear colour, so a pass that merely cleared would
    // fail. Alpha is 1 in both cases and would prove nothing.
    for (const auto& t : got) {
      EXPECT_EQ(t.r, 1.0f);
      EXPECT_EQ(t.g, 0.0f);
      EXPECT_EQ(t.b, 0.5f);
    }
  }
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::render_passes
