// The early and late prepass on a recording device: the colour slots of
// the present targets, the late run gated by occlusion culling with
// indirect drawing, the depth copy skipped for deferred views, the
// background draw waiting for the previous-view offset, and a failing
// opaque draw logged while the alpha-mask phase is still drawn.

#include "kelvo/render_passes/prepass/prepass_passes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "prepass_world.hpp"

namespace kelvo::render_passes {
namespace {

using testing::PostProcessGpu;

constexpr std::uint32_t W = 8, H = 4;

// Passed for a target the view does not have. Its slot comes back empty, or the whole list does
// when all four are null.
render::ColorAttachment* no_target = nullptr;

TEST(PrepassColorAttachments, depth_only_has_none_and_motion_vectors_alone_fill_slot_1) {
  PostProcessGpu gpu;
  render::TextureCache textures;
  auto attachment = [&](gpu_core::TextureFormat format) {
    return render::ColorAttachment(
        textures.get(gpu.device, PostProcessGpu::descriptor("t", {W, H, 1}, format, gpu_core::texture_usage::RENDER_ATTACHMENT)),
        std::nullopt, std::nullopt, gpu_core::Color{0, 0, 0, 1});
  };
  // With no target at all the result is an empty list, not four empty slots.
  EXPECT_TRUE(prepass_color_attachments(no_target, no_target, no_target, no_target).empty());
  const render::ColorAttachment motion = attachment(gpu_core::TextureFormat::Rg16Float);
  // The list is positional: motion vectors keep slot 1 even though slot 0 has nothing in it, so a
  // shader's output locations stay the same whichever targets are present.
  const auto only_motion = prepass_color_attachments(no_target, &motion, no_target, no_target);
  ASSERT_EQ(only_motion.size(), 4u);
  EXPECT_FALSE(only_motion[0]);
  ASSERT_TRUE(only_motion[1]);
  EXPECT_EQ(only_motion[1]->view, &motion.texture().default_view.object);
  EXPECT_EQ(only_motion[1]->load, gpu_core::LoadOpKind::Clear);  // its first use this frame
  EXPECT_FALSE(only_motion[2] || only_motion[3]);
  // The attachment remembers that it has been handed out, even through a const pointer: the first
  // call gave Clear and this one gives Load. Another call on this attachment before the first
  // check would use up the clear and break that check.
  EXPECT_EQ(prepass_color_attachments(no_target, &motion, no_target, no_target)[1]->load, gpu_core::LoadOpKind::Load);
}

// Counts its calls through a pointer to an int owned by the test, because the object itself is
// moved into the draw function registry. The pointer must be set before the pass runs, since draw
// dereferences it without a check. The count goes up before the failure is returned, so a failing
// draw is counted too.
template <class P>
struct TestDraw : render::DrawFunction<P> {
  bool fail = false;
  int* draws = nullptr;
  void prepare(fw::World&) override {}
  render::DrawResult draw(fw::World&, render::TrackedRenderPass&, fw::Entity, const P&) override {
    ++*draws;
    if (fail) return fw::unexpected(render::DrawFailure{render::DrawFailure::Kind::RenderCommandFailure, "no mesh"});
    return {};
  }
};

// Registers the draw function and files one non-mesh item that refers to it by index. The phase
// for the key must already exist, because the looked-up pointer is used unchecked. The view entity
// fills both halves of the item's entity pair.
template <class P>
void add_item(fw::World& world, const render::RetainedViewEntity& key, fw::Entity view, std::unique_ptr<render::DrawFunction<P>> draw) {
  const render::DrawFunctionIndex index = world.resource<render::DrawFunctions<P>>().write()->add(fw::TypeId(1), std::move(draw));
  typename P::BatchSetKey set;
  // The opaque key wraps its common part in base, while the alpha-mask key holds draw_function
  // directly. The choice is made at compile time, so one helper serves both phase types.
  if constexpr (requires { set.base; }) {
    set.base.draw_function = index;
  } else {
    set.draw_function = index;
  }
  auto* phase = world.resource_mut<render::ViewBinnedRenderPhases<P>>().write().get(key);
  phase->add(set, render::PhaseBinKey{}, render::PhaseEntity{view, view}, 0, render::BinKind::NonMeshItem);
}

// A world with one 8 by 4 view that has depth and motion vectors but no normal or deferred target.
// The GPU is declared first and so destroyed last, after the texture cache and the world that hold
// objects made from it.
struct PassWorld {
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;
  fw::Entity view;
  // The same key goes to the phase resources and to the extracted view; the two must match for the
  // view to find its phases.
  render::RetainedViewEntity key{fw::Entity::from_raw(3, 0), std::nullopt, 0};

  PassWorld() {
    fw::testing::init_task_pools();
    insert_prepass_resources(world, gpu, key);
    render::ExtractedView extracted;
    extracted.retained_view_entity = key;
    ViewPrepassTextures prepass;
    // This depth texture is separate from the view's own depth attachment spawned below; it
    // receives the depth copy that the tests count.
    prepass.depth = render::ViewDepthStencilTexture::create(texture("prepass depth", gpu_core::TextureFormat::Depth32Float), 0.0f, std::nullopt);
    prepass.motion_vectors = render::ColorAttachment(texture("motion", gpu_core::TextureFormat::Rg16Float), std::nullopt,
                                                     std::nullopt, gpu_core::Color{0, 0, 0, 1});
    prepass.size = {W, H, 1};
    view = world
               .spawn(render::ExtractedCamera{}, std::move(extracted),
                      render::ViewDepthStencilTexture::create(texture("depth", gpu_core::TextureFormat::Depth32Float), 0.0f, std::nullopt),
                      std::move(prepass), render::ViewUniformOffset{0})
               .id();
  }
  // One set of usages serves every texture here. The copy flags are needed because depth is copied
  // from the view's texture into the prepass one.
  render::CachedTexture texture(const char* label, gpu_core::TextureFormat format) {
    using namespace gpu_core::texture_usage;
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, format,
                                                               RENDER_ATTACHMENT | TEXTURE_BINDING | COPY_SRC | COPY_DST));
  }
  // Runs the four-slot Prepass chain's two forward members and submits.
  void run() {
    // The chain fixes the order, so the late prepass runs after the early one within the Prepass
    // set.
    fw::Schedule s = build_core_3d_schedule();
    s.add_systems(fw::chain(fw::system("early_prepass", &early_prepass), fw::system("late_prepass", &late_prepass))
                      .in_set(Core3dPassSet::Prepass));
    world.insert_resource(render::CurrentView{view});
    // Clears what the setup logged, so the counts below cover this run alone.
    gpu.core().clear_call_log();
    s.run(world);
    // The systems leave their work in pending command buffers. These have to be finished and
    // submitted before the execution lines that passes() and copies() filter can be complete.
    auto buffers = render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
  }
  std::vector<std::string> passes() { return gpu.log_lines({"exec begin_render_pass"}); }
  std::size_t copies() { return gpu.log_lines({"exec copy_texture_to_texture"}).size(); }
  const render::CorePassCounts::Counts& counts() { return *world.resource<render::CorePassCounts>().counts; }
};

TEST(Prepass, the_late_run_records_only_with_occlusion_culling_and_indirect_drawing) {
  struct Row {
    const char* name;
    bool occlusion_culling, no_indirect_drawing;
    std::vector<std::string> passes;
    std::size_t copies;
  };
  // Each recorded pass is followed by its own depth copy, so the culling row expects two of both.
  // The third row shows that disabling indirect drawing cancels the late pass even when culling is
  // on.
  const Row rows[] = {
      {"plain", false, false, {"exec begin_render_pass 'early prepass'"}, 1},
      {"culling", true, false, {"exec begin_render_pass 'early prepass'", "exec begin_render_pass 'late prepass'"}, 2},
      {"culling without indirect drawing", true, true, {"exec begin_render_pass 'early prepass'"}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PassWorld p;
    if (row.occlusion_culling) p.world.insert(p.view, render::OcclusionCulling{});
    if (row.no_indirect_drawing) p.world.insert(p.view, render::NoIndirectDrawing{});
    p.run();
    EXPECT_EQ(p.passes(), row.passes);
    EXPECT_EQ(p.copies(), row.copies);
    EXPECT_EQ(p.counts().early_prepass.load(), 1u);
    // The early pass is present in each row, so what remains is the late count: 2 - 1 = 1 with
    // culling and 1 - 1 = 0 in the other two rows.
    EXPECT_EQ(p.counts().late_prepass.load(), row.passes.size() - 1);
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(Prepass, a_deferred_view_gets_the_pass_but_no_depth_copy) {
  PassWorld p;
  // The prepass depth texture is still on the view, so the missing copy is due to this marker and
  // not to a missing destination.
  p.world.insert(p.view, DeferredPrepass{});
  p.run();
  EXPECT_EQ(p.passes().size(), 1u);
  EXPECT_EQ(p.copies(), 0u);
}

TEST(Prepass, the_background_draw_waits_for_the_previous_view_offset) {
  PassWorld p;
  // Stand-ins: the draw is skipped before the pipeline is looked up.
  const render::BindGroupLayout layout = p.gpu.cache.get_bind_group_layout(render::BindGroupLayoutDescriptor{"empty", {}});
  gpu_api::BindGroupDescriptor d;
  d.layout = &layout.object;
  // The pipeline id, the bind group and the current view's offset are all on the view;
  // PreviousViewUniformOffset is the one piece held back.
  p.world.insert(p.view, BackgroundMotionVectorsPipelineId{}, BackgroundMotionVectorsBindGroup{p.gpu.device.create_bind_group(d)});
  // The layout has to be fetched before this move, because the fixture's cache is given up to the
  // world here.
  p.world.insert_resource(std::move(p.gpu.cache));
  p.run();
  EXPECT_EQ(p.passes().size(), 1u);
  EXPECT_EQ(p.counts().background_motion_vectors.load(), 0u);
}

TEST(Prepass, a_failing_opaque_draw_is_logged_and_the_alpha_mask_phase_still_drawn) {
  PassWorld p;
  int opaque_draws = 0, alpha_draws = 0;
  auto failing = std::make_unique<TestDraw<Opaque3dPrepass>>();
  failing->fail = true;
  failing->draws = &opaque_draws;
  add_item<Opaque3dPrepass>(p.world, p.key, p.view, std::move(failing));
  auto alpha = std::make_unique<TestDraw<AlphaMask3dPrepass>>();
  alpha->draws = &alpha_draws;
  add_item<AlphaMask3dPrepass>(p.world, p.key, p.view, std::move(alpha));
  // The capture must be alive before the run, or the error would be logged unseen.
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  p.run();
  EXPECT_EQ(opaque_draws, 1);
  EXPECT_EQ(alpha_draws, 1);
  EXPECT_TRUE(logs.contains("Error encountered while rendering the opaque prepass phase RenderCommandFailure(\"no mesh\")"));
  // The failure does not cut the pass short: the depth copy is still recorded after it.
  EXPECT_EQ(p.copies(), 1u);
}

TEST(Prepass, a_view_without_its_phases_records_nothing) {
  PassWorld p;
  // Only the alpha-mask phases are removed. The opaque phase is still there, which shows that one
  // missing phase is enough to skip the pass, its copy and its count.
  p.world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3dPrepass>>().write().phases.clear();
  p.run();
  EXPECT_TRUE(p.passes().empty());
  EXPECT_EQ(p.copies(), 0u);
  EXPECT_EQ(p.counts().early_prepass.load(), 0u);
}

}  // namespace
}  // namespace kelvo::render_passes
