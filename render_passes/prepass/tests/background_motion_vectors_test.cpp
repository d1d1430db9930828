// Background motion vectors: the pipeline's target slots (normal slot
// present but never written), one pipeline per key, the id and bind group
// dropped for views that opt out or lose the motion-vector prepass, bind
// groups only once both uniform buffers exist, and the plugin refusing an
// adapter without independent blending.

#include "kelvo/render_passes/prepass/background_motion_vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/asset/embedded.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {
namespace {

using testing::PostProcessGpu;

struct TestSchedule {};
// Runs one system in a throwaway schedule. Commands the system queued have taken effect when this
// returns, which the assertions and the next system in prepare rely on.
template <class F>
void run_system(fw::World& w, F&& system) {
  fw::Schedule s(fw::label<TestSchedule>());
  s.add_systems(fw::system("under_test", std::forward<F>(system)));
  s.run(w);
}

TEST(BackgroundMotionVectorsPipeline, the_normal_slot_is_present_only_with_a_normal_prepass_and_never_written) {
  // Default shader handles are enough, because specialize only passes them on and compiles
  // nothing.
  const BackgroundMotionVectorsPipeline pipeline{background_motion_vectors_bind_group_layout(), {}, {}};
  for (bool normal : {false, true}) {
    SCOPED_TRACE(normal ? "normal prepass" : "no normal prepass");
    // Four samples, so the check on the sample count below can tell a forwarded key from a default
    // of one.
    const render::RenderPipelineDescriptor d = pipeline.specialize({4, normal});
    ASSERT_TRUE(d.fragment);
    const auto& targets = d.fragment->targets;
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0].has_value(), normal);
    if (normal) {
      EXPECT_EQ(targets[0]->format, gpu_core::TextureFormat::Rgb10a2Unorm);
      EXPECT_EQ(targets[0]->write_mask, 0u);
    }
    ASSERT_TRUE(targets[1]);
    EXPECT_EQ(targets[1]->format, gpu_core::TextureFormat::Rg16Float);
    EXPECT_EQ(targets[1]->write_mask, 0xFu);
    // The deferred slots stay empty in both cases, though the list still has four entries.
    EXPECT_FALSE(targets[2] || targets[3]);
    ASSERT_TRUE(d.depth_stencil);
    EXPECT_FALSE(d.depth_stencil->depth_write_enabled);
    EXPECT_EQ(d.depth_stencil->depth_compare, gpu_core::CompareFunction::GreaterEqual);
    EXPECT_EQ(d.sample_count, 4u);
    EXPECT_EQ(d.label, "background_motion_vectors_pipeline");
  }
  const auto layout = background_motion_vectors_bind_group_layout();
  ASSERT_EQ(layout.entries.size(), 2u);
  EXPECT_EQ(layout.entries[0].min_binding_size, render::VIEW_UNIFORM_SIZE);
  // Written as a number so that a change to the shared size constant shows up here.
  EXPECT_EQ(layout.entries[1].min_binding_size, 384u);
  EXPECT_TRUE(layout.entries[0].has_dynamic_offset && layout.entries[1].has_dynamic_offset);
}

// A render world with just the resources the three systems read. Both uniform resources start
// without GPU buffers, so a test chooses when bind groups become possible by calling fill_buffers.
struct BackgroundWorld {
  PostProcessGpu gpu;
  fw::World world;
  BackgroundWorld() {
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(BackgroundMotionVectorsPipeline{background_motion_vectors_bind_group_layout(), {}, {}});
    world.insert_resource(BackgroundMotionVectorsPipelines{});
    world.insert_resource(render::ViewUniforms::from_device(render::RenderDevice{gpu.device}));
    world.insert_resource(PreviousViewUniforms::create());
  }
  // Stands in for one frame: cleanup, then pipelines, then bind groups.
  void prepare() {
    // The systems need the pipeline cache as a world resource, while the fixture owns it between
    // runs. It is moved in and back out again, so ids from an earlier prepare still belong to the
    // same cache.
    world.insert_resource(std::move(gpu.cache));
    run_system(world, &cleanup_background_motion_vectors);
    run_system(world, &prepare_background_motion_vectors_pipelines);
    run_system(world, &prepare_background_motion_vectors_bind_groups);
    gpu.cache = std::move(world.resource_mut<render::PipelineCache>().bypass_change_detection());
    // What remains in the world is a moved-from cache, so it is removed and the next prepare
    // inserts the real one.
    world.remove_resource<render::PipelineCache>();
  }
  // Pushing one default record into each uniform and writing it out is what brings the GPU buffers
  // into being; the values don't matter to these tests.
  void fill_buffers() {
    const render::RenderDevice device{gpu.device};
    const render::RenderQueue queue{gpu.queue};
    auto& view = world.resource_mut<render::ViewUniforms>().write();
    (void)view.uniforms.push(render::ViewUniform{});
    view.uniforms.write_buffer(device, queue);
    auto& previous = world.resource_mut<PreviousViewUniforms>().write();
    (void)previous.uniforms.push(PreviousViewData{});
    previous.uniforms.write_buffer(device, queue);
  }
};

// The first prepare runs without buffers and must still hand out pipeline ids, which shows that
// pipelines don't wait for uniforms. The second runs with both buffers and adds the groups.
TEST(BackgroundMotionVectors, views_alike_share_a_pipeline_and_bind_groups_wait_for_both_buffers) {
  BackgroundWorld w;
  const fw::Entity a = w.world.spawn(MotionVectorPrepass{}, render::Msaa::Sample4).id();
  const fw::Entity b = w.world.spawn(MotionVectorPrepass{}, render::Msaa::Sample4).id();
  const fw::Entity normal = w.world.spawn(MotionVectorPrepass{}, NormalPrepass{}, render::Msaa::Sample4).id();
  // This view also lacks the motion-vector prepass, so both query filters exclude it.
  const fw::Entity none = w.world.spawn(NoBackgroundMotionVectors{}, render::Msaa::Sample4).id();
  w.prepare();
  EXPECT_EQ(w.world.get<BackgroundMotionVectorsPipelineId>(a)->id, w.world.get<BackgroundMotionVectorsPipelineId>(b)->id);
  // Same sample count, but the normal prepass alone makes a different key and so a different
  // pipeline.
  EXPECT_NE(w.world.get<BackgroundMotionVectorsPipelineId>(a)->id,
            w.world.get<BackgroundMotionVectorsPipelineId>(normal)->id);
  EXPECT_FALSE(w.world.contains<BackgroundMotionVectorsPipelineId>(none));
  EXPECT_FALSE(w.world.contains<BackgroundMotionVectorsBindGroup>(a));  // no buffers yet
  w.fill_buffers();
  w.prepare();
  EXPECT_TRUE(w.world.contains<BackgroundMotionVectorsBindGroup>(a));
  EXPECT_TRUE(w.world.contains<BackgroundMotionVectorsBindGroup>(normal));
}

// Each of the two changed views hits a different half of the cleanup condition, and the third
// shows that cleanup leaves qualifying views alone.
TEST(BackgroundMotionVectors, opting_out_or_losing_the_motion_vector_prepass_drops_the_id_and_bind_group) {
  BackgroundWorld w;
  w.fill_buffers();
  const fw::Entity out = w.world.spawn(MotionVectorPrepass{}, render::Msaa::Off).id();
  const fw::Entity lost = w.world.spawn(MotionVectorPrepass{}, render::Msaa::Off).id();
  const fw::Entity stays = w.world.spawn(MotionVectorPrepass{}, render::Msaa::Off).id();
  w.prepare();
  // Confirms that the groups were there first; otherwise the later absence checks would pass
  // without cleanup doing anything.
  for (fw::Entity e : {out, lost, stays}) ASSERT_TRUE(w.world.contains<BackgroundMotionVectorsBindGroup>(e));
  // The motion-vector prepass stays on this view, so only the opt-out can cause the removal.
  w.world.insert(out, NoBackgroundMotionVectors{});
  w.world.remove<MotionVectorPrepass>(lost);
  w.prepare();
  for (fw::Entity e : {out, lost}) {
    EXPECT_FALSE(w.world.contains<BackgroundMotionVectorsPipelineId>(e));
    EXPECT_FALSE(w.world.contains<BackgroundMotionVectorsBindGroup>(e));
  }
  EXPECT_TRUE(w.world.contains<BackgroundMotionVectorsBindGroup>(stays));
}

// Gives an empty list when the schedule doesn't exist, as can happen when the plugin added nothing
// to it.
std::vector<std::string> system_names(fw::World& render_world, const fw::Label& schedule) {
  fw::Schedules& schedules = render_world.resource_mut<fw::Schedules>().bypass_change_detection();
  fw::Schedule* s = schedules.get(schedule);
  return s ? s->ordered_system_names(render_world) : std::vector<std::string>{};
}

// Runs the plugin once without an adapter resource, which counts as no flags, and once with the
// test adapter.
TEST(BackgroundMotionVectorsPlugin, an_adapter_without_independent_blending_warns_and_installs_nothing) {
  // Having every other compliant flag isn't enough, and the one required flag suffices by itself.
  EXPECT_FALSE(background_motion_vectors_supported(gpu_core::downlevel::WEBGPU_COMPLIANT & ~gpu_core::downlevel::INDEPENDENT_BLEND));
  EXPECT_TRUE(background_motion_vectors_supported(gpu_core::downlevel::INDEPENDENT_BLEND));
  PostProcessGpu gpu;
  for (bool adapter : {false, true}) {
    SCOPED_TRACE(adapter ? "adapter with independent blending" : "no capable adapter");
    fw::App app;
    app.insert_resource(fw::EmbeddedAssetRegistry{});
    // Without a render sub-app, build and finish would return early, and neither the warning nor
    // the systems could be observed.
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
    fw::World& render_world = app.get_sub_app(fw::label<fw::RenderApp>())->world();
    if (adapter) render_world.insert_resource(render::RenderAdapter{gpu.adapter()});
    // Capturing starts before build so that the warning issued by finish is recorded.
    fw::testing::LogCapture logs(fw::LogLevel::Warn);
    BackgroundMotionVectorsPlugin plugin;
    plugin.build(app);
    plugin.finish(app);
    const auto render = system_names(render_world, fw::label<render::Render>());
    const bool installed =
        std::any_of(render.begin(), render.end(), [](const std::string& n) { return n.find("prepare_background_motion_vectors_pipelines") != std::string::npos; });
    EXPECT_EQ(installed, adapter);
    // The warning and the installed systems must exclude each other, so a capable adapter is also
    // checked for silence.
    EXPECT_EQ(logs.contains(std::string(BACKGROUND_MOTION_VECTORS_NOT_LOADED) + "DownlevelFlags(INDEPENDENT_BLEND)"), !adapter);
  }
}

}  // namespace
}  // namespace kelvo::render_passes
