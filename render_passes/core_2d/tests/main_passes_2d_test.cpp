// The main 2D passes: the opaque pass records (and clears) with empty phases
// but nothing without its alpha-mask phase, the transparent pass nothing for
// an empty phase; the camera viewport is set and a resolution override is
// not; failing draws logged with their phase names; and a 2D view's opaque,
// alpha-masked and transparent items drawn in its viewport on the GPU as
// the C++ blend says.

#include "kelvo/render_passes/core_2d/main_passes_2d.hpp"
#include "kelvo/render_passes/prepass/prepass_passes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fw/ecs/schedule.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/reference/oit_model.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/quad_draws.hpp"

namespace kelvo::render_passes {
namespace {

using testing::HalfTexel;
using testing::PostProcessGpu;

// A viewport covering the right half of a 1280x720 target must come back with position, size and
// depth range unchanged when no override is given. A camera without a viewport must yield no
// value, which the passes take as a reason not to call set_camera_viewport.
TEST(MainPasses2d, the_camera_viewport_is_used_as_it_is) {
  fw::Viewport right;
  right.physical_position = {640, 0};
  right.physical_size = {640, 720};
  right.depth_min = 0.0f;
  right.depth_max = 1.0f;
  const auto v = main_pass_viewport(right, nullptr);  // the 2D passes pass no override
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->x, 640u);
  EXPECT_EQ(v->y, 0u);
  EXPECT_EQ(v->width, 640u);
  EXPECT_EQ(v->height, 720u);
  EXPECT_EQ(v->min_depth, 0.0f);
  EXPECT_EQ(v->max_depth, 1.0f);
  EXPECT_FALSE(main_pass_viewport(std::nullopt, nullptr).has_value());
}

// Small enough to check every pixel; the right half is a 16x16 square starting at x = 16.
constexpr std::uint32_t W = 32, H = 16;
// COPY_SRC is needed to read the pixels back, RENDER_ATTACHMENT to draw into the texture.
constexpr std::uint32_t USAGE = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING |
                                gpu_core::texture_usage::COPY_SRC | gpu_core::texture_usage::COPY_DST;
// Each channel is exactly representable as a half float, so the cleared pixels can be compared
// with EXPECT_EQ instead of a tolerance.
constexpr HalfTexel CLEAR{0.25f, 0.5f, 0.75f, 1.0f};

// A render world with a single 2D view and just the resources the main passes need. Call phases()
// first, then binned() or transparent() to add items, then run() to record. Read queued() before
// passes(), which finishes and submits the buffers, and pixels() after it, since nothing has
// reached the GPU until then.
struct World2d {
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;
  fw::Entity view;
  // The passes find phases through this key on the extracted view, not through the id of the
  // spawned view entity, so the two may differ.
  render::RetainedViewEntity key{fw::Entity::from_raw(79, 0), std::nullopt, 0};
  render::CorePassCounts counts;
  // Every draw item keeps a pointer to this counter, so a World2d must not be moved once items
  // were added.
  int draws = 0;
  // Gives each registered draw function a TypeId of its own, so two items of one phase type don't
  // share a registration.
  std::uint32_t next_id = 1;

  explicit World2d(std::optional<fw::Viewport> viewport = std::nullopt) {
    fw::testing::init_task_pools();
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderQueue{gpu.queue});
    world.insert_resource(render::PendingCommandBuffers{});
    world.insert_resource(render::DrawFunctions<Opaque2d>{});
    world.insert_resource(render::DrawFunctions<AlphaMask2d>{});
    world.insert_resource(render::DrawFunctions<Transparent2d>{});
    world.insert_resource(render::ViewBinnedRenderPhases<Opaque2d>{});
    world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask2d>{});
    world.insert_resource(render::ViewSortedRenderPhases<Transparent2d>{});
    // The pipeline cache now lives in the world; reach it through cache(), as gpu.cache has been
    // moved from.
    world.insert_resource(std::move(gpu.cache));
    // Inserts a copy, but the copy points at the same counters, which is how a test can read
    // views_2d from its own member.
    world.insert_resource(counts);
    render::ExtractedView extracted;
    extracted.retained_view_entity = key;
    render::ExtractedCamera camera;
    camera.viewport = viewport;
    const gpu_core::Color clear{CLEAR.r, CLEAR.g, CLEAR.b, CLEAR.a};
    render::ViewTarget target(render::ColorAttachment(main("a"), {}, {}, clear),
                              render::ColorAttachment(main("b"), {}, {}, clear));
    render::CachedTexture depth = textures.get(
        gpu.device, PostProcessGpu::descriptor("depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                                               gpu_core::texture_usage::RENDER_ATTACHMENT));
    // The 4x4 resolution override is there to be ignored: if a 2D pass began to honour it, the
    // viewport checks in the tests would fail.
    view = world
               .spawn(std::move(camera), std::move(extracted), std::move(target),
                      render::ViewDepthStencilTexture::create(std::move(depth), 0.0f, std::nullopt),
                      fw::MainPassResolutionOverride{{4, 4}})
               .id();
    // run() executes the schedule directly, without a camera driver, so the current view has to be
    // named here.
    world.insert_resource(render::CurrentView{view});
  }
  render::CachedTexture main(const char* label) {
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, gpu_core::TextureFormat::Rgba16Float, USAGE));
  }
  render::PipelineCache& cache() { return world.resource_mut<render::PipelineCache>().bypass_change_detection(); }
  // A true flag makes an empty phase under key; a false one leaves the entry missing, which the
  // opaque pass treats differently. Must come before binned() and transparent(), which dereference
  // the entry.
  void phases(bool opaque, bool alpha, bool transparent) {
    if (opaque)
      world.resource_mut<render::ViewBinnedRenderPhases<Opaque2d>>().write().prepare_for_new_frame(
          key, render::GpuPreprocessingLevel::Off);
    if (alpha)
      world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask2d>>().write().prepare_for_new_frame(
          key, render::GpuPreprocessingLevel::Off);
    if (transparent) world.resource_mut<render::ViewSortedRenderPhases<Transparent2d>>().write().prepare_for_new_frame(key);
  }
  // Registers the draw for phase type P and stores the returned index in the batch set key, which
  // is what ties the phase entry to its draw. The counter is attached first, because draw is null
  // after the move.
  template <class P>
  void binned(std::unique_ptr<testing::QuadDraw<P>> draw) {
    draw->draws = &draws;
    render::PhaseBatchSetKey set;
    set.draw_function = world.resource<render::DrawFunctions<P>>().write()->add(fw::TypeId(next_id++), std::move(draw));
    world.resource_mut<render::ViewBinnedRenderPhases<P>>().write().get(key)->add(
        set, render::PhaseBinKey{}, render::PhaseEntity{view, view}, 0, render::BinKind::NonMeshItem);
  }
  // Like binned(), but each item gets an entity of its own, numbered from next_id before the
  // increment. The item goes straight into the sorted phase; run() adds no sort_sorted_phases
  // system.
  void transparent(float depth, std::unique_ptr<testing::QuadDraw<Transparent2d>> draw) {
    draw->draws = &draws;
    Transparent2d t;
    const fw::Entity e = fw::Entity::from_raw(next_id, 0);
    t.entity_pair = render::PhaseEntity{e, e};
    t.draw_function_index =
        world.resource<render::DrawFunctions<Transparent2d>>().write()->add(fw::TypeId(next_id++), std::move(draw));
    t.sort_depth = depth;
    world.resource_mut<render::ViewSortedRenderPhases<Transparent2d>>().write().get(key)->insert(t);
  }
  // Builds the schedule afresh with the two passes chained as in the plugin. Tonemapping and
  // upscaling are left out, so the pixels read back are what the main passes wrote.
  void run() {
    fw::Schedule s = build_core_2d_schedule();
    s.add_systems(fw::chain(fw::system("main_opaque_pass_2d", &main_opaque_pass_2d),
                            fw::system("main_transparent_pass_2d", &main_transparent_pass_2d))
                      .in_set(Core2dPassSet::MainPass));
    s.run(world);
  }
  std::size_t queued() { return world.resource<render::PendingCommandBuffers>().entries.size(); }
  // Submits the recorded buffers and returns the executed begin_render_pass and set_viewport lines
  // in order.
  std::vector<std::string> passes() {
    auto buffers =
        render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    // Cleared just before the submit, so lines from setting up textures and pipelines don't mix
    // with those of the passes.
    gpu.core().clear_call_log();
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    for (const auto& line : gpu.core().call_log())
      if (line.rfind("exec begin_render_pass", 0) == 0 || line.rfind("exec set_viewport", 0) == 0) out.push_back(line);
    return out;
  }
  std::vector<HalfTexel> pixels() { return testing::from_half_bytes(gpu.read(world.get<render::ViewTarget>(view)->main_texture())); }
};

// With all three phases present but empty, the opaque pass is still recorded because it clears the
// targets, while the transparent function returns before opening one. Hence one command buffer and
// one counted view.
TEST(MainPasses2d, empty_phases_clear_through_the_opaque_pass_and_skip_the_transparent_one) {
  World2d w;
  w.phases(true, true, true);
  w.run();
  ASSERT_EQ(w.queued(), 1u);
  const auto passes = w.passes();
  ASSERT_FALSE(passes.empty());
  EXPECT_EQ(passes.front(), "exec begin_render_pass 'main_opaque_pass_2d'");
  for (const auto& p : passes) EXPECT_EQ(p.find("main_transparent_pass_2d"), std::string::npos);
  // No camera viewport: none is set, the resolution override is not used.
  for (const auto& p : passes) EXPECT_EQ(p.rfind("exec set_viewport", 0), std::string::npos) << p;
  EXPECT_EQ(w.counts.counts->views_2d.load(), 1u);
  // Pixels are compared only when the GPU backend really draws; the checks on recorded passes hold
  // either way.
  if (PostProcessGpu::drawing()) {
    for (const auto& t : w.pixels()) {
      EXPECT_EQ(t.r, CLEAR.r);
      EXPECT_EQ(t.b, CLEAR.b);
    }
  }
  PostProcessGpu::expect_no_validation_errors();
}

// The opaque entry exists but the alpha mask one doesn't, so the opaque function returns early.
// The transparent entry is missing too, which leaves the queue empty.
TEST(MainPasses2d, a_view_without_its_alpha_mask_phase_records_no_opaque_pass) {
  World2d w;
  w.phases(true, false, false);
  w.run();
  EXPECT_EQ(w.queued(), 0u);
}

// The draws are given no pipeline, bind group or quad, so each one fails with the "no mesh" error.
// All three must still be tried: a failing opaque item may not stop the alpha mask phase or the
// transparent pass.
TEST(MainPasses2d, failing_draws_are_logged_with_their_phase_names_and_the_passes_go_on) {
  World2d w;
  w.phases(true, true, true);
  w.binned<Opaque2d>(std::make_unique<testing::QuadDraw<Opaque2d>>());
  w.binned<AlphaMask2d>(std::make_unique<testing::QuadDraw<AlphaMask2d>>());
  w.transparent(0.0f, std::make_unique<testing::QuadDraw<Transparent2d>>());
  // Has to exist before run(), since the errors are logged while recording.
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  w.run();
  EXPECT_EQ(w.draws, 3);
  for (const char* phase : {"2d opaque", "2d alpha mask", "transparent 2D"}) {
    SCOPED_TRACE(phase);
    EXPECT_TRUE(logs.contains(std::string("Error encountered while rendering the ") + phase +
                              " phase RenderCommandFailure(\"no mesh\")"));
  }
  EXPECT_EQ(w.queued(), 2u);  // one command buffer per pass
}

// Draws one item per phase with the camera limited to the right half, then compares every pixel
// with a value computed on the CPU. The left half must keep the clear colour although the opaque
// item fills its whole viewport.
TEST(MainPasses2d, opaque_alpha_masked_and_transparent_items_draw_inside_the_camera_viewport) {
  fw::Viewport right;
  right.physical_position = {16, 0};
  right.physical_size = {16, 16};
  World2d w(right);
  w.phases(true, true, true);
  const BlitPipeline blit = w.gpu.blit_pipeline();
  // No blend state, so this pipeline overwrites what is there; the one below mixes by source
  // alpha.
  const render::CachedRenderPipelineId replace = testing::quad_pipeline(w.cache(), blit, std::nullopt);
  const render::CachedRenderPipelineId blend = testing::quad_pipeline(w.cache(), blit, fw::BlendState::alpha_blending());
  // Stops here if a pipeline isn't ready, as the draws would otherwise fail for a reason unrelated
  // to the passes.
  ASSERT_NE(w.cache().get_render_pipeline(replace), nullptr);
  ASSERT_NE(w.cache().get_render_pipeline(blend), nullptr);
  // P appears in no parameter, so it can't be deduced and the calls below have to spell out
  // template operator().
  auto item = [&]<class P>(render::CachedRenderPipelineId pipeline, HalfTexel colour, std::optional<render::Viewport> quad) {
    auto d = std::make_unique<testing::QuadDraw<P>>();
    d->pipeline = pipeline;
    d->bind_group = testing::constant_colour_group(w.gpu, w.cache(), blit, colour, 1, 1);
    d->quad = quad;
    return d;
  };
  const HalfTexel red{1.0f, 0.0f, 0.0f, 1.0f}, green{0.0f, 1.0f, 0.0f, 1.0f}, blue{0.0f, 0.0f, 1.0f, 0.5f};
  // Given in target pixels, not relative to the camera viewport. The rectangles overlap at x 20 to
  // 23, y 4 to 7, so the glass covers green there and red elsewhere.
  const render::Viewport mask_rect{18, 2, 6, 6}, glass_rect{20, 4, 8, 8};
  w.binned<Opaque2d>(item.template operator()<Opaque2d>(replace, red, std::nullopt));  // the whole viewport
  w.binned<AlphaMask2d>(item.template operator()<AlphaMask2d>(replace, green, mask_rect));
  w.transparent(0.0f, item.template operator()<Transparent2d>(blend, blue, glass_rect));
  w.run();
  const auto passes = w.passes();
  EXPECT_EQ(w.draws, 3);
  EXPECT_NE(std::find(passes.begin(), passes.end(), "exec begin_render_pass 'main_transparent_pass_2d'"), passes.end());
  if (!PostProcessGpu::drawing()) return;
  const auto got = w.pixels();
  // Guards the got[y * W + x] indexing below.
  ASSERT_EQ(got.size(), W * H);
  auto inside = [](const render::Viewport& r, std::uint32_t x, std::uint32_t y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  };
  std::vector<std::uint8_t> png(W * H * 4);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      // Builds the expected colour in drawing order, each step replacing or blending the one
      // before. Pixel (5,5) stays clear, (17,0) is red, (19,3) is green. At (21,5) half blue over
      // green gives (0, 0.5, 0.5), and at (26,10) half blue over red gives (0.5, 0, 0.5).
      reference::Rgba want{CLEAR.r, CLEAR.g, CLEAR.b, CLEAR.a};
      if (x >= 16) want = {red.r, red.g, red.b, red.a};
      if (inside(mask_rect, x, y)) want = {green.r, green.g, green.b, green.a};
      if (inside(glass_rect, x, y)) want = reference::alpha_blend({blue.r, blue.g, blue.b, blue.a}, want);
      const HalfTexel& g = got[y * W + x];
      EXPECT_NEAR(g.r, want[0], 2e-3f) << x << "," << y;
      EXPECT_NEAR(g.g, want[1], 2e-3f) << x << "," << y;
      EXPECT_NEAR(g.b, want[2], 2e-3f) << x << "," << y;
      const float c[3] = {g.r, g.g, g.b};
      // Adding 0.5 before the cast rounds to nearest: 0.5 becomes 128 and 0.25 becomes 64. The
      // clamp keeps the value within a byte.
      for (int k = 0; k < 3; ++k) png[(y * W + x) * 4 + k] = static_cast<std::uint8_t>(std::clamp(c[k], 0.0f, 1.0f) * 255.0f + 0.5f);
      // Stored opaque whatever the target's alpha is, so the picture shows the colours unmixed.
      png[(y * W + x) * 4 + 3] = 255;
    }
  }
  // The picture is extra output for looking at: the write's result is discarded, so a failed write
  // doesn't fail the test.
  std::filesystem::create_directories(KELVO_TEST_PNG_DIR);
  (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, png, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      std::filesystem::path(KELVO_TEST_PNG_DIR) / "main_passes_2d_viewport.png");
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::render_passes
