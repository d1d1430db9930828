/*
 * Adds the atmosphere plugin to headless apps and checks what it leaves in the main world and in
 * the render world. The main-world tests need only the asset set-up, while the device tests add a
 * render sub-app on a software GPU whose adapter limits can be cut down beforehand. After
 * add_plugins and finish() the render world holds either the table layouts or a refusal marker.
 * RenderStartup, which the tests run by hand, then creates the pipeline ids, sampler and
 * transforms buffer only where the layouts exist.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_plugin.hpp"

#include "kelvo/lit_renderer/atmosphere/atmosphere_bind_groups.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_extract.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/scene/atmosphere.hpp"
#include "fw/scene/light_probe.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_capabilities.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_environment.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_luts.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_passes.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_shaders.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// The task pools come first, then the asset plugin, and only then the shader and image asset types
// that are registered with it. A test adds the atmosphere plugin on top of this.
fw::App base_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  fw::init_asset<fw::Image>(app);
  return app;
}

// A headless app whose render world has the software device of `config`.
struct AtmosphereApp {
  // Declared before the app so that it is destroyed after it: members go in reverse order, and the
  // render world inside the app holds handles to this adapter, device and queue.
  std::unique_ptr<render::testing::SoftwareGpu> gpu;
  fw::App app = base_app();
  // Points into the sub-app that the app owns, so it is valid only as long as the app is.
  fw::World* render = nullptr;
  explicit AtmosphereApp(const gpu_core::AdapterConfig& config)
      : gpu(std::make_unique<render::testing::SoftwareGpu>(config)) {
    // The sub-app has to be in place before the atmosphere plugin is added, or the plugin would
    // find no render app and take the path of the first test below.
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
    render = &app.get_sub_app(fw::label<fw::RenderApp>())->world();
    render->insert_resource(app.world().resource<fw::AssetServer>());
    render->insert_resource(render::RenderAdapter{gpu->adapter});
    render->insert_resource(render::RenderDevice{gpu->pair.first});
    render->insert_resource(render::RenderQueue{gpu->pair.second});
    render->insert_resource(render::PipelineCache::create(gpu->pair.first, true));
    // The render core's, which this render world lacks.
    render->insert_resource(render::TextureCache{});
  }
};

// Counts the warnings whose text starts with the plugin's prefix. rfind with position 0 can match
// only at the start, so warnings from elsewhere, or ones that merely quote the prefix, are not
// counted.
std::size_t warnings_from_the_plugin(const fw::testing::LogCapture& logs) {
  std::size_t n = 0;
  for (const auto& r : logs.records())
    if (r.level == fw::LogLevel::Warn && r.message.rfind("AtmospherePlugin not loaded.", 0) == 0) ++n;
  return n;
}

TEST(AtmospherePlugin, without_a_render_app_registers_the_shaders_and_the_sky_probe_observers) {
  fw::App app = base_app();
  AtmospherePlugin plugin;
  // This instance serves the name check alone. A second one is given to the app.
  EXPECT_EQ(plugin.name(), "volmar_pbr::atmosphere::AtmospherePlugin");
  app.add_plugins(AtmospherePlugin{});
  const auto& registry = app.world().resource<fw::EmbeddedAssetRegistry>();
  for (const char* path : {TRANSMITTANCE_LUT_SHADER, MULTISCATTERING_LUT_SHADER, SKY_VIEW_LUT_SHADER,
                           AERIAL_VIEW_LUT_SHADER, "volmar_pbr/atmosphere/types.wesl",
                           "volmar_pbr/atmosphere/bindings.wesl", "volmar_pbr/atmosphere/functions.wesl",
                           "volmar_pbr/atmosphere/bruneton_functions.wesl"})
    EXPECT_TRUE(registry.get(path).has_value()) << path;
  // The first observer gives the light its cube; the second takes it away.
  fw::AtmosphereEnvironmentMapLight light;
  // A size other than the expected result of doing nothing: the same 64 x 64 has to turn up in the
  // component that the observer adds.
  light.size = {64, 64};
  const fw::Entity e = app.world().spawn(light).id();
  // Applies the commands that the observer queued. The component is looked up only after this
  // flush, and the same holds for the removal below.
  app.world().flush();
  ASSERT_NE(app.world().get<AtmosphereEnvironmentMap>(e), nullptr);
  EXPECT_EQ(app.world().get<AtmosphereEnvironmentMap>(e)->size, (fw::UVec2{64, 64}));
  (void)app.world().remove<fw::AtmosphereEnvironmentMapLight>(e);
  app.world().flush();
  EXPECT_EQ(app.world().get<AtmosphereEnvironmentMap>(e), nullptr);
  app.finish();
  // Without a render app there is no device to judge, so the report exists but names no refusal.
  EXPECT_TRUE(app.world().resource<AtmospherePluginReport>().refusal.empty());
}

// The sky light is dimmed after it is made (clouds, the clock): the
// generated light and the environment-map light the probe filtering made
// from it follow every later change, not only the first value.
TEST(AtmospherePlugin, later_changes_of_the_sky_light_reach_the_generated_and_the_made_light) {
  fw::App app = base_app();
  app.add_plugins(AtmospherePlugin{});
  fw::World& w = app.world();
  fw::AtmosphereEnvironmentMapLight light;
  light.intensity = 0.78f;
  light.size = {16, 16};
  const fw::Entity e = w.spawn(light).id();
  app.update();
  // One update is enough to derive the generated light. The assert guards the dereferences in the
  // rest of the test.
  ASSERT_NE(w.get<fw::GeneratedEnvironmentMapLight>(e), nullptr);
  EXPECT_EQ(w.get<fw::GeneratedEnvironmentMapLight>(e)->intensity, 0.78f);
  // What the filtering gives the entity once its cube exists.
  fw::EnvironmentMapLight made;
  // Filled in by hand with the starting intensity, so the later comparisons can succeed only if
  // the plugin carries the changes over to it.
  made.intensity = 0.78f;
  w.insert(e, made);
  app.update();
  // One value below the start of 0.78 and one above it, so both dimming and brightening have to
  // come through, each within a single update.
  for (float dimmed : {0.31f, 1.23f}) {
    w.get_mut<fw::AtmosphereEnvironmentMapLight>(e)->write().intensity = dimmed;
    app.update();
    EXPECT_EQ(w.get<fw::GeneratedEnvironmentMapLight>(e)->intensity, dimmed);
    EXPECT_EQ(w.get<fw::EnvironmentMapLight>(e)->intensity, dimmed);
  }
  // Changes the flag alone and leaves the intensity at 1.23, which shows that the flag is carried
  // to both lights by itself.
  w.get_mut<fw::AtmosphereEnvironmentMapLight>(e)->write().affects_lightmapped_mesh_diffuse = false;
  app.update();
  EXPECT_FALSE(w.get<fw::GeneratedEnvironmentMapLight>(e)->affects_lightmapped_mesh_diffuse);
  EXPECT_FALSE(w.get<fw::EnvironmentMapLight>(e)->affects_lightmapped_mesh_diffuse);
  // Still the same cube: a change of intensity makes no new image.
  EXPECT_EQ(w.get<AtmosphereEnvironmentMap>(e)->size, (fw::UVec2{16, 16}));
}

TEST(AtmospherePlugin, a_device_lacking_a_capability_gets_its_one_warning_and_no_atmosphere) {
  // Each row cuts a default adapter configuration down in its own way. The lambdas capture
  // nothing, so they convert to the plain function pointer stored here.
  const struct {
    const char* what;
    void (*strip)(gpu_core::AdapterConfig&);
    std::string_view message;
  } rows[] = {
      {"no compute shaders",
       [](gpu_core::AdapterConfig& c) { c.downlevel.flags &= ~gpu_core::downlevel::COMPUTE_SHADERS; },
       ATMOSPHERE_NO_COMPUTE},
      {"no storage textures per stage",
       [](gpu_core::AdapterConfig& c) { c.limits.max_storage_textures_per_shader_stage = 0; },
       ATMOSPHERE_NO_STORAGE_TEXTURES},
      // Compute is checked first: with both missing only its warning is logged.
      {"neither",
       [](gpu_core::AdapterConfig& c) {
         c.downlevel.flags &= ~gpu_core::downlevel::COMPUTE_SHADERS;
         c.limits.max_storage_textures_per_shader_stage = 0;
       },
       ATMOSPHERE_NO_COMPUTE},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh configuration for every row, since strip edits it in place and one row's cuts must
    // not leak into the next.
    gpu_core::AdapterConfig config = gpu_core::default_adapter_config();
    r.strip(config);
    AtmosphereApp a(config);
    // The capture starts after the device has been made and before the plugin is added, so it
    // records the plugin's set-up and not the fixture's.
    fw::testing::LogCapture logs(fw::LogLevel::Warn);
    a.app.add_plugins(AtmospherePlugin{});
    a.app.finish();
    // The count and the search belong together: exactly one warning carries the prefix, and the
    // full text of this row's message is among the records. In the last row the count of 1 also
    // shows that the storage texture warning stays silent.
    EXPECT_EQ(warnings_from_the_plugin(logs), 1u);
    bool found = false;
    for (const auto& l : logs.records()) found = found || l.message == r.message;
    EXPECT_TRUE(found);
    EXPECT_EQ(a.app.world().resource<AtmospherePluginReport>().refusal, r.message);
    EXPECT_FALSE(a.render->contains_resource<AtmosphereLutLayouts>());
    EXPECT_TRUE(a.render->contains_resource<AtmosphereRefused>());
    // The start-up schedule has to run without the layouts and create nothing. The three resources
    // below are the ones a capable device gets from the same schedule.
    a.render->run_schedule(fw::label<render::RenderStartup>());
    EXPECT_FALSE(a.render->contains_resource<AtmosphereLutPipelineIds>());
    EXPECT_FALSE(a.render->contains_resource<AtmosphereLutSampler>());
    EXPECT_FALSE(a.render->contains_resource<AtmosphereTransformsBuffer>());
  }
}

TEST(AtmospherePlugin, a_capable_device_gets_the_layouts_and_the_start_up_resources) {
  AtmosphereApp a(gpu_core::default_adapter_config());
  // Asks the same capability check about this adapter and device first. If they fall short, the
  // test is skipped with the reason, as a refusal would be the right outcome there.
  const AtmosphereCapabilities caps = atmosphere_capabilities(a.gpu->adapter, a.gpu->pair.first);
  if (atmosphere_refusal(caps)) GTEST_SKIP() << "the software adapter lacks " << *atmosphere_refusal(caps);
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  a.app.add_plugins(AtmospherePlugin{});
  a.app.finish();
  EXPECT_EQ(warnings_from_the_plugin(logs), 0u);
  EXPECT_TRUE(a.app.world().resource<AtmospherePluginReport>().refusal.empty());
  // The layouts are there after finish(), before start-up has run. The assert protects the label
  // lookup that follows.
  ASSERT_TRUE(a.render->contains_resource<AtmosphereLutLayouts>());
  EXPECT_EQ(a.render->resource<AtmosphereLutLayouts>().aerial_view_lut.label, "aerial_view_lut_bind_group_layout");
  // The core passes' plugin makes the fullscreen triangle the sky pass draws.
  render_passes::init_fullscreen_shader(*a.render);
  a.render->run_schedule(fw::label<render::RenderStartup>());
  EXPECT_TRUE(a.render->contains_resource<AtmosphereLutPipelineIds>());
  EXPECT_TRUE(a.render->contains_resource<AtmosphereLutSampler>());
  EXPECT_TRUE(a.render->contains_resource<AtmosphereTransformsBuffer>());
  ASSERT_TRUE(a.render->contains_resource<RenderSkyLayouts>());
  EXPECT_EQ(a.render->resource<RenderSkyLayouts>().multisampled_layout.label, "render_sky_msaa_bind_group_layout");
  EXPECT_TRUE(a.render->contains_resource<render::SpecializedRenderPipelines<RenderSkyLayouts>>());
  // A frame without atmosphere cameras runs every preparation system idle.
  a.render->run_schedule(fw::label<render::Render>());
}

// Clamping keeps a lookup at a table's border from blending in texels of the opposite border,
// which a repeating sampler would do under linear filtering.
TEST(AtmospherePlugin, the_table_sampler_clamps_and_filters_linearly_over_every_level) {
  const gpu_api::SamplerDescriptor d = atmosphere_lut_sampler_descriptor();
  EXPECT_TRUE(d.label.empty());
  for (auto mode : {d.address_mode_u, d.address_mode_v, d.address_mode_w})
    EXPECT_EQ(mode, gpu_core::AddressMode::ClampToEdge);
  for (auto filter : {d.mag_filter, d.min_filter, d.mipmap_filter}) EXPECT_EQ(filter, gpu_core::FilterMode::Linear);
  EXPECT_EQ(d.lod_min_clamp, 0.0f);
  // A full mip chain has at most 32 levels for a 32-bit size, so a range of 0 to 32 cuts none of
  // them off.
  EXPECT_EQ(d.lod_max_clamp, 32.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer
