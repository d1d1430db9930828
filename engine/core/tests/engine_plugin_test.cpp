/*
 * Runs the engine plugin in a small app and checks resources and components after updates called
 * by hand. The config is read at startup and becomes the quality controller and the fixed
 * timestep, while device resources may appear later and rebase that controller. Its settings then
 * reach the shadow map, the light cascades, the cameras and the offscreen surface. Some of these
 * results are checked only after a second update, because one part of the chain follows what
 * another has written. The last suite checks how GPU pass times are read from the diagnostics
 * store.
 */
#include "kelvo/engine/core/engine_plugin.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fw/testing/log_capture.hpp"
#include "kelvo/engine/controls/controls_plugin.hpp"
#include "kelvo/render/core/diagnostic/render_diagnostics_plugin.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/tonemapping.hpp"

namespace kelvo::engine {
namespace {

// Adds nothing but the time resource. Whatever else a test depends on, such as a config, asset
// stores or a window, it has to insert itself.
fw::App make_app() {
  fw::App app;
  app.init_resource<fw::Time<>>();
  return app;
}

TEST(DrovanEnginePlugin, defaults_at_startup) {
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  fw::App app = make_app();
  app.add_plugins(DrovanEnginePlugin{});
  app.update();
  const auto& ctl = app.world().resource<DynamicQualityController>();
  EXPECT_EQ(ctl.selection(), QualityProfile::Auto);
  EXPECT_EQ(ctl.applied().profile, QualityProfile::Balanced);
  EXPECT_EQ(ctl.reason(), "initial_auto");
  EXPECT_NEAR(ctl.budget_ms(), 16.666666f, 1e-5f);
  // The expected value goes through the same conversion from seconds, so both sides are rounded
  // alike.
  EXPECT_EQ(app.world().resource<fw::Time<fw::Fixed>>().timestep(), fw::Duration::from_secs_f64(1.0 / 60.0));
  EXPECT_EQ(app.world().resource<AppliedQuality>().reason, "initial_auto");  // the shadow step copied it
  EXPECT_EQ(app.world().resource<DeviceCapabilities>().adapter_name, "not probed");
  EXPECT_EQ(app.world().resource<DeviceCapabilities>().revision, 1u);  // one frame without a device
  // Without a device the metrics say so, instead of reporting that timing is unsupported.
  EXPECT_EQ(app.world().resource<GpuDurationMetrics>().support, GpuTimingSupport::NoDevice);
  EXPECT_TRUE(logs.records().empty());
}

TEST(DrovanEnginePlugin, invalid_config_falls_back_with_one_warning) {
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  fw::App app = make_app();
  // Only the fixed rate is wrong, just above the limit of 240. The valid Ultra is given up with
  // it, as the selection check below shows.
  app.insert_resource(EngineConfig{.fixed_update_hz = 240.01, .target_fps = 30.0f, .quality = QualityProfile::Ultra});
  app.add_plugins(DrovanEnginePlugin{});
  // Two updates, because the warning belongs to startup: checking the config again each frame
  // would log it twice.
  app.update();
  app.update();
  EXPECT_EQ(logs.count("invalid EngineConfig; using defaults"), 1u);
  EXPECT_EQ(app.world().resource<DynamicQualityController>().selection(), QualityProfile::Auto);
  // The fallback goes into the controller and the fixed clock only. The resource keeps what the
  // application wrote, so it does not tell which values are in force.
  EXPECT_EQ(app.world().resource<EngineConfig>().fixed_update_hz, 240.01);  // never modified
  EXPECT_EQ(app.world().resource<fw::Time<fw::Fixed>>().timestep(), fw::Duration::from_secs_f64(1.0 / 60.0));
}

TEST(DrovanEnginePlugin, keeps_inserted_resources_but_replaces_controller) {
  fw::App app = make_app();
  // Both plugins are added before the engine plugin, which also needs them. The counts of 1 below
  // show that it does not add a second copy.
  app.add_plugins(controls::SorvikControlsPlugin{});
  app.add_plugins(GpuDurationMetricsPlugin{});
  app.insert_resource(RuntimeMetrics{.frames = 42});
  // This controller must not survive: startup builds a new one from the config, so Eco at 30 fps
  // gives way to Ultra at 120 fps. To choose the starting quality, an application has to set
  // EngineConfig.
  app.insert_resource(DynamicQualityController(QualityProfile::Eco, QualityProfile::Auto, 30.0f));
  app.insert_resource(EngineConfig{.fixed_update_hz = 30.0, .target_fps = 120.0f, .quality = QualityProfile::Ultra});
  app.add_plugins(DrovanEnginePlugin{});
  EXPECT_EQ(app.get_added_plugins<controls::SorvikControlsPlugin>().size(), 1u);
  EXPECT_EQ(app.get_added_plugins<GpuDurationMetricsPlugin>().size(), 1u);
  app.update();
  const auto& ctl = app.world().resource<DynamicQualityController>();
  EXPECT_EQ(ctl.selection(), QualityProfile::Ultra);
  EXPECT_EQ(ctl.reason(), "manual");
  EXPECT_EQ(ctl.applied(), quality_settings_for(QualityProfile::Ultra));
  EXPECT_EQ(ctl.budget_ms(), 1000.0f / 120.0f);
  // The inserted metrics are kept, and this update adds no frame to them.
  EXPECT_EQ(app.world().resource<RuntimeMetrics>().frames, 42u);
  EXPECT_EQ(app.world().resource<fw::Time<fw::Fixed>>().timestep(), fw::Duration::from_secs_f64(1.0 / 30.0));
}

TEST(DrovanEnginePlugin, device_discovery_rebases_auto_and_profile_cameras_follow) {
  fw::App app = make_app();
  app.add_plugins(DrovanEnginePlugin{});
  const fw::Entity cam = app.world().spawn(fw::Camera3d{}, ProfileAntiAliasing{}).id();
  // Has the same marker but no Camera3d, and must not be given an anti-aliasing method.
  const fw::Entity not_camera = app.world().spawn(ProfileAntiAliasing{}).id();
  app.update();
  app.update();
  // Smaa belongs to Balanced, the base until a device is found.
  EXPECT_EQ(*app.world().get<CameraAntiAliasing>(cam), CameraAntiAliasing::Smaa);
  EXPECT_EQ(app.world().get<CameraAntiAliasing>(not_camera), nullptr);
  // Inserted while the app is already running, so the device arrives after the controller was
  // built for an unknown one.
  app.insert_resource(RenderAdapter{AdapterInfo{"GeForce", AdapterDeviceType::DiscreteGpu, AdapterBackend::Vulkan}});
  app.insert_resource(RenderDevice{DeviceLimits{8192, 8, 8, 65535}, DeviceFeatures{0x40, 0x80}});
  app.update();
  EXPECT_EQ(app.world().resource<DeviceCapabilities>().state, DeviceState::Present);
  EXPECT_EQ(app.world().resource<DynamicQualityController>().base_profile(), QualityProfile::Power);
  EXPECT_EQ(app.world().resource<GpuDurationMetrics>().support, GpuTimingSupport::Supported);
  // The base is already Power after the update before. The camera is checked one update later,
  // when its method has followed from Smaa to Msaa4.
  app.update();
  EXPECT_EQ(*app.world().get<CameraAntiAliasing>(cam), CameraAntiAliasing::Msaa4);
}

TEST(DrovanEnginePlugin, a_changed_camera_anti_aliasing_leaves_exactly_its_components) {
  fw::App app = make_app();
  app.add_plugins(DrovanEnginePlugin{});
  // The camera asks for Taa but also carries Fxaa, jitter and mip bias. After the updates only the
  // components of the chosen method may remain, so those three have to go.
  const fw::Entity cam = app.world().spawn(fw::Camera3d{}, CameraAntiAliasing::Taa, render::TemporalJitter{},
                                           render::MipBias{}, fw::Fxaa{}).id();
  app.update();
  app.update();
  fw::World& w = app.world();
  ASSERT_TRUE(w.get<fw::TemporalAntiAliasing>(cam));
  EXPECT_TRUE(w.get<fw::TemporalAntiAliasing>(cam)->reset);
  EXPECT_FALSE(w.get<fw::Fxaa>(cam) || w.get<render::TemporalJitter>(cam) || w.get<render::MipBias>(cam));
  EXPECT_EQ(*w.get<render::Msaa>(cam), render::Msaa::Off);
  // Each method by the table; the previous method's component goes.
  const struct {
    CameraAntiAliasing method;
    render::Msaa msaa;
    bool fxaa, smaa, taa;
  } rows[] = {{CameraAntiAliasing::Msaa4, render::Msaa::Sample4, false, false, false},
              {CameraAntiAliasing::Fxaa, render::Msaa::Off, true, false, false},
              {CameraAntiAliasing::Smaa, render::Msaa::Off, false, true, false},
              {CameraAntiAliasing::Off, render::Msaa::Off, false, false, false}};
  for (const auto& r : rows) {
    w.entity(cam).insert(r.method);
    app.update();
    SCOPED_TRACE(static_cast<int>(r.method));
    EXPECT_EQ(*w.get<render::Msaa>(cam), r.msaa);
    EXPECT_EQ(w.get<fw::Fxaa>(cam) != nullptr, r.fxaa);
    EXPECT_EQ(w.get<fw::Smaa>(cam) != nullptr, r.smaa);
    EXPECT_EQ(w.get<fw::TemporalAntiAliasing>(cam) != nullptr, r.taa);
  }
  w.entity(cam).insert(CameraAntiAliasing::Fxaa);
  app.update();
  ASSERT_TRUE(w.get<fw::Fxaa>(cam));
  // Checks the values as well as the presence, since a default Fxaa component would pass the table
  // above.
  EXPECT_EQ(*w.get<fw::Fxaa>(cam), (fw::Fxaa{true, fw::Sensitivity::High, fw::Sensitivity::High}));
  // Makes Smaa the current method, so that the Fxaa inserted next is the only difference and the
  // method itself stays unchanged.
  w.entity(cam).insert(CameraAntiAliasing::Smaa);
  app.update();
  // An unchanged method queues nothing: a component added by hand stays.
  w.entity(cam).insert(fw::Fxaa{});
  app.update();
  EXPECT_TRUE(w.get<fw::Fxaa>(cam));
  EXPECT_TRUE(w.get<fw::Smaa>(cam));
}

TEST(DrovanEnginePlugin, camera_lighting_adds_its_effects_with_their_prepasses_and_takes_back_only_its_own) {
  fw::App app = make_app();
  app.add_plugins(DrovanEnginePlugin{});
  // Smaa keeps multisampling off, which both effects need. The depth prepass is there from the
  // start, so it belongs to the owner and not to the engine.
  const fw::Entity cam =
      app.world()
          .spawn(fw::Camera3d{}, CameraAntiAliasing::Smaa, render_passes::DepthPrepass{},
                 CameraLightingEffects{.ssao_quality = {.level = SsaoQualityLevel::Level::High}, .ssao = true, .ssr = true})
          .id();
  app.update();
  app.update();
  fw::World& w = app.world();
  // No device yet: both wait, nothing is added.
  ASSERT_TRUE(w.get<AppliedCameraLighting>(cam));
  // The request is remembered with a pending status for each effect, and it is taken up once the
  // capabilities are known.
  EXPECT_EQ(*w.get<AppliedCameraLighting>(cam),
            (AppliedCameraLighting{LightingEffectStatus::ProbePending, LightingEffectStatus::ProbePending}));
  EXPECT_FALSE(w.get<lit_renderer::ScreenSpaceAmbientOcclusion>(cam));
  app.insert_resource(RenderAdapter{AdapterInfo{"GeForce", AdapterDeviceType::DiscreteGpu, AdapterBackend::Vulkan}});
  app.insert_resource(RenderDevice{DeviceLimits{8192, 8, 8, 65535}, DeviceFeatures{0x40, 0x80}});
  // Two updates give discovery time to fill in the capabilities and the camera time to follow
  // them.
  app.update();
  app.update();
  EXPECT_EQ(*w.get<AppliedCameraLighting>(cam),
            (AppliedCameraLighting{LightingEffectStatus::Applied, LightingEffectStatus::Applied}));
  ASSERT_TRUE(w.get<lit_renderer::ScreenSpaceAmbientOcclusion>(cam));
  EXPECT_EQ(w.get<lit_renderer::ScreenSpaceAmbientOcclusion>(cam)->radius, 0.7285f);
  EXPECT_EQ(w.get<lit_renderer::ScreenSpaceAmbientOcclusion>(cam)->quality_level.kind,
            lit_renderer::ScreenSpaceAmbientOcclusionQualityLevel::Kind::High);
  EXPECT_TRUE(w.get<lit_renderer::ScreenSpaceReflections>(cam));
  // The owner's depth prepass is not the engine's; the other two are.
  EXPECT_EQ(*w.get<ManagedCameraLighting>(cam), (ManagedCameraLighting{true, true, false, true, true}));
  // Multisampling about to be switched on takes both away again.
  w.entity(cam).insert(CameraAntiAliasing::Msaa4);
  app.update();
  app.update();
  // The request is still on the camera. The status explains why nothing is drawn for it.
  EXPECT_EQ(*w.get<AppliedCameraLighting>(cam),
            (AppliedCameraLighting{LightingEffectStatus::MsaaConflict, LightingEffectStatus::MsaaConflict}));
  EXPECT_FALSE(w.get<lit_renderer::ScreenSpaceAmbientOcclusion>(cam) || w.get<lit_renderer::ScreenSpaceReflections>(cam));
  // These two were added for the effects, so they leave with them, while the depth prepass checked
  // next stays.
  EXPECT_FALSE(w.get<render_passes::NormalPrepass>(cam) || w.get<render_passes::DeferredPrepass>(cam));
  EXPECT_TRUE(w.get<render_passes::DepthPrepass>(cam));
  // Without the effects record the tracking goes; the owner's prepass stays.
  w.entity(cam).remove<CameraLightingEffects>();
  app.update();
  EXPECT_FALSE(w.get<ManagedCameraLighting>(cam) || w.get<AppliedCameraLighting>(cam));
  EXPECT_TRUE(w.get<render_passes::DepthPrepass>(cam));
}

TEST(RenderScaleSurfaceSystem, renders_the_marked_camera_offscreen_and_gives_it_back) {
  fw::App app = make_app();
  // The offscreen path creates an image, a quad and a material. No asset plugin is added here, so
  // the three stores must exist before the engine runs.
  app.init_resource<fw::Assets<fw::Image>>();
  app.init_resource<fw::Assets<fw::Mesh>>();
  app.init_resource<fw::Assets<lit_renderer::StandardMaterial>>();
  app.insert_resource(RenderPixelBudget{});
  // A fixed profile keeps the render scale known, whatever a device might recommend.
  app.insert_resource(EngineConfig{.fixed_update_hz = 60.0, .target_fps = 60.0f, .quality = QualityProfile::Balanced});
  app.add_plugins(DrovanEnginePlugin{});
  fw::Window window;
  window.resolution = fw::WindowResolution(2560, 1440);
  app.world().spawn(std::move(window), fw::PrimaryWindow{});
  const fw::Entity cam = app.world().spawn(fw::Camera3d{}, fw::Camera{}, DrovanCameraQuality{}).id();
  app.update();
  app.update();
  fw::World& w = app.world();
  const AppliedQuality& applied = w.resource<AppliedQuality>();
  ASSERT_TRUE(applied.render_target_size);
  // The 0.85 scale of Balanced alone would give 2176 by 1224. The expected size is smaller, about
  // 1.1 million pixels, so the pixel budget decides here. The 16:9 shape is kept up to rounding.
  EXPECT_EQ(*applied.render_target_size, (std::pair<std::uint32_t, std::uint32_t>{1398, 786}));
  const auto* target = std::get_if<fw::render_target::Image>(&w.get<fw::Camera>(cam)->target);
  ASSERT_NE(target, nullptr);
  const fw::Image* image = w.resource<fw::Assets<fw::Image>>().get(target->handle);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 1398u);
  // The camera writes through an sRGB view, which the texture must allow.
  EXPECT_EQ(image->texture_descriptor.format, fw::TextureFormat::Rgba8Unorm);
  EXPECT_EQ(image->texture_descriptor.view_formats, std::vector<fw::TextureFormat>{fw::TextureFormat::Rgba8UnormSrgb});
  ASSERT_TRUE(image->texture_view_descriptor);
  EXPECT_EQ(image->texture_view_descriptor->format, fw::TextureFormat::Rgba8UnormSrgb);
  const QualitySurface& surface = w.resource<QualitySurface>();
  // Both are optional and are dereferenced below, so the test has to stop here if either is
  // missing.
  ASSERT_TRUE(surface.present_camera && surface.quad);
  // The quad shows the finished image and has a layer of its own, which keeps it apart from the
  // scene.
  EXPECT_EQ(*w.get<fw::RenderLayers>(*surface.quad), fw::RenderLayers::layer(PRESENT_LAYER));
  EXPECT_TRUE(w.get<fw::Camera3d>(*surface.present_camera));
  // The image arrives tonemapped: the present camera must not tonemap it
  // again (a 3D camera's default curve made the lit ground almost black).
  const auto* tonemapping = w.get<render::Tonemapping>(*surface.present_camera);
  ASSERT_NE(tonemapping, nullptr);
  EXPECT_EQ(*tonemapping, render::Tonemapping::None);
  // The id is copied while the surface still holds it, because giving the camera back ends the
  // surface and the check below still needs the entity.
  const fw::Entity present = *surface.present_camera;
  // Without the marker the camera draws into the window again.
  w.entity(cam).remove<DrovanCameraQuality>();
  app.update();
  EXPECT_TRUE(std::holds_alternative<fw::render_target::Window>(w.get<fw::Camera>(cam)->target));
  EXPECT_FALSE(w.is_alive(present));
  // The offscreen image must be released too, otherwise each switching on and off would leave a
  // texture behind.
  EXPECT_EQ(w.resource<fw::Assets<fw::Image>>().len(), 0u);
}

TEST(DrovanEnginePlugin, shadow_quality_follows_pressure_steps) {
  fw::App app = make_app();
  app.insert_resource(fw::DirectionalLightShadowMap{});
  app.add_plugins(DrovanEnginePlugin{});
  fw::DirectionalLight sun;
  sun.shadows_enabled = true;
  const fw::Entity light =
      app.world().spawn(sun, AuthoredShadowCascades{{5.0f, 20.0f, 60.0f, 120.0f}, 0.2f, 0.1f}).id();
  const fw::Entity plain = app.world().spawn(fw::DirectionalLight{}).id();
  app.update();
  app.update();
  EXPECT_EQ(app.world().resource<fw::DirectionalLightShadowMap>().size, 1024u);
  // Only the last bound is beyond 80 and is pulled back to it. The others stay as authored.
  EXPECT_EQ(app.world().get<fw::CascadeShadowConfig>(light)->bounds, (std::vector<float>{5, 20, 60, 80}));
  EXPECT_NEAR(app.world().get<fw::CascadeShadowConfig>(plain)->bounds.back(), 80.0f, 1e-4f);
  const AppliedQuality& a = app.world().resource<AppliedQuality>();
  EXPECT_EQ(a.shadow_distance, 80.0f);
  EXPECT_EQ(a.directional_shadow_map_size, 1024u);
  EXPECT_EQ(a.reason, "initial_auto");

  // One step halves the distance to 40 and the map to 512 without changing the profile.
  app.world().resource_mut<DynamicQualityController>().write().set_pressure_steps(1);
  app.update();
  EXPECT_EQ(app.world().resource<fw::DirectionalLightShadowMap>().size, 512u);
  // 60 and 120 both lie beyond 40, and together they leave a single bound there, so the light goes
  // from four cascades to three. Two equal bounds would make an empty cascade.
  EXPECT_EQ(app.world().get<fw::CascadeShadowConfig>(light)->bounds, (std::vector<float>{5, 20, 40}));
  EXPECT_NEAR(app.world().get<fw::CascadeShadowConfig>(plain)->bounds.back(), 40.0f, 1e-4f);
  EXPECT_EQ(app.world().resource<AppliedQuality>().shadow_distance, 40.0f);
}

}  // namespace
}  // namespace kelvo::engine

namespace kelvo::engine {
namespace {

TEST(GpuDurationMetricsPlugin, reads_gpu_durations_from_the_framework_store) {
  fw::App app = make_app();
  app.add_plugins(GpuDurationMetricsPlugin{});
  // The plugin brings in the render diagnostics itself, as the app starts without them.
  EXPECT_EQ(app.get_added_plugins<render::RenderDiagnosticsPlugin>().size(), 1u);
  app.insert_resource(RenderDevice{DeviceLimits{8192, 8, 8, 65535},
                                   DeviceFeatures{DeviceFeatures::TIMESTAMP_QUERY_INSIDE_PASSES, DeviceFeatures::TIMESTAMP_QUERY}});
  // What the render diagnostics deliver: a GPU and a CPU time of one pass.
  fw::DiagnosticsStore& store = app.world().resource_mut<fw::DiagnosticsStore>().write();
  const fw::Instant now = fw::Instant::now();
  // The two paths differ only in their ending and carry the same value. Just the GPU one may
  // appear in the result, so the list must have one entry.
  for (const char* path : {"render/shadows/elapsed_gpu", "render/shadows/elapsed_cpu"}) {
    store.add(fw::Diagnostic(fw::DiagnosticPath(path), "ms"));
    store.add_measurement(fw::DiagnosticPath(path), fw::DiagnosticMeasurement{now, 1.5});
  }
  app.update();
  const GpuDurationMetrics& m = app.world().resource<GpuDurationMetrics>();
  EXPECT_EQ(m.status, GpuMetricsStatus::Measured);
  ASSERT_EQ(m.passes.size(), 1u);
  EXPECT_EQ(m.passes[0].path, "render/shadows/elapsed_gpu");
  EXPECT_EQ(m.passes[0].gpu_ms, 1.5);
  // The age is measured from the time stamp above and can be zero if the clock has not visibly
  // moved, so only a negative value would be wrong.
  EXPECT_GE(m.passes[0].age_ms, 0.0);
}

}  // namespace
}  // namespace kelvo::engine
