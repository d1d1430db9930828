// The core passes' entry plugin: the two shared modules registered and kept
// loaded, the feature plugins added in order, FullscreenShader in the render
// world (an earlier one kept), the duplicate-plugin stop, and where every
// system of its plugins is placed.

#include "kelvo/render_passes/core_pipeline/core_pipeline_plugin.hpp"
#include "kelvo/render_passes/deferred/copy_lighting_id.hpp"
#include "kelvo/render_passes/prepass/background_motion_vectors.hpp"
#include "kelvo/render_passes/skybox/skybox.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/image.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render_passes/blit/blit_plugin.hpp"
#include "kelvo/render_passes/core_2d/core_2d_plugin.hpp"
#include "kelvo/render_passes/core_3d/core_3d_plugin.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/mip_generation/mip_generation.hpp"
#include "kelvo/render_passes/oit/resolve/oit_plugin.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_plugin.hpp"
#include "kelvo/render_passes/upscaling/upscaling.hpp"

namespace kelvo::render_passes {
namespace {

// What each test's app holds before CorePipelinePlugin is added: task pools, the asset server,
// shader assets and an image store. It makes no render sub-app, so a test that needs one inserts
// it afterwards and hands it the AssetServer made here.
void base(fw::App& app) {
  fw::testing::init_task_pools();
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  app.init_resource<fw::Assets<fw::Image>>();
}

// Resolves the kept library handles to paths, in the order in which the handles are stored. A
// handle without a path is skipped, so the result can be shorter than the handle list and later
// entries move up.
std::vector<std::string> kept_paths(const fw::App& app) {
  std::vector<std::string> out;
  const auto& server = app.world().resource<fw::AssetServer>();
  for (const auto& h : app.world().resource<render::ShaderLibraryHandles>().handles)
    if (auto p = server.get_path(h.id())) out.push_back(p->to_string());
  return out;
}

// With no render sub-app, build returns right after adding the plugins, so everything checked here
// must come from the part that serves the main world.
TEST(CorePipelinePlugin, without_rendering_registers_and_keeps_both_modules_and_adds_the_plugins) {
  fw::App app;
  base(app);
  app.add_plugins(CorePipelinePlugin{});
  const auto& embedded = app.world().resource<fw::EmbeddedAssetRegistry>();
  for (const char* key : {"volmar_core_pipeline/fullscreen_vertex_shader.wesl", "volmar_core_pipeline/tonemapping.wesl"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(embedded.get(key).has_value());
  }
  const std::vector<std::string> kept = kept_paths(app);
  // The two shared modules first, in build order, then the plugins' own.
  ASSERT_GE(kept.size(), 2u);
  // Indexes 0 and 1 hold only because build loads both libraries before its first add_plugins
  // call; libraries that the plugins load themselves come later.
  EXPECT_EQ(kept[0], "embedded://volmar_core_pipeline/fullscreen_vertex_shader.wesl");
  EXPECT_EQ(kept[1], "embedded://volmar_core_pipeline/tonemapping.wesl");
  // Plugins are looked up by name, so a default-constructed one serves just to supply its name.
  for (const std::string& name : {BlitPlugin{}.name(), TonemappingPlugin{}.name(), UpscalingPlugin{}.name(),
                                  OrderIndependentTransparencyPlugin{}.name()}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(app.is_plugin_added(name));
  }
  // The nine feature plugins, in their order (others, such as the skybox,
  // are added by them in between).
  std::vector<std::string> order;
  // Asking for the base type lists the added plugins of every kind, including the two from base,
  // which the search below steps over.
  for (const fw::Plugin* p : app.get_added_plugins<fw::Plugin>()) order.push_back(p->name());
  // Entries 0 to 2 come from build's first add_plugins call and 3 to 8 from its second, so a
  // change of order there has to be repeated here.
  const std::string nine[] = {Core2dPlugin{}.name(),
                              Core3dPlugin{}.name(),
                              CopyDeferredLightingIdPlugin{}.name(),
                              BlitPlugin{}.name(),
                              TonemappingPlugin{}.name(),
                              UpscalingPlugin{}.name(),
                              OrderIndependentTransparencyPlugin{}.name(),
                              MipGenerationPlugin{}.name(),
                              BackgroundMotionVectorsPlugin{}.name()};
  // Each search starts again from the beginning, so a plugin in the wrong place is still found and
  // fails the order check instead of looking absent. If Core3d stood at 7 and Blit at 5, Blit
  // would fail as 5 < 7.
  auto previous = order.begin();
  for (const std::string& name : nine) {
    SCOPED_TRACE(name);
    const auto it = std::find(order.begin(), order.end(), name);
    // Has to be fatal: an end iterator stored as the previous position would make the following
    // names fail as well.
    ASSERT_NE(it, order.end());
    EXPECT_GE(it, previous);
    previous = it;
  }
  // Building the plugin must not create the render sub-app on its own.
  EXPECT_EQ(app.get_sub_app(fw::label<fw::RenderApp>()), nullptr);
}

TEST(CorePipelinePlugin, gives_the_render_world_its_fullscreen_shader_and_keeps_an_earlier_one) {
  // One fresh app per case: false lets build create the FullscreenShader, true puts one in the
  // render world beforehand.
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier);
    fw::App app;
    base(app);
    // Inserted before the plugin, because build looks for the sub-app once and returns if there is
    // none.
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
    fw::World& render = app.get_sub_app(fw::label<fw::RenderApp>())->world();
    // The render world works with the main world's server, so an id found in the render world can
    // be turned into a path through the main one below.
    render.insert_resource(app.world().resource<fw::AssetServer>());
    // Only the id of this weak handle is compared, so no shader has to exist behind it.
    const auto marked = fw::Handle<render::Shader>::weak(fw::AssetId<render::Shader>::from_index(4242, 0));
    if (earlier) render.insert_resource(FullscreenShader{marked});
    app.add_plugins(CorePipelinePlugin{});
    ASSERT_TRUE(render.contains_resource<FullscreenShader>());
    const auto id = render.resource<FullscreenShader>().shader.id();
    if (earlier) {
      EXPECT_EQ(id, marked.id());
    } else {
      const auto path = app.world().resource<fw::AssetServer>().get_path(id);
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(path->to_string(), FULLSCREEN_SHADER_PATH);
    }
  }
}

TEST(CorePipelinePlugin, a_feature_plugin_added_before_it_stops_the_build) {
  fw::App app;
  base(app);
  app.add_plugins(BlitPlugin{});
  // Only the start of the message is compared, so the test does not pin down how the refused
  // plugin is reported. The stop comes from inside build, when it adds BlitPlugin again.
  EXPECT_FATAL_PREFIX(app.add_plugins(CorePipelinePlugin{}), "Error adding plugin ");
}

// Compares the sorted order of three schedules by system name. No frame is run, so an empty
// sub-app with an asset server is enough and no device is set up.
TEST(CorePipelinePlugin, puts_three_systems_into_render_graph_and_fills_the_view_schedules_in_pass_order) {
  fw::App app;
  base(app);
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  fw::World& render = app.get_sub_app(fw::label<fw::RenderApp>())->world();
  render.insert_resource(app.world().resource<fw::AssetServer>());
  app.add_plugins(CorePipelinePlugin{});
  EXPECT_TRUE(app.is_plugin_added(Core2dPlugin{}.name()));
  EXPECT_TRUE(app.is_plugin_added(Core3dPlugin{}.name()));
  fw::Schedules& schedules = render.resource_mut<fw::Schedules>().bypass_change_detection();
  fw::Schedule* graph = schedules.get(fw::label<render::RenderGraph>());
  ASSERT_NE(graph, nullptr);
  // The whole list is compared, so a fourth system put into RenderGraph by any of the plugins
  // fails here. It also shows that the Render set precedes Submit.
  EXPECT_EQ(graph->ordered_system_names(render),
            (std::vector<std::string>{"volmar_core_pipeline::schedule::run_camera_schedules",
                                      "volmar_core_pipeline::schedule::submit_pending_command_buffers",
                                      "volmar_core_pipeline::schedule::no_camera_clear_pass"}));
  fw::Schedule* core3d = schedules.get(fw::label<Core3d>());
  ASSERT_NE(core3d, nullptr);
  // One 3D view's passes: the order the constraints impose, with
  // tonemapping and the late depth downsample free between them (both in
  // PostProcess), so they are compared as a set.
  const std::vector<std::string> order = core3d->ordered_system_names(render);
  // A step with several names must list them alphabetically, because the names taken from the
  // schedule are sorted before the comparison; here "mip_generation" comes before "tonemapping".
  const std::vector<std::vector<std::string>> steps = {
      {"volmar_core_pipeline::prepass::node::early_prepass"},
      {"volmar_core_pipeline::deferred::node::early_deferred_prepass"},
      {"volmar_core_pipeline::mip_generation::experimental::depth::early_downsample_depth"},
      {"volmar_core_pipeline::prepass::node::late_prepass"},
      {"volmar_core_pipeline::deferred::node::late_deferred_prepass"},
      {"volmar_core_pipeline::deferred::copy_lighting_id::copy_deferred_lighting_id"},
      {"volmar_core_pipeline::core_3d::main_opaque_pass_3d"},
      {"volmar_core_pipeline::core_3d::main_transparent_pass_3d"},
      {"volmar_core_pipeline::oit::resolve::node::oit_resolve"},
      {"volmar_core_pipeline::mip_generation::experimental::depth::late_downsample_depth",
       "volmar_core_pipeline::tonemapping::tonemapping"},
      {"volmar_core_pipeline::upscaling::upscaling"}};
  // Ten steps of one system and one step of two make 12. The check must be fatal, since the slices
  // below would run past the end of a shorter list.
  ASSERT_EQ(order.size(), 12u) << ::testing::PrintToString(order);
  // Start of the current step in the order: the first nine steps take 0 to 8, the pair takes 9 and
  // 10, and upscaling is at 11.
  std::size_t at = 0;
  for (const auto& step : steps) {
    std::vector<std::string> got(order.begin() + at, order.begin() + at + step.size());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, step) << "at " << at;
    at += step.size();
  }
  EXPECT_TRUE(app.is_plugin_added(CopyDeferredLightingIdPlugin{}.name()));
  EXPECT_TRUE(app.is_plugin_added(BackgroundMotionVectorsPlugin{}.name()));
  EXPECT_TRUE(app.is_plugin_added(SkyboxPlugin{}.name()));
  fw::Schedule* core2d = schedules.get(fw::label<Core2d>());
  ASSERT_NE(core2d, nullptr);
  // The 2D passes form a single fixed sequence, with no depth downsample that could trade places
  // with tonemapping, so the list is compared as it stands.
  EXPECT_EQ(core2d->ordered_system_names(render),
            (std::vector<std::string>{"volmar_core_pipeline::core_2d::main_opaque_pass_2d",
                                      "volmar_core_pipeline::core_2d::main_transparent_pass_2d",
                                      "volmar_core_pipeline::tonemapping::tonemapping",
                                      "volmar_core_pipeline::upscaling::upscaling"}));
}

// The start-up, per-frame and main-world rows of the placement. The render
// schedule has the render core's set relations and one probe system in each
// set that bounds a row, so a system put in a set runs after the probe of the
// set before it and before the probe of the set after it.
TEST(CorePipelinePlugin, places_its_start_up_frame_and_main_world_systems_in_their_schedules_and_sets) {
  fw::App app;
  base(app);
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  fw::SubApp& sub = *app.get_sub_app(fw::label<fw::RenderApp>());
  fw::World& render = sub.world();
  render.insert_resource(app.world().resource<fw::AssetServer>());
  // Comes before the probes and the plugin, so that both add their systems to a schedule that
  // already has its set relations.
  render.resource_mut<fw::Schedules>().bypass_change_detection().insert(render::build_render_schedule());
  using S = render::RenderSystems;
  // PhaseSort and Render bound the Prepare rows, PhaseSort and PrepareResourcesBatchPhases the
  // PrepareResources rows, and Render and PostCleanup the Cleanup row.
  const std::pair<S, const char*> probes[] = {{S::PhaseSort, "probe PhaseSort"},
                                              {S::PrepareResourcesBatchPhases, "probe PrepareResourcesBatchPhases"},
                                              {S::Render, "probe Render"},
                                              {S::PostCleanup, "probe PostCleanup"}};
  for (const auto& [set, name] : probes)
    sub.add_systems(render::Render{}, fw::SystemConfigs(fw::system(name, [] {})).in_set(set));
  app.add_plugins(CorePipelinePlugin{});
  fw::Schedules& schedules = render.resource_mut<fw::Schedules>().bypass_change_detection();

  // Takes the order once and returns a lookup that owns this copy, so it must be called after the
  // last system is added. An unknown name fails the test but still yields the list's length, 30
  // for 30 systems, so the remaining checks go on.
  auto position_in = [&](fw::Schedule& schedule, fw::World& world) {
    return [order = schedule.ordered_system_names(world)](const std::string& name) -> std::ptrdiff_t {
      const auto it = std::find(order.begin(), order.end(), name);
      EXPECT_NE(it, order.end()) << name;
      return it - order.begin();
    };
  };
  const std::string mip = "volmar_core_pipeline::mip_generation::";
  const std::string depth = mip + "experimental::depth::";

  fw::Schedule* startup = schedules.get(fw::label<render::RenderStartup>());
  ASSERT_NE(startup, nullptr);
  const auto start = position_in(*startup, render);
  // The lookup itself is the check, as it fails for an absent name. The position is dropped
  // because no order among these systems is asserted.
  for (const std::string& name :
       {std::string("volmar_core_pipeline::tonemapping::insert_specialized_pipelines"),
        std::string("volmar_core_pipeline::tonemapping::init_tonemapping_pipeline"), depth + "init_depth_pyramid_dummy_texture",
        std::string("volmar_core_pipeline::blit::insert_specialized_pipelines"),
        std::string("volmar_core_pipeline::blit::init_blit_pipeline"),
        std::string("volmar_core_pipeline::deferred::copy_lighting_id::init_copy_deferred_lighting_id_pipeline")})
    (void)start(name);
  // The five start-up resources of mip generation, added one by one in order.
  const char* five[] = {"init_depth_pyramid_pipeline_cache", "init_mip_generation_pipeline",
                        "init_mip_generation_pipeline_cache", "init_prepared_mip_generation_jobs",
                        "init_mip_generation_sampler"};
  // Four neighbouring comparisons settle the order of all five, since each position must be
  // greater than the one before it.
  for (std::size_t i = 1; i < std::size(five); ++i) EXPECT_LT(start(mip + five[i - 1]), start(mip + five[i])) << five[i];

  fw::Schedule* frame = schedules.get(fw::label<render::Render>());
  ASSERT_NE(frame, nullptr);
  const auto at = position_in(*frame, render);
  // In Prepare: after the phase sort, before the render set.
  for (const std::string& name : {std::string("volmar_core_pipeline::tonemapping::prepare_view_tonemapping_pipelines"),
                                  std::string("volmar_core_pipeline::upscaling::prepare_view_upscaling_pipelines"),
                                  depth + "create_downsample_depth_pipelines"}) {
    EXPECT_LT(at("probe PhaseSort"), at(name)) << name;
    EXPECT_LT(at(name), at("probe Render")) << name;
  }
  // In PrepareResources: before the sets nested after it in Prepare.
  for (const std::string& name :
       {depth + "prepare_view_depth_pyramids", depth + "prepare_downsample_depth_bind_groups", mip + "generate_mips",
        std::string("volmar_core_pipeline::deferred::copy_lighting_id::prepare_deferred_lighting_id_textures")}) {
    // The upper bound is tighter than the render probe used above: a system placed only in the
    // wider Prepare set would have nothing to keep it ahead of the batch phases.
    EXPECT_LT(at("probe PhaseSort"), at(name)) << name;
    EXPECT_LT(at(name), at("probe PrepareResourcesBatchPhases")) << name;
  }
  // The pyramid group: after the views' depth textures, chained.
  EXPECT_LT(at("volmar_core_pipeline::core_3d::prepare_3d_view_depth_textures"), at(depth + "prepare_view_depth_pyramids"));
  // Together with the line above this gives depth textures, then pyramids, then bind groups.
  EXPECT_LT(at(depth + "prepare_view_depth_pyramids"), at(depth + "prepare_downsample_depth_bind_groups"));
  // In Cleanup.
  EXPECT_LT(at("probe Render"), at(mip + "clear_mip_generation_jobs"));
  EXPECT_LT(at(mip + "clear_mip_generation_jobs"), at("probe PostCleanup"));

  // This schedule belongs to the main world, so it is fetched and sorted with app.world() rather
  // than the render world used so far.
  fw::Schedule* post_update = app.world().resource_mut<fw::Schedules>().bypass_change_detection().get(fw::label<fw::PostUpdate>());
  ASSERT_NE(post_update, nullptr);
  (void)position_in(*post_update, app.world())("volmar_core_pipeline::tonemapping::warn_tonemapping_none_conflicts");
}

}  // namespace
}  // namespace kelvo::render_passes
