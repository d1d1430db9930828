/*
 * Runs the render plugin inside small apps and checks what it leaves in the main world and in the
 * render world. Apps come complete from render_app, or half-built from app_with_render_plugin,
 * where a test finishes the app itself if it needs frames. Frames run through app.update, and
 * results are read from world resources, from the recorded GPU call log and from systems that a
 * test adds to the render schedule. The ready check and the render-time channel are also called
 * directly, without running a frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <string>
#include <vector>

#include "fw/app/app_exit.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/reflect/app_type_registry.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/time/time.hpp"
#include "kelvo/render/core/error_handler.hpp"
#include "kelvo/render/core/pipeline_cache.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/core/sub_plugins.hpp"
#include "kelvo/render/core/texture_plugin.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "fw/asset/embedded.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using testing::render_app;
using testing::render_world;

// The call log keeps growing while the app lives, so this is a running total: callers take it
// before and after the frames they measure and compare the two. rfind with position 0 can only
// match at the start of a line, which makes it a prefix test, so a line that mentions queue_submit
// further on is not counted.
std::size_t submits(fw::World& render) {
  std::size_t n = 0;
  for (const auto& line : render.resource<RenderInstance>().instance.core().call_log())
    if (line.rfind("queue_submit", 0) == 0) ++n;
  return n;
}

TEST(RenderPlugin, ready_at_the_first_extract_with_startup_resources) {
  fw::App app = render_app();
  fw::World& render = render_world(app);
  // No frame has run yet. The device is already in the worlds and the future that was pending is
  // gone, but the state turns Ready only during the first update.
  EXPECT_EQ(render.resource<RenderState>().kind, RenderState::Kind::Initializing);
  EXPECT_TRUE(app.world().contains_resource<RenderDevice>());
  EXPECT_TRUE(app.world().contains_resource<CompressedImageFormatSupport>());
  EXPECT_FALSE(app.world().contains_resource<FutureRenderResources>());
  // Equal ids mean that both worlds refer to one device, not to one each.
  EXPECT_EQ(render.resource<RenderDevice>().device.id(), app.world().resource<RenderDevice>().device.id());
  app.update();
  EXPECT_EQ(render.resource<RenderState>().kind, RenderState::Kind::Ready);
  for (bool present : {render.contains_resource<PendingCommandBuffers>(), render.contains_resource<TextureCache>(),
                       render.contains_resource<DefaultImageSampler>(), render.contains_resource<FallbackImage>(),
                       render.contains_resource<FallbackSamplers>(), render.contains_resource<FallbackBuffer>(),
                       render.contains_resource<FallbackImageFormatMsaaCache>()})
    EXPECT_TRUE(present);
  // Vector equality checks the order as well as the contents: First has to run ahead of Render.
  EXPECT_EQ(render.resource<RenderScheduleOrder>().labels,
            (std::vector<fw::Label>{fw::label<fw::First>(), fw::label<Render>()}));
  // This test sets no debug flags. The hundred-frame test sets bit 0 and expects the opposite.
  EXPECT_FALSE(render.resource<IndirectBuffersCopyable>().copyable);
  // The shader library was put into the embedded source and loaded first,
  // then the mesh module's metadata record, the globals record and the
  // preprocessing records.
  const auto& kept = app.world().resource<ShaderLibraryHandles>().handles;
  // An exact count, so keeping one more shader library handle means changing this number too.
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_TRUE(app.world().resource<fw::EmbeddedAssetRegistry>().get("volmar_render/bindless.wesl").has_value());
  EXPECT_TRUE(
      app.world().resource<fw::EmbeddedAssetRegistry>().get("volmar_render/mesh/metadata_types.wesl").has_value());
  EXPECT_TRUE(app.world()
                  .resource<fw::EmbeddedAssetRegistry>()
                  .get("volmar_render/occlusion_culling/mesh_preprocess_types.wesl")
                  .has_value());
  const auto readback = app.get_added_plugins<GpuReadbackPlugin>();
  ASSERT_EQ(readback.size(), 1u);
  EXPECT_EQ(readback[0]->idle_frame_limit, 10u);
}

// The render plugin built over a software adapter, not yet finished (more
// plugins may follow).
fw::App app_with_render_plugin() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::TimePlugin{}, fw::AssetPlugin{}, fw::ImagePlugin{});
  app.insert_resource(testing::platform({testing::adapter("Test GPU", gpu_core::DeviceType::DiscreteGpu)}));
  RenderPlugin plugin;
  // The fake environment has no variables set, so the settings are the defaults, whatever the
  // machine running the test exports.
  plugin.render_creation = RenderCreation::automatic(WebvaneSettings::from_env(testing::FakeEnv{}.env()));
  app.add_plugins(std::move(plugin));
  return app;
}

TEST(RenderPlugin, sub_plugins_are_registered_under_their_type_paths_and_refused_twice) {
  fw::App app = app_with_render_plugin();
  // The lookup is by string, so a changed type path fails here even if the plugin itself is still
  // added.
  for (const char* name : {"volmar_render::view::window::WindowRenderPlugin", "volmar_render::camera::CameraPlugin",
                           "volmar_render::view::ViewPlugin", "volmar_render::mesh::MeshRenderAssetPlugin",
                           "volmar_render::globals::GlobalsPlugin",
                           "volmar_render::batching::gpu_preprocessing::BatchingPlugin",
                           "volmar_render::storage::StoragePlugin", "volmar_render::gpu_readback::GpuReadbackPlugin",
                           "volmar_render::occlusion_culling::OcclusionCullingPlugin",
                           "volmar_render::sparse_buffer::SparseBufferPlugin",
                           "volmar_render::material_bind_groups::MaterialBindGroupPlugin"})
    EXPECT_TRUE(app.is_plugin_added(name)) << name;
  // The camera plugin leaves the camera settings reflected as components in
  // the main world, not in the render world's own registry.
  for (const char* path : {"volmar_render::view::Msaa", "volmar_render::view::Tonemapping",
                           "volmar_render::view::DebandDither", "volmar_render::view::ColorGrading"}) {
    const fw::TypeRegistration* r = app.type_registry().get_with_type_path(path);
    // This has to be an assert, because the next check dereferences r.
    ASSERT_NE(r, nullptr) << path;
    EXPECT_NE(r->data<fw::ReflectComponent>(), nullptr) << path;
    EXPECT_EQ(render_world(app).resource<fw::AppTypeRegistry>()->get_with_type_path(path), nullptr) << path;
  }
  // RenderPlugin has already added both of these plugins, so a single explicit add is enough to be
  // the duplicate.
  EXPECT_FATAL(app.add_plugins(ViewPlugin{}),
               "Error adding plugin volmar_render::view::ViewPlugin: : plugin was already added in application");
  EXPECT_FATAL(app.add_plugins(GpuReadbackPlugin{}),
               "Error adding plugin volmar_render::gpu_readback::GpuReadbackPlugin: : plugin was already added in "
               "application");
}

TEST(RenderPlugin, render_world_gets_a_fresh_type_registry_of_its_own) {
  // The main world's registry (every app has one) is not shared.
  fw::App app = app_with_render_plugin();
  // float goes into the main registry only, after the render plugin has been added. If both
  // resources pointed at one registry, the last lookup of this test would find it from the render
  // world too.
  app.world().resource<fw::AppTypeRegistry>()->register_type<float>();
  const auto& main_registry = app.world().resource<fw::AppTypeRegistry>();
  const auto& render_registry = render_world(app).resource<fw::AppTypeRegistry>();
  EXPECT_NE(render_registry.registry, main_registry.registry);
  EXPECT_NE(main_registry->get(fw::TypeId::of<float>()), nullptr);
  EXPECT_EQ(render_registry->get(fw::TypeId::of<float>()), nullptr);
}

TEST(RenderPlugin, visible_only_extraction_follows_view_visibility) {
  fw::App app = app_with_render_plugin();
  // The true argument limits the extraction to visible entities.
  app.add_plugins(fw::ExtractComponentPlugin<fw::ViewVisibility>(true));
  app.finish();
  app.cleanup();
  fw::World& main = app.world();
  // SyncToSubWorld gives each entity a counterpart in the render world, which SubEntity names
  // after the update. The culled entity gets one as well, otherwise the lookup below would have
  // nothing to dereference; what its counterpart lacks is the ViewVisibility component.
  const fw::Entity shown = main.spawn(fw::SyncToSubWorld{}, fw::ViewVisibility{true}).id();
  const fw::Entity culled = main.spawn(fw::SyncToSubWorld{}, fw::ViewVisibility{false}).id();
  app.update();
  fw::World& render = render_world(app);
  EXPECT_TRUE(render.contains<fw::ViewVisibility>(main.get<fw::SubEntity>(shown)->entity));
  EXPECT_FALSE(render.contains<fw::ViewVisibility>(main.get<fw::SubEntity>(culled)->entity));
  // The hook: outside the visibility system counts as visible.
  const auto& hook = main.resource<fw::ExtractVisibility>();
  // The new entity has no ViewVisibility at all and still counts as visible, unlike culled, which
  // carries one set to false.
  EXPECT_TRUE(hook.is_visible(main, main.spawn(fw::SyncToSubWorld{}).id()));
  EXPECT_FALSE(hook.is_visible(main, culled));
}

// The names of the sets in the order they ran. It lives in the render world as a resource, so that
// every recording system can append to the same list.
struct Seen {
  std::vector<std::string> sets;
};

TEST(RenderPlugin, hundred_frames_run_the_sets_in_order_with_one_extra_submission_each) {
  RenderPlugin plugin;
  // 5 is binary 101, so bit 0 is set and the indirect buffers have to be copyable.
  plugin.batching_debug_flags = 5;
  fw::App app = render_app(std::move(plugin));
  fw::World& render = render_world(app);
  EXPECT_TRUE(render.resource<IndirectBuffersCopyable>().copyable);  // bit 0
  render.insert_resource(Seen{});
  fw::SubApp& sub = app.sub_app(fw::RenderApp{});
  std::vector<std::string> expected;
  // The casts rely on the enum having the values 0 to 19 without a gap. Two of the twenty are
  // skipped, which leaves 18 recording systems, and the numeric order of the values becomes the
  // expected run order.
  for (int v = 0; v < 20; ++v) {
    const auto set = static_cast<RenderSystems>(v);
    const std::string name(fw::enum_value_name(set));
    if (set == RenderSystems::Queue || set == RenderSystems::Prepare) continue;  // only their nested sets
    expected.push_back(name);
    // The name is captured by value because the system runs long after this loop's local string is
    // gone.
    sub.add_systems(Render{}, fw::SystemConfigs(fw::system("record " + name, [name](fw::ResMut<Seen> s) {
                                                  s.write().sets.push_back(name);
                                                }))
                                  .in_set(set));
  }
  app.update();
  // The first update is a warm-up. Counting and recording start after it, so nothing done once at
  // startup can disturb the per-frame numbers.
  const std::size_t before = submits(render);
  render.resource_mut<Seen>().write().sets.clear();
  for (int i = 0; i < 100; ++i) app.update();
  EXPECT_EQ(submits(render) - before, 100u);
  const auto& seen = render.resource<Seen>().sets;
  // 18 names over 100 frames make 1800 entries. This is an assert because the comparisons below
  // read 18 entries from either end of the list. They check the first and the last frame name by
  // name; the frames between are covered by the count alone.
  ASSERT_EQ(seen.size(), 100 * expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seen.end() - expected.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seen.begin()));
}

TEST(RenderPlugin, no_backends_means_no_render_app) {
  RenderPlugin plugin;
  auto settings = WebvaneSettings::from_env(testing::FakeEnv{}.env());
  // backends is emptied, which asks for no renderer at all: no render sub-app is made and no
  // future is left to wait for.
  settings.backends.reset();
  plugin.render_creation = RenderCreation::automatic(settings);
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::TimePlugin{}, fw::AssetPlugin{}, fw::ImagePlugin{});
  app.add_plugins(std::move(plugin));
  EXPECT_EQ(app.get_sub_app(fw::RenderApp{}), nullptr);
  EXPECT_FALSE(app.world().contains_resource<FutureRenderResources>());
  // Nothing is pending, so the plugins are ready at once and finish can follow without a wait.
  EXPECT_EQ(app.plugins_state(), fw::PluginsState::Ready);
  app.finish();
  // These main-world resources exist without a renderer too, so systems that read them need no
  // special case.
  EXPECT_TRUE(app.world().contains_resource<fw::TimeReceiver>());
  EXPECT_TRUE(app.world().contains_resource<RenderAssetBytesPerFrame>());
  EXPECT_TRUE(app.world().contains_resource<RenderErrorHandler>());
  // With no device to ask, no compressed image format is reported as supported.
  EXPECT_EQ(app.world().resource<ImageLoaderCompressedFormats>().flags, 0u);
  // A whole frame has to get through without the render sub-app.
  app.update();
}

TEST(RenderPlugin, ready_answers_true_while_the_slot_is_locked) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::TimePlugin{}, fw::AssetPlugin{}, fw::ImagePlugin{});
  app.insert_resource(testing::platform({testing::adapter("A", gpu_core::DeviceType::DiscreteGpu)}));
  RenderPlugin plugin;
  plugin.render_creation = RenderCreation::automatic(WebvaneSettings::from_env(testing::FakeEnv{}.env()));
  app.add_plugins(std::move(plugin));
  // This handle reaches the same slot that ready looks at, so the test can lock and empty it from
  // outside.
  auto slot = app.world().resource<FutureRenderResources>().slot;
  const auto plugins = app.get_added_plugins<RenderPlugin>();
  ASSERT_EQ(plugins.size(), 1u);
  {
    // The contents are moved out first, so a true answer can come only from the lock being held,
    // not from a filled slot. ready is called on another thread because this one owns the lock,
    // and the join keeps the guard alive until the answer is in.
    auto guard = slot->lock().unwrap();
    auto taken = std::move(*guard);
    // Moving the value out need not leave the slot empty, so it is reset as well.
    guard->reset();
    std::thread other([&] { EXPECT_TRUE(plugins[0]->ready(app)); });
    other.join();
    *guard = std::move(taken);
  }
  EXPECT_TRUE(plugins[0]->ready(app));
  // The temporary guard is released at the end of this statement, so the next call finds the slot
  // unlocked and empty and answers false.
  slot->lock().unwrap()->reset();
  EXPECT_FALSE(plugins[0]->ready(app));
}

// Leaves the renderer in its errored state instead of recovering, so that a test can watch several
// stopped frames in a row.
RenderErrorPolicy keep_stopped(const RenderError&, fw::World&, fw::World&) { return RenderErrorPolicy::stop_rendering(); }

TEST(RenderPlugin, render_stops_while_not_ready_but_time_is_still_sent) {
  fw::App app = render_app();
  fw::World& render = render_world(app);
  app.update();
  const std::size_t before = submits(render);
  app.insert_resource(RenderErrorHandler{&keep_stopped});
  // The error is put in by hand, so no GPU failure has to be staged.
  render.insert_resource(RenderState::errored(RenderError{"stuck", nullptr, RenderErrorKind::Internal}));
  // Read the render time here instead of in the main clock.
  fw::TimeReceiver receiver = *app.world().remove_resource<fw::TimeReceiver>();
  while (receiver.receiver.try_recv()) {
  }  // the instant of the last ready frame
  app.update();
  // One time is expected from each of the two stopped frames. The channel is drained after each
  // update, so unread times never pile up to the third one, which would be fatal.
  int received = 0;
  while (receiver.receiver.try_recv()) ++received;
  app.update();
  while (receiver.receiver.try_recv()) ++received;
  EXPECT_EQ(received, 2);
  EXPECT_EQ(submits(render), before);
  EXPECT_EQ(render.resource<RenderState>().kind, RenderState::Kind::Errored);
}

TEST(RenderPlugin, third_unread_render_time_is_fatal) {
  fw::World render;
  auto channels = fw::create_time_channels();
  render.insert_resource(std::move(channels.sender));
  // The channel has room for two unread times. These two sends fill it, the third is fatal, and
  // reading one makes room for the last send.
  send_render_time(render);
  send_render_time(render);
  EXPECT_FATAL_PREFIX(send_render_time(render), "The TimeSender channel should always be empty during render.");
  (void)channels.receiver.receiver.try_recv();
  send_render_time(render);
}

TEST(RenderPlugin, second_texture_plugin_is_a_duplicate) {
  fw::App app;
  app.add_plugins(TexturePlugin{});
  // Only the start of the message is compared, so the test does not depend on the plugin's type
  // path.
  EXPECT_FATAL_PREFIX(app.add_plugins(TexturePlugin{}), "Error adding plugin");
}

}  // namespace
}  // namespace kelvo::render
