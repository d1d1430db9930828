// The deferred prepass and the lighting id copy: the deferred pass's slots
// (the G-buffer and id without normals leave the first two empty), the late
// gate, the depth copy, a failing opaque draw logged with the pass going
// on; the id texture's descriptor; and on the Vulkan back end the copy
// storing ids 0, 1 and 255 as 0, 257 and 65535 in Depth16Unorm.

#include "kelvo/render_passes/deferred/copy_lighting_id.hpp"
#include "kelvo/render_passes/deferred/deferred_prepass.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {
namespace {

using testing::PostProcessGpu;
using namespace gpu_core::texture_usage;

// Four pixels in one row, one for each id byte the copy test uploads. With a single row, the
// read-back needs no row arithmetic.
constexpr std::uint32_t W = 4, H = 1;

// Stands in for an opaque draw that fails: it counts the call, then returns a
// RenderCommandFailure, whose text the log test looks for.
struct FailingDraw : render::DrawFunction<Opaque3dDeferred> {
  // Points at a counter in the test, because the object itself is moved into the world and can't
  // be read from there afterwards. Must be set before the first draw.
  int* draws = nullptr;
  void prepare(fw::World&) override {}
  render::DrawResult draw(fw::World&, render::TrackedRenderPass&, fw::Entity, const Opaque3dDeferred&) override {
    ++*draws;
    return fw::unexpected(render::DrawFailure{render::DrawFailure::Kind::RenderCommandFailure, "no mesh"});
  }
};

// A world with one deferred view, holding what the passes look up, so a test can run them without
// an app. The device side is declared first and so destroyed last, after the world whose resources
// and components use it.
struct DeferredWorld {
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;
  fw::Entity view;
  // The extracted view carries this key and both phases are prepared under it. The two must match,
  // or a pass looking up its view's phase finds none.
  render::RetainedViewEntity key{fw::Entity::from_raw(4, 0), std::nullopt, 0};

  DeferredWorld() {
    fw::testing::init_task_pools();
    gpu.add_shaders(deferred_shader_library());
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderQueue{gpu.queue});
    world.insert_resource(render::PendingCommandBuffers{});
    world.insert_resource(render::CorePassCounts{});
    world.insert_resource(render::DrawFunctions<Opaque3dDeferred>{});
    world.insert_resource(render::DrawFunctions<AlphaMask3dDeferred>{});
    world.insert_resource(render::ViewBinnedRenderPhases<Opaque3dDeferred>{});
    world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3dDeferred>{});
    // Both phases exist for the view but stay empty. A pass still begins with nothing to draw,
    // which the pass-count test relies on; the failing-draw test adds its one item to the phase
    // made here.
    world.resource_mut<render::ViewBinnedRenderPhases<Opaque3dDeferred>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
    world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3dDeferred>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
    render::ExtractedView extracted;
    extracted.retained_view_entity = key;
    ViewPrepassTextures prepass;
    // The depth copy needs two textures of the same size and format: this one and the view's own
    // depth texture, created in the spawn below.
    prepass.depth = render::ViewDepthStencilTexture::create(texture("prepass depth", gpu_core::TextureFormat::Depth32Float), 0.0f, std::nullopt);
    const gpu_core::Color black{0, 0, 0, 1};
    prepass.deferred = render::ColorAttachment(texture("gbuffer", gpu_core::TextureFormat::Rgba32Uint), std::nullopt, std::nullopt, black);
    prepass.deferred_lighting_pass_id =
        render::ColorAttachment(texture("id", gpu_core::TextureFormat::R8Uint), std::nullopt, std::nullopt, black);
    prepass.size = {W, H, 1};
    const gpu_core::Color clear{0, 0, 0, 1};
    render::ViewTarget target(render::ColorAttachment(texture("a", gpu_core::TextureFormat::Rgba16Float), {}, {}, clear),
                              render::ColorAttachment(texture("b", gpu_core::TextureFormat::Rgba16Float), {}, {}, clear));
    view = world
               .spawn(render::ExtractedCamera{}, std::move(extracted), std::move(target),
                      render::ViewDepthStencilTexture::create(texture("depth", gpu_core::TextureFormat::Depth32Float), 0.0f, std::nullopt),
                      std::move(prepass), DeferredPrepass{})
               .id();
    // The passes are run directly by the tests, so the view they work on is named here by hand and
    // stays the same for later runs.
    world.insert_resource(render::CurrentView{view});
  }
  // All textures get the same broad usages, so one helper serves attachments and both ends of a
  // copy. COPY_DST is also what lets the copy test upload ids into the id texture.
  render::CachedTexture texture(const char* label, gpu_core::TextureFormat format, std::uint32_t extra = 0) {
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, format,
                                                               RENDER_ATTACHMENT | TEXTURE_BINDING | COPY_SRC | COPY_DST | extra));
  }
  // Runs the given systems in argument order in a fresh schedule, submits what they recorded and
  // flushes, so that the log and the textures can be checked on return.
  template <class... S>
  void run(S... systems) {
    fw::Schedule s = build_core_3d_schedule();
    s.add_systems(fw::chain(systems...).in_set(Core3dPassSet::Prepass));
    // Cleared before the run, so passes() and copies() count this run alone and not earlier
    // uploads.
    gpu.core().clear_call_log();
    s.run(world);
    // The systems leave their command buffers in PendingCommandBuffers. Nothing else in the test
    // submits them, so they are finished and submitted here.
    auto buffers = render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
  }
  std::vector<std::string> passes() { return gpu.log_lines({"exec begin_render_pass"}); }
  // Counts every texture-to-texture copy in the log, whichever textures it names. The prepass
  // tests take the number as the number of depth copies.
  std::size_t copies() { return gpu.log_lines({"exec copy_texture_to_texture"}).size(); }
};

TEST(DeferredPrepass, the_g_buffer_and_id_alone_leave_the_first_two_slots_empty) {
  DeferredWorld d;
  const ViewPrepassTextures& t = *d.world.get<ViewPrepassTextures>(d.view);
  // Null stands for an absent texture. Its slot is kept rather than dropped, so the G-buffer stays
  // at index 2 and the id at index 3 whatever else the view has.
  const auto slots = prepass_color_attachments(nullptr, nullptr, &*t.deferred, &*t.deferred_lighting_pass_id);
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_FALSE(slots[0] || slots[1]);
  EXPECT_TRUE(slots[2] && slots[3]);
}

TEST(DeferredPrepass, the_late_run_needs_culling_with_indirect_drawing_and_each_run_copies_the_depth) {
  for (bool culling : {false, true}) {
    SCOPED_TRACE(culling ? "culling" : "no culling");
    // A new world for each case: the pass counter and the view's components would otherwise carry
    // over from the case before.
    DeferredWorld d;
    if (culling) d.world.insert(d.view, render::OcclusionCulling{});
    d.run(fw::system("early", &early_deferred_prepass), fw::system("late", &late_deferred_prepass));
    // The early pass is expected in both cases, the late one with culling alone. The length of
    // this list, 1 or 2, then also serves as the expected number of depth copies and of counted
    // passes.
    std::vector<std::string> want{"exec begin_render_pass 'early deferred prepass'"};
    if (culling) want.push_back("exec begin_render_pass 'late deferred prepass'");
    EXPECT_EQ(d.passes(), want);
    EXPECT_EQ(d.copies(), want.size());
    EXPECT_EQ(d.world.resource<render::CorePassCounts>().counts->deferred_prepass.load(), want.size());
  }
  DeferredWorld d;
  // Culling alone gave two passes above; adding NoIndirectDrawing brings it back to the early one.
  d.world.insert(d.view, render::OcclusionCulling{}, render::NoIndirectDrawing{});
  d.run(fw::system("early", &early_deferred_prepass), fw::system("late", &late_deferred_prepass));
  EXPECT_EQ(d.passes().size(), 1u);
  PostProcessGpu::expect_no_validation_errors();
}

TEST(DeferredPrepass, a_failing_opaque_draw_is_logged_and_the_depth_still_copied) {
  DeferredWorld d;
  int draws = 0;
  auto draw = std::make_unique<FailingDraw>();
  draw->draws = &draws;
  const render::DrawFunctionIndex index =
      d.world.resource<render::DrawFunctions<Opaque3dDeferred>>().write()->add(fw::TypeId(1), std::move(draw));
  render::OpaquePhaseBatchSetKey set;
  // The key carries the index of the registered draw function, which is how the phase finds
  // FailingDraw when it renders the item.
  set.base.draw_function = index;
  // The view entity doubles as the drawn entity. It has no mesh, so the item is binned as a
  // non-mesh item.
  d.world.resource_mut<render::ViewBinnedRenderPhases<Opaque3dDeferred>>().write().get(d.key)->add(
      set, render::PhaseBinKey{}, render::PhaseEntity{d.view, d.view}, 0, render::BinKind::NonMeshItem);
  // Has to exist before the run, since it is the run that logs the error.
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  d.run(fw::system("early", &early_deferred_prepass));
  EXPECT_EQ(draws, 1);
  EXPECT_TRUE(logs.contains("Error encountered while rendering the opaque deferred phase RenderCommandFailure(\"no mesh\")"));
  // The copy comes after the draws, so one copy in the log shows that the pass went on past the
  // failure.
  EXPECT_EQ(d.copies(), 1u);
}

TEST(DeferredLightingIdDepthTexture, is_depth16_unorm_for_attachment_and_copy) {
  const gpu_api::TextureDescriptor t = deferred_lighting_id_depth_texture_descriptor({640, 360});
  EXPECT_EQ(t.label, "deferred_lighting_id_depth_texture_a");
  EXPECT_EQ(t.format, gpu_core::TextureFormat::Depth16Unorm);
  // Compared for equality, so an added usage such as TEXTURE_BINDING fails the test as well as a
  // missing one.
  EXPECT_EQ(t.usage, RENDER_ATTACHMENT | COPY_SRC);
  EXPECT_EQ(t.sample_count, 1u);
  EXPECT_EQ(t.size.width, 640u);
  EXPECT_EQ(t.size.height, 360u);
}

TEST(CopyDeferredLightingId, ids_0_1_and_255_become_0_257_and_65535) {
  DeferredWorld d;
  const render::CachedRenderPipelineId id = d.gpu.cache.queue_render_pipeline(copy_deferred_lighting_id_pipeline_descriptor(
      d.gpu.fullscreen(), d.gpu.shader(COPY_DEFERRED_LIGHTING_ID_SHADER_PATH)));
  // Waits for the pipeline, because the system draws nothing while it is not ready. This must come
  // before the cache is moved into the world below.
  d.gpu.cache.block_on_render_pipeline(id);
  ASSERT_NE(d.gpu.cache.get_render_pipeline(id), nullptr);
  d.world.insert_resource(CopyDeferredLightingIdPipeline{copy_deferred_lighting_id_bind_group_layout(), id});
  // The system reads the cache as a world resource. The queued id stays valid, as it is the same
  // cache, but d.gpu.cache must not be used from here on.
  d.world.insert_resource(std::move(d.gpu.cache));
  render::CachedTexture depth = d.textures.get(d.gpu.device, deferred_lighting_id_depth_texture_descriptor({W, H}));
  d.world.insert(d.view, DeferredLightingIdDepthTexture{depth});
  // The id 1 appears twice, at pixels 1 and 3, so the result is seen to follow the id and not the
  // position.
  const std::vector<std::byte> ids{std::byte{0}, std::byte{1}, std::byte{255}, std::byte{1}};
  // R8Uint takes one byte a texel, so a row of 4 texels is W bytes long.
  d.gpu.write(d.world.get<ViewPrepassTextures>(d.view)->deferred_lighting_pass_id->texture().texture, ids, W, {W, H, 1});
  d.gpu.flush();
  d.run(fw::system("copy", &copy_deferred_lighting_id));
  EXPECT_EQ(d.passes(), std::vector<std::string>{"exec begin_render_pass 'copy_deferred_lighting_id'"});
  // Pixel values are checked only where the back end really draws; elsewhere the logged pass is
  // the whole check.
  if (PostProcessGpu::drawing()) {
    const std::vector<std::byte> got = d.gpu.read(depth.texture);
    // Two bytes a texel: 4 * 1 * 2 = 8. The assertion stops the test before memcpy could read past
    // a shorter buffer.
    ASSERT_EQ(got.size(), W * H * 2);
    std::uint16_t v[W];
    std::memcpy(v, got.data(), sizeof v);
    EXPECT_EQ(v[0], 0u);
    // Depth16Unorm stores depth times 65535. An id written as id / 255 therefore becomes id * 257:
    // 1 gives 257 and 255 gives 65535.
    EXPECT_EQ(v[1], 257u);
    EXPECT_EQ(v[2], 65535u);
    EXPECT_EQ(v[3], 257u);
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(CopyDeferredLightingId, draws_nothing_until_the_pipeline_is_ready) {
  DeferredWorld d;
  // Unlike the test above, nothing waits for this pipeline, so its id names one that is still
  // unbuilt when the system looks it up.
  const render::CachedRenderPipelineId id = d.gpu.cache.queue_render_pipeline(copy_deferred_lighting_id_pipeline_descriptor(
      d.gpu.fullscreen(), d.gpu.shader(COPY_DEFERRED_LIGHTING_ID_SHADER_PATH)));
  d.world.insert_resource(CopyDeferredLightingIdPipeline{copy_deferred_lighting_id_bind_group_layout(), id});
  d.world.insert_resource(std::move(d.gpu.cache));  // queued, not processed
  d.world.insert(d.view, DeferredLightingIdDepthTexture{d.textures.get(d.gpu.device, deferred_lighting_id_depth_texture_descriptor({W, H}))});
  d.run(fw::system("copy", &copy_deferred_lighting_id));
  // Not even an empty pass is begun.
  EXPECT_TRUE(d.passes().empty());
}

}  // namespace
}  // namespace kelvo::render_passes
