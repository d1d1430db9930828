/*
 * Runs TonemappingPlugin in small apps and checks what it leaves behind: three lookup table
 * images, embedded shader modules, warnings about camera settings that have no effect and, with a
 * render sub-application, the pipeline resources. PluginApp does the common set-up; anything the
 * plugin should find in the world goes in before the plugin is added. Warnings are collected by
 * updating the app under a log capture, so each call reports one update. The last test assembles
 * its app by hand, because the sub-application has to go in ahead of the plugin.
 */
#include "kelvo/render_passes/tonemapping/tonemapping_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_luts.hpp"

namespace kelvo::render_passes {
namespace {

using render::ColorGrading;
using render::DebandDither;
using render::Tonemapping;

struct PluginApp {
  fw::App app;
  explicit PluginApp(bool with_luts = false) {
    fw::testing::init_task_pools();
    app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
    render::init_shader_assets(app);
    app.init_resource<fw::Assets<fw::Image>>();
    // Goes in ahead of the plugin, which then finds a table resource in place and leaves it alone.
    if (with_luts) app.insert_resource(TonemappingLuts{});
    app.add_plugins(TonemappingPlugin{});
  }
  // Runs one update and returns the messages logged under the tonemapping target. The capture is
  // local to the call, so the messages of successive updates do not mix.
  std::vector<std::string> warnings_after_update() {
    fw::testing::LogCapture capture(fw::LogLevel::Warn);
    app.update();
    std::vector<std::string> out;
    // Other parts of the app may log during the same update; the filter keeps their messages out
    // of the exact comparisons.
    for (const auto& r : capture.records())
      if (r.target == "volmar_core_pipeline::tonemapping") out.push_back(r.message);
    return out;
  }
};

TEST(TonemappingPlugin, builds_the_tables_and_registers_the_modules) {
  PluginApp a;
  const auto& luts = a.app.world().resource<TonemappingLuts>();
  const auto& images = a.app.world().resource<fw::Assets<fw::Image>>();
  // Exactly one image per table, so the plugin may add nothing else to the store.
  EXPECT_EQ(images.len(), 3u);
  // The tables are cubes, so a single number gives width, height and depth.
  const std::pair<const fw::Handle<fw::Image>*, std::uint32_t> sizes[] = {
      {&luts.blender_filmic, 64}, {&luts.agx, 32}, {&luts.tony_mc_mapface, 48}};
  for (const auto& [handle, size] : sizes) {
    const fw::Image* image = images.get(handle->id());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), (fw::Extent3d{size, size, size}));
  }
  const auto& embedded = a.app.world().resource<fw::EmbeddedAssetRegistry>();
  EXPECT_TRUE(embedded.get(std::string(TONEMAPPING_LUT_BINDINGS_PATH)).has_value());
  EXPECT_TRUE(embedded.get(std::string(TONEMAPPING_FRAGMENT_PATH)).has_value());
  // The bindings module is loaded and held; the fragment shader only registered.
  const auto& kept = a.app.world().resource<render::ShaderLibraryHandles>();
  // The count of one shows that the fragment shader is not held; the path below shows which module
  // is.
  ASSERT_EQ(kept.handles.size(), 1u);
  const auto path = a.app.world().resource<fw::AssetServer>().get_path(kept.handles[0].id());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->to_string(), "embedded://volmar_core_pipeline/tonemapping/lut_bindings.wesl");
}

TEST(TonemappingPlugin, keeps_tables_inserted_before_it) {
  PluginApp a(true);
  // An empty store together with a handle that is not strong shows that the plugin neither built
  // tables nor replaced the resource.
  EXPECT_EQ(a.app.world().resource<fw::Assets<fw::Image>>().len(), 0u);
  EXPECT_FALSE(a.app.world().resource<TonemappingLuts>().agx.is_strong());
}

TEST(TonemappingPlugin, warns_about_settings_none_makes_ineffective) {
  PluginApp a;
  fw::World& w = a.app.world();
  ColorGrading wider;
  // Changing the midtones range alone is enough for the grading to count as non-default.
  wider.global.midtones_range = {0.2f, 0.71f};
  // This camera has a name and appears as "main" in its message; the next one has none and is
  // reported by its entity id.
  const fw::Entity dithered = w.spawn(fw::Camera{}, Tonemapping::None, DebandDither::Enabled, fw::Name("main")).id();
  const fw::Entity graded = w.spawn(fw::Camera{}, Tonemapping::None, DebandDither::Disabled, wider).id();
  // A control: Linear with both settings must stay silent.
  w.spawn(fw::Camera{}, Tonemapping::Linear, DebandDither::Enabled, wider);
  w.spawn(Tonemapping::None, DebandDither::Enabled);  // not a camera
  const std::string dither_warning =
      "Camera main has `Tonemapping::None` with `DebandDither::Enabled`, so dithering has no effect. Use "
      "`Tonemapping::Linear` to keep dithering, or set `DebandDither::Disabled`.";
  const std::string grading_warning = "Camera " + fw::to_string(graded) +
                                      " has `Tonemapping::None` with a non-default `ColorGrading`, so color grading "
                                      "has no effect. Use `Tonemapping::Linear` to keep color grading, or set "
                                      "`ColorGrading::default()`.";
  // The exact comparison also rules out a dithering message for the second camera and any message
  // for the last two entities.
  EXPECT_EQ(a.warnings_after_update(), (std::vector<std::string>{dither_warning, grading_warning}));
  // Nothing changed: silent.
  EXPECT_TRUE(a.warnings_after_update().empty());
  // A change of any of the three components while still None warns again.
  w.entity(dithered).insert(DebandDither::Enabled);
  // The inserted value equals the one already there, yet the camera warns again, so the write
  // itself counts as a change. The untouched second camera stays silent.
  EXPECT_EQ(a.warnings_after_update(), (std::vector<std::string>{dither_warning}));
  // Both at once, each on its own line.
  w.entity(dithered).insert(wider);
  // Only the grading was written, but the dithering message returns as well: a change to one
  // component has all the camera's settings checked again.
  EXPECT_EQ(a.warnings_after_update().size(), 2u);
  // Switching to Linear silences it.
  w.entity(dithered).insert(Tonemapping::Linear);
  EXPECT_TRUE(a.warnings_after_update().empty());
}

}  // namespace
}  // namespace kelvo::render_passes

#include "fw/app/sub_app.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render_passes/fullscreen/fullscreen_shader.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pipeline.hpp"

namespace kelvo::render_passes {
namespace {

// With a render sub-application the pipeline resource appears at the render
// world's start-up.
TEST(TonemappingPlugin, render_start_up_makes_the_pipeline) {
  render::testing::SoftwareGpu gpu;
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  app.init_resource<fw::Assets<fw::Image>>();
  // In place before the plugin is added, so the plugin can reach the render world while it builds.
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  app.add_plugins(TonemappingPlugin{});
  fw::World& render = app.get_sub_app(fw::label<fw::RenderApp>())->world();
  // Systems of the render world look up resources there, not in the main world, so the asset
  // server, device and fullscreen shader are all put into it.
  render.insert_resource(app.world().resource<fw::AssetServer>());
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  init_fullscreen_shader(render);
  // Adding the plugin must not make the pipeline yet; that is left to the start-up schedule run
  // next.
  EXPECT_FALSE(render.contains_resource<TonemappingPipeline>());
  render.run_schedule(fw::label<render::RenderStartup>());
  ASSERT_TRUE(render.contains_resource<TonemappingPipeline>());
  EXPECT_EQ(render.resource<TonemappingPipeline>().texture_bind_group, tonemapping_bind_group_layout());
  ASSERT_TRUE(render.contains_resource<TonemappingPipelines>());
  // The store of specialised pipelines starts empty and fills when views ask for their keys.
  EXPECT_EQ(render.resource<TonemappingPipelines>().len(), 0u);
}

}  // namespace
}  // namespace kelvo::render_passes
