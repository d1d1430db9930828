// The main transparent 3D pass: nothing for a missing or empty phase, nor on
// an OIT view without a ready resolve pipeline; a failing draw logged with
// the phase's name; and three sorted quads blended back to front on the GPU
// as the C++ blend does, over the opaque colour.

#include "kelvo/render_passes/core_3d/main_transparent_pass_3d.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fw/ecs/schedule.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/reference/oit_model.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/quad_draws.hpp"

namespace kelvo::render_passes {
namespace {

using testing::HalfTexel;
using testing::PostProcessGpu;

// The rectangles below all fit this target: the one reaching furthest down ends at row 3 + 5 = 8,
// which is H.
constexpr std::uint32_t W = 16, H = 8;
constexpr std::uint32_t USAGE = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING |
                                gpu_core::texture_usage::COPY_SRC | gpu_core::texture_usage::COPY_DST;
// Every component is a binary fraction that a half float holds exactly, so the background itself
// brings no rounding error into the pixel comparison.
constexpr HalfTexel OPAQUE_CLEAR{0.25f, 0.5f, 0.75f, 1.0f};

// A render world with one 3D camera view, enough to run the transparent pass by itself. Use it in
// this order: queue draws with item(), sort the phase if order matters, run(), then submit()
// before reading pixels. The draw functions keep a pointer to `draws`, so an instance must stay
// where it was built. `gpu` is declared first and therefore destroyed after the world that uses
// its device.
struct TransparentWorld {
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;
  fw::Entity view;
  render::RetainedViewEntity key{fw::Entity::from_raw(78, 0), std::nullopt, 0};
  render::CorePassCounts counts;
  int draws = 0;

  TransparentWorld() {
    fw::testing::init_task_pools();
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderQueue{gpu.queue});
    world.insert_resource(render::PendingCommandBuffers{});
    world.insert_resource(render::DrawFunctions<Transparent3d>{});
    world.insert_resource(render::ViewSortedRenderPhases<Transparent3d>{});
    // The pipeline cache leaves `gpu` here and belongs to the world from now on; cache() is the
    // way to reach it.
    world.insert_resource(std::move(gpu.cache));
    // The world gets a copy, yet the tests read the totals through the `counts` member: both
    // copies point at the same counters.
    world.insert_resource(counts);
    render::ExtractedView extracted;
    // The same key is used by phase(), which is how the pass finds the items queued for this view.
    extracted.retained_view_entity = key;
    const gpu_core::Color clear{OPAQUE_CLEAR.r, OPAQUE_CLEAR.g, OPAQUE_CLEAR.b, OPAQUE_CLEAR.a};
    render::ViewTarget target(render::ColorAttachment(main("a"), {}, {}, clear),
                              render::ColorAttachment(main("b"), {}, {}, clear));
    render::CachedTexture depth = textures.get(
        gpu.device, PostProcessGpu::descriptor("depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                                               gpu_core::texture_usage::RENDER_ATTACHMENT));
    view = world
               .spawn(render::ExtractedCamera{}, std::move(extracted), std::move(target),
                      render::ViewDepthStencilTexture::create(std::move(depth), 0.0f, std::nullopt))
               .id();
    // No camera driver runs in these tests, so the current view is set by hand.
    world.insert_resource(render::CurrentView{view});
  }
  render::CachedTexture main(const char* label) {
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, gpu_core::TextureFormat::Rgba16Float, USAGE));
  }
  // Creates the view's phase on first use and returns it. Later calls must keep what is queued:
  // item() goes through here for each quad and the test once more to sort, and all three quads are
  // still drawn.
  render::SortedRenderPhase<Transparent3d>& phase() {
    return world.resource_mut<render::ViewSortedRenderPhases<Transparent3d>>().write().prepare_for_new_frame(key);
  }
  // One item at `distance`, drawn by `draw`.
  void item(float distance, std::unique_ptr<testing::QuadDraw<Transparent3d>> draw, std::uint32_t id) {
    draw->draws = &draws;
    Transparent3d t;
    t.entity_pair = render::PhaseEntity{fw::Entity::from_raw(id, 0), fw::Entity::from_raw(id, 0)};
    // The id also serves as the type key under which the draw function is registered, so each item
    // in a test needs its own id to get its own function.
    t.draw_function_index = world.resource<render::DrawFunctions<Transparent3d>>().write()->add(fw::TypeId(id), std::move(draw));
    t.distance = distance;
    phase().insert(t);
  }
  // Builds a new schedule on each call, so a test may run the pass repeatedly. The world is kept
  // between calls, and with it the queued command buffers and the counters.
  void run() {
    fw::Schedule s = build_core_3d_schedule();
    s.add_systems(fw::SystemConfigs(fw::system("main_transparent_pass_3d", &main_transparent_pass_3d))
                      .in_set(Core3dPassSet::MainPass));
    s.run(world);
  }
  std::size_t queued() { return world.resource<render::PendingCommandBuffers>().entries.size(); }
  // The pass only queues its command buffers; nothing reaches the GPU until they are finished and
  // submitted here. The flush comes before any readback.
  void submit() {
    auto buffers =
        render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
  }
  const render::ViewTarget& target() { return *world.get<render::ViewTarget>(view); }
  render::PipelineCache& cache() { return world.resource_mut<render::PipelineCache>().bypass_change_detection(); }
};

// The first run finds no phase for the view, the second finds one without items. Both take the
// same exit, hence a skip count of 2.
TEST(MainTransparentPass3d, a_missing_or_empty_phase_records_nothing_and_counts_the_skip) {
  TransparentWorld t;
  t.run();
  EXPECT_EQ(t.queued(), 0u);
  t.phase();
  t.run();
  EXPECT_EQ(t.queued(), 0u);
  EXPECT_EQ(t.counts.counts->transparent_3d_empty.load(), 2u);
  EXPECT_EQ(t.counts.counts->transparent_3d.load(), 0u);
}

TEST(MainTransparentPass3d, an_oit_view_waits_for_its_resolve_pipeline) {
  TransparentWorld t;
  // A draw without a pipeline: it counts its call and then fails, which the last part of this test
  // relies on.
  t.item(1.0f, std::make_unique<testing::QuadDraw<Transparent3d>>(), 1);
  t.world.insert(t.view, OrderIndependentTransparencySettings{});
  t.run();  // no resolve pipeline id
  EXPECT_EQ(t.queued(), 0u);
  // Queued but not yet created: still compiling.
  const BlitPipeline blit = t.gpu.blit_pipeline();
  BlitPipelineKey key;
  key.texture_format = gpu_core::TextureFormat::Rgba16Float;
  // An ordinary blit pipeline stands in for the resolve pipeline, since the pass is tested here
  // only on whether the id's pipeline is ready.
  const render::CachedRenderPipelineId compiling = t.cache().queue_render_pipeline(blit.specialize(key));
  t.world.insert(t.view, OitResolvePipelineId{compiling});
  t.run();
  EXPECT_EQ(t.queued(), 0u);
  // Zero calls show that the pass gave up before reaching any draw function, not merely that it
  // dropped its commands.
  EXPECT_EQ(t.draws, 0);
  t.cache().block_on_render_pipeline(compiling);
  // Capturing starts after the two skipped runs, so the message found must come from the third.
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  t.run();
  // A failed draw does not discard the pass: its command buffer is still queued and the pass still
  // counted.
  EXPECT_EQ(t.queued(), 1u);
  EXPECT_EQ(t.draws, 1);
  EXPECT_TRUE(logs.contains("Error encountered while rendering the transparent phase RenderCommandFailure(\"no mesh\")"))
      << (logs.messages().empty() ? "" : logs.messages().front());
  EXPECT_EQ(t.counts.counts->transparent_3d.load(), 1u);
}

// Worked through at pixel (6, 3), which all three quads cover, in RGB: clear (0.25, 0.5, 0.75);
// blue at 0.75 gives (0.0625, 0.125, 0.9375); green at 0.25 gives (0.0469, 0.3438, 0.7031); red at
// 0.5 gives (0.5234, 0.1719, 0.3516). In the listed order red would end at 0.1172, so a wrong
// order cannot pass.
TEST(MainTransparentPass3d, three_sorted_quads_blend_back_to_front_over_the_opaque_colour) {
  TransparentWorld t;
  // Standing in for the opaque colour: the target's first-use clear,
  // which this pass takes as the first to use it.
  const BlitPipeline blit = t.gpu.blit_pipeline();
  const render::CachedRenderPipelineId pipeline =
      testing::quad_pipeline(t.cache(), blit, fw::BlendState::alpha_blending());
  ASSERT_NE(t.cache().get_render_pipeline(pipeline), nullptr);
  struct Quad {
    float distance;
    HalfTexel colour;
    render::Viewport rect;
  };
  // Listed out of order; the sort puts the farthest (most negative) first.
  const Quad quads[] = {
      {-1.0f, {1.0f, 0.0f, 0.0f, 0.5f}, {2, 1, 8, 5}},
      {-3.0f, {0.0f, 0.0f, 1.0f, 0.75f}, {6, 2, 8, 5}},
      {-2.0f, {0.0f, 1.0f, 0.0f, 0.25f}, {4, 3, 8, 5}},
  };
  std::uint32_t id = 1;
  for (const Quad& q : quads) {
    auto draw = std::make_unique<testing::QuadDraw<Transparent3d>>();
    draw->pipeline = pipeline;
    draw->bind_group = testing::constant_colour_group(t.gpu, t.cache(), blit, q.colour, 1, 1);
    draw->quad = q.rect;
    t.item(q.distance, std::move(draw), id++);
  }
  // Insertion left the distances as -1, -3, -2; sorting makes them -3, -2, -1 before the pass
  // walks the phase.
  t.phase().sort();
  t.run();
  ASSERT_EQ(t.queued(), 1u);
  t.submit();
  EXPECT_EQ(t.draws, 3);
  // Where nothing is really drawn, the test ends with the recording and the draw count checked and
  // no pixels compared.
  if (!PostProcessGpu::drawing()) return;
  const auto got = testing::from_half_bytes(t.gpu.read(t.target().main_texture()));
  ASSERT_EQ(got.size(), W * H);
  // Written out by hand instead of read from the phase, so a faulty sort cannot also change the
  // expected picture.
  std::vector<const Quad*> back_to_front{&quads[1], &quads[2], &quads[0]};
  std::vector<std::uint8_t> png(W * H * 4);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      reference::Rgba want{OPAQUE_CLEAR.r, OPAQUE_CLEAR.g, OPAQUE_CLEAR.b, OPAQUE_CLEAR.a};
      for (const Quad* q : back_to_front) {
        // The rectangles are half-open: x = 2 with width 8 covers columns 2 to 9.
        if (x < q->rect.x || x >= q->rect.x + q->rect.width || y < q->rect.y || y >= q->rect.y + q->rect.height) continue;
        want = reference::alpha_blend({q->colour.r, q->colour.g, q->colour.b, q->colour.a}, want);
      }
      const HalfTexel& g = got[y * W + x];
      SCOPED_TRACE(testing::half_round(want[0]));
      // Half floats between 0.5 and 1 lie about 0.0005 apart, so the tolerance allows roughly four
      // steps of rounding over the three blends.
      EXPECT_NEAR(g.r, want[0], 2e-3f) << x << "," << y;
      EXPECT_NEAR(g.g, want[1], 2e-3f) << x << "," << y;
      EXPECT_NEAR(g.b, want[2], 2e-3f) << x << "," << y;
      const float c[3] = {g.r, g.g, g.b};
      // Rounds to the nearest byte: 0.25 * 255 + 0.5 = 64.25, stored as 64. The clamp keeps the
      // cast within a byte's range.
      for (int k = 0; k < 3; ++k)
        png[(y * W + x) * 4 + k] = static_cast<std::uint8_t>(std::clamp(c[k], 0.0f, 1.0f) * 255.0f + 0.5f);
      png[(y * W + x) * 4 + 3] = 255;
    }
  }
  // The picture is for looking at; a failed write does not fail the test.
  std::filesystem::create_directories(KELVO_TEST_PNG_DIR);
  (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, png, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      std::filesystem::path(KELVO_TEST_PNG_DIR) / "main_transparent_pass_3d_quads.png");
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::render_passes
