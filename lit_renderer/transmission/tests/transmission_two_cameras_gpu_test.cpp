// Two cameras on one window, one HDR (Rgba16Float) and one not
// (Rgba8Unorm), each with one step of screen-space transmission: the
// frame's copy textures come from prepare_view_transmission_textures, each
// view's transmissive pass copies its main texture into its own copy and
// draws a quad sampling it, and each quad shows that view's background. A
// copy shared across the two formats would fail the texture copy's
// validation and show the other camera's background. On the software back
// end the passes are recorded only.

#include <gtest/gtest.h>

#include <filesystem>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/transmission/main_transmissive_pass_3d.hpp"
#include "kelvo/lit_renderer/transmission/view_transmission_texture.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/core_3d/phase_items.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "kelvo/render_passes/testing/quad_draws.hpp"

namespace kelvo::lit_renderer {
namespace {

using namespace render_passes;
using render_passes::testing::HalfTexel;
using render_passes::testing::PostProcessGpu;

constexpr std::uint32_t W = 16, H = 8;
// Blue is the telling channel, as a copy limited to the range 0 to 1 could return at most 1.0.
constexpr HalfTexel HDR_BACKGROUND{0.25f, 0.5f, 1.5f, 1.0f};  // above 1: only an HDR copy keeps it
// Four different bytes, so swapped channels or the other camera's colour cannot pass.
constexpr std::uint8_t LDR_BACKGROUND[4] = {32, 200, 64, 255};

// What the test needs to find a camera again: the entity for its components, the key for its
// phases, and the format for its pipeline.
struct Camera {
  fw::Entity entity;
  render::RetainedViewEntity key;
  gpu_core::TextureFormat format;
};

// A world in which both cameras meet every condition for a transmission texture except having a
// transmissive item, which the test adds. The cameras have equal target and size, so only the
// format can separate their copies.
struct TwoCameras {
  PostProcessGpu gpu;
  fw::World world;
  std::vector<Camera> cameras;

  TwoCameras() {
    fw::testing::init_task_pools();
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderQueue{gpu.queue});
    world.insert_resource(render::PendingCommandBuffers{});
    // Has to be in the world before the loop, because colour() and the depth textures fetch it
    // from there.
    world.insert_resource(render::TextureCache{});
    world.insert_resource(render::DrawFunctions<Transmissive3d>{});
    // Texture preparation skips a view that lacks an opaque, alpha mask or transparent phase, so
    // these maps are needed although nothing is queued in them.
    world.insert_resource(render::ViewBinnedRenderPhases<Opaque3d>{});
    world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3d>{});
    world.insert_resource(render::ViewSortedRenderPhases<Transparent3d>{});
    world.insert_resource(render::ViewSortedRenderPhases<Transmissive3d>{});
    world.insert_resource(TransmissionCounts{});
    // One target for both cameras. If the copy key ignored the format, the two views would fall
    // under the same key.
    const fw::NormalizedRenderTarget window = fw::NormalizedRenderTarget::window(fw::Entity::from_raw(500, 0));
    std::uint32_t next = 70;
    // The order counts: camera 0 is the HDR one and camera 1 the plain one, and the test below
    // indexes them that way.
    for (const gpu_core::TextureFormat format : {gpu_core::TextureFormat::Rgba16Float, gpu_core::TextureFormat::Rgba8Unorm}) {
      const render::RetainedViewEntity key{fw::Entity::from_raw(next++, 0), std::nullopt, 0};
      render::ExtractedView extracted;
      extracted.retained_view_entity = key;
      // The transmission texture is created in this format, so it must match the format of the
      // colour attachments made below for the copy to be valid.
      extracted.main_texture_format = format;
      const gpu_core::Color clear{0, 0, 0, 1};
      render::ViewTarget target(render::ColorAttachment(colour("a", format), {}, {}, clear),
                                render::ColorAttachment(colour("b", format), {}, {}, clear));
      render::CachedTexture depth = world.resource_mut<render::TextureCache>().bypass_change_detection().get(
          gpu.device, PostProcessGpu::descriptor("depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                                                 gpu_core::texture_usage::RENDER_ATTACHMENT));
      render::ExtractedCamera camera;
      camera.target = window;
      camera.physical_target_size = fw::UVec2{W, H};
      ScreenSpaceTransmission transmission;
      // One step means one copy followed by one pass for each camera.
      transmission.steps = 1;
      const fw::Entity e = world
                               .spawn(std::move(camera), std::move(extracted), transmission, std::move(target),
                                      render::ViewDepthStencilTexture::create(std::move(depth), 0.0f, std::nullopt))
                               .id();
      // An entry for the key is enough for texture preparation; the phase may stay empty.
      world.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
      world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
      world.resource_mut<render::ViewSortedRenderPhases<Transparent3d>>().write().prepare_for_new_frame(key);
      world.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().write().prepare_for_new_frame(key);
      cameras.push_back({e, key, format});
    }
  }
  render::CachedTexture colour(const char* label, gpu_core::TextureFormat format) {
    using namespace gpu_core::texture_usage;
    return world.resource_mut<render::TextureCache>().bypass_change_detection().get(
        gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, format, RENDER_ATTACHMENT | TEXTURE_BINDING | COPY_SRC | COPY_DST));
  }
  // Runs the pass for one view. CurrentView is replaced on each call, and the buffers are
  // submitted and flushed before returning, so the two cameras' work does not overlap.
  void run_view(fw::Entity view) {
    world.insert_resource(render::CurrentView{view});
    fw::Schedule s = render_passes::build_core_3d_schedule();
    s.add_systems(fw::SystemConfigs(fw::system("main_transmissive_pass_3d", &main_transmissive_pass_3d))
                      .in_set(render_passes::Core3dPassSet::MainPass));
    s.run(world);
    auto buffers =
        render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
  }
};

// Builds a quad pipeline for one colour format. A render pipeline's target format must equal that
// of its attachment, so the two cameras cannot share one.
render::CachedRenderPipelineId quad_pipeline_for(render::PipelineCache& cache, const BlitPipeline& blit,
                                                 gpu_core::TextureFormat format) {
  BlitPipelineKey key;
  key.texture_format = format;
  render::RenderPipelineDescriptor d = blit.specialize(key);
  // The format matches the cameras' depth texture. The test always passes and depth is not
  // written, so depth contents cannot hide the quad.
  d.depth_stencil =
      gpu_core::DepthStencilState{gpu_core::TextureFormat::Depth32Float, false, gpu_core::CompareFunction::Always, {}};
  const render::CachedRenderPipelineId id = cache.queue_render_pipeline(d);
  // Waits until the pipeline is built, since the draw needs it ready at once and there is no later
  // frame to pick it up.
  cache.block_on_render_pipeline(id);
  return id;
}

TEST(TransmissionTwoCameras, an_hdr_and_a_plain_camera_on_one_window_each_see_their_own_background) {
  TwoCameras t;
  // A transmissive item per camera, so both qualify.
  auto& phases = t.world.resource_mut<render::ViewSortedRenderPhases<Transmissive3d>>().write();
  for (std::size_t i = 0; i < t.cameras.size(); ++i) {
    Transmissive3d item;
    item.entity_pair = render::PhaseEntity{fw::Entity::from_raw(static_cast<std::uint32_t>(i + 1), 0),
                                           fw::Entity::from_raw(static_cast<std::uint32_t>(i + 1), 0)};
    // The draw functions do not exist yet. The index is fixed ahead of time, and the expectation
    // at their registration checks that function i really got index i.
    item.draw_function_index = static_cast<render::DrawFunctionIndex>(i);
    phases.get(t.cameras[i].key)->insert(item);
  }
  // Called directly and not through a schedule. It must come after the items are queued, because a
  // view with an empty transmissive phase gets no texture.
  prepare_view_transmission_textures(t.world);
  const auto* a = t.world.get<ViewTransmissionTexture>(t.cameras[0].entity);
  const auto* b = t.world.get<ViewTransmissionTexture>(t.cameras[1].entity);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Different ids show two separate textures, and the two format checks show that each went to the
  // right camera.
  EXPECT_NE(a->texture.texture.id, b->texture.texture.id);
  EXPECT_EQ(a->texture.texture.object.descriptor().format, gpu_core::TextureFormat::Rgba16Float);
  EXPECT_EQ(b->texture.texture.object.descriptor().format, gpu_core::TextureFormat::Rgba8Unorm);
  // Two distinct keys, so two copies; sharing by window and size alone would give 1.
  EXPECT_EQ(t.world.resource<TransmissionCounts>().copies->load(), 2u);

  // Backgrounds, as the opaque pass would leave them.
  const render::ViewTarget& hdr = *t.world.get<render::ViewTarget>(t.cameras[0].entity);
  const render::ViewTarget& ldr = *t.world.get<render::ViewTarget>(t.cameras[1].entity);
  t.gpu.write(hdr.main_texture(), render_passes::testing::to_half_bytes(std::vector<HalfTexel>(W * H, HDR_BACKGROUND)), W * 8,
              {W, H, 1});
  std::vector<std::byte> plain(std::size_t{W} * H * 4);
  // Repeats the four channel bytes over all 16 * 8 * 4 = 512 bytes, with i % 4 picking the
  // channel.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::byte>(LDR_BACKGROUND[i % 4]);
  // Rows are 64 bytes here against 128 for the half-float texture. With both backgrounds written,
  // each target's first use is spent by hand, or the pass would clear the background away.
  t.gpu.write(ldr.main_texture(), plain, W * 4, {W, H, 1});
  (void)hdr.get_color_attachment();
  (void)ldr.get_color_attachment();

  // Each camera's quad samples its transmission texture over the right half.
  t.world.insert_resource(std::move(t.gpu.cache));
  auto& cache = t.world.resource_mut<render::PipelineCache>().bypass_change_detection();
  const BlitPipeline blit = t.gpu.blit_pipeline();
  int draws = 0;
  auto& functions = t.world.resource<render::DrawFunctions<Transmissive3d>>();
  for (std::size_t i = 0; i < t.cameras.size(); ++i) {
    auto quad = std::make_unique<render_passes::testing::QuadDraw<Transmissive3d>>();
    // Each pipeline follows its camera's format, in step with the attachment it will draw to.
    quad->pipeline = quad_pipeline_for(cache, blit, t.cameras[i].format);
    ASSERT_NE(cache.get_render_pipeline(*quad->pipeline), nullptr);
    const auto* copy = t.world.get<ViewTransmissionTexture>(t.cameras[i].entity);
    // Binds the camera's own copy. The pass fills it later, just before the quad is drawn.
    quad->bind_group = blit.create_bind_group(t.gpu.device, render::create_view(copy->texture.texture), cache);
    // Squeezes the whole copy into columns 8 to 15. The background is uniform, so the scaling does
    // not change the expected colour.
    quad->quad = render::Viewport{8, 0, 8, 8, 0, 1};
    quad->draws = &draws;
    // Confirms the index already stored in the item of camera i.
    EXPECT_EQ(functions.write()->add(fw::TypeId(10 + static_cast<std::uint32_t>(i)), std::move(quad)),
              static_cast<render::DrawFunctionIndex>(i));
  }
  for (const Camera& c : t.cameras) t.run_view(c.entity);
  // One draw per camera; a skipped view or a range that failed early would leave fewer.
  EXPECT_EQ(draws, 2);
  // On a back end that does not draw, the test ends here with the setup and draw count checked.
  if (!PostProcessGpu::drawing()) return;
  const auto got_hdr = render_passes::testing::from_half_bytes(t.gpu.read(hdr.main_texture()));
  const std::vector<std::byte> got_ldr = t.gpu.read(ldr.main_texture());
  ASSERT_EQ(got_hdr.size(), W * H);
  ASSERT_EQ(got_ldr.size(), std::size_t{W} * H * 4);
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < H; ++y) {
    // Starts at 8 because the left half still holds the background written earlier and would pass
    // even if the quad had sampled the wrong texture.
    for (std::uint32_t x = 8; x < W; ++x) {
      const HalfTexel& g = got_hdr[y * W + x];
      // Red and blue are enough to tell the backgrounds apart: the plain camera's blue is 64 /
      // 255, about 0.25, against 1.5 here. The tolerance leaves room for half-float rounding.
      if (std::abs(g.r - HDR_BACKGROUND.r) > 2e-3f || std::abs(g.b - HDR_BACKGROUND.b) > 2e-3f) ++wrong;
      // Compares red, green and blue as bytes with one unit of slack. The texel at x = 8, y = 1
      // starts at byte (16 + 8) * 4 = 96.
      for (int c = 0; c < 3; ++c)
        if (std::abs(static_cast<int>(got_ldr[(std::size_t{y} * W + x) * 4 + c]) - LDR_BACKGROUND[c]) > 1) ++wrong;
    }
  }
  // Mismatches are counted and reported once, so a wrong background gives one failure instead of
  // one per texel.
  EXPECT_EQ(wrong, 0u);
  render_passes::testing::write_half_texels_png(
      got_hdr, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "transmission_two_cameras_hdr.png");
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
