// The path's installation, the adapter check over fake feature sets, the
// camera system's DLSS choice and quality updates, the DLSS jitter, and
// the streamed ray meshes.

#include "kelvo/game/native_raylit/native_raylit.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fixture.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/game/native_raylit/ray_surfaces.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"
#include "kelvo/render/view/msaa.hpp"

namespace kelvo::game::native_raylit {
namespace {

using render::raylit::RaylitLighting;
namespace dlss = render::dlss;

// Collects the system names of one schedule, or an empty set if the app has no such schedule. The
// set drops the order, so callers can test presence only. Change detection is bypassed so that
// looking does not mark the schedules as modified.
std::set<std::string> names(fw::App& app, fw::Label schedule) {
  std::set<std::string> out;
  if (fw::Schedule* s = app.world().resource_mut<fw::Schedules>().bypass_change_detection().get(schedule))
    for (std::string& n : s->ordered_system_names(app.world())) out.insert(std::move(n));
  return out;
}

// Only installs and inspects; the app is never updated, so no device is needed and no system runs.
TEST(NativeRaylitInstall, each_flag_set_inserts_its_bytes_the_package_and_the_systems) {
  struct Case {
    LightingFlags flags;
    NativeRaylit expected;
  };
  // No flag, each flag alone, and all three together. The single-flag rows show that each flag
  // sets its own field and no other.
  const Case cases[] = {{{0, 0, 0}, {false, false, false}}, {{1, 0, 0}, {true, false, false}},
                        {{0, 0, 1}, {false, false, true}},  {{0, 1, 0}, {false, true, false}},
                        {{1, 1, 1}, {true, true, true}}};
  for (const Case& c : cases) {
    // A fresh app for every row, so resources and plugins from one install cannot satisfy the
    // checks of the next.
    fw::App app = testing::asset_app();
    install(c.flags, app);
    // The resource has to exist even with all flags at zero: its presence means the path is on,
    // while its fields only select options.
    ASSERT_TRUE(app.world().contains_resource<NativeRaylit>());
    EXPECT_EQ(app.world().resource<NativeRaylit>(), c.expected) << c.flags.packed();
    // The package's lighting files are in the registry, already patched.
    const auto& registry = app.world().resource<fw::EmbeddedAssetRegistry>();
    // Both shader variants are checked in every row, whatever the restir flag says, so neither may
    // be left unpatched.
    for (std::string_view file : {render::raylit::NO_RESTIR_SHADER, render::raylit::RESTIR_SHADER}) {
      const auto bytes = registry.get(render::raylit::realtime_shader_path(file));
      ASSERT_TRUE(bytes) << file;
      // The length is passed explicitly because the registry hands out raw bytes that need not end
      // in a terminator.
      const std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      EXPECT_NE(text.find(ray_surfaces::PATCHED_EXPOSURE_LINE), std::string::npos) << file;
    }
    // The adapter check sits in the earliest start-up schedule, so a fallback can take effect
    // before Startup and the first Update.
    const auto pre_startup = names(app, fw::label<fw::PreStartup>());
    EXPECT_TRUE(pre_startup.contains("kelvo_game::native_raylit::check_adapter_features"));
    const auto startup = names(app, fw::label<fw::Startup>());
    EXPECT_TRUE(startup.contains("kelvo_game::character_shadows::create_proxy_assets"));
    const auto post = names(app, fw::label<fw::PostUpdate>());
    for (const char* n : {"kelvo_game::native_raylit::update_camera_lighting",
                          "kelvo_game::native_raylit::attach_streamed_ray_meshes",
                          "kelvo_game::native_raylit::forget_removed_ray_meshes",
                          "kelvo_game::character_shadows::force_forward_materials",
                          "kelvo_game::character_shadows::spawn_proxies", "kelvo_game::character_shadows::update_proxies",
                          "kelvo_game::character_shadows::remove_orphan_proxies",
                          "kelvo_game::ray_surfaces::swap_glass_panes",
                          "kelvo_game::ray_surfaces::register_reflection_geometry"})
      EXPECT_TRUE(post.contains(n)) << n;
    // These two sit in Last, after PostUpdate has put lighting and DLSS components on the camera,
    // which lets them complete the camera in the same frame.
    const auto last = names(app, fw::label<fw::Last>());
    EXPECT_TRUE(last.contains("kelvo_game::native_raylit::ensure_dlss_jitter"));
    EXPECT_TRUE(last.contains("kelvo_game::ray_surfaces::ensure_raylit_prepasses"));
  }
}

TEST(NativeRaylitInstall, a_finished_application_refuses_the_package) {
  fw::App app = testing::asset_app();
  // Once finish has run, the app accepts no more plugins, and install must stop with the fatal
  // message instead of leaving a half-installed path.
  app.finish();
  EXPECT_FATAL(install({0, 0, 0}, app),
               "Plugins cannot be added after App::cleanup() or App::finish() has been called.");
}

// ---------------------------------------------------------------- adapter check

gpu_core::Features g_features;

// A system receives only world data as parameters, so the fake feature set reaches it through
// g_features, which the test must set before the update.
void check_with_fake_features(fw::Commands commands, fw::ResMut<lit_renderer::DefaultOpaqueRendererMethod> method,
                              fw::ResMut<uploads::StreamMeshBudget> budget) {
  apply_adapter_check(g_features, commands, method.write(), &budget.write());
}

// The ran flag separates an Update that saw no NativeRaylit from an Update that never happened.
struct UpdateSeen {
  bool ran = false;
  bool raylit = false;
};

TEST(NativeRaylitAdapterCheck, all_five_keep_the_path_and_one_missing_falls_back_before_the_first_update) {
  const gpu_core::Features all = render::raylit::REQUIRED_FEATURES;
  for (bool complete : {true, false}) {
    fw::testing::LogCapture log(fw::LogLevel::Warn);
    // Clears a single required bit and keeps the rest, the smallest shortage that must trigger the
    // fallback.
    g_features = complete ? all : gpu_core::Features{all.native & ~gpu_core::feature::PARTIALLY_BOUND_BINDING_ARRAY, 0};
    fw::App app = testing::asset_app();
    app.insert_resource(NativeRaylit{});
    // Starts at Deferred, so the Forward expected below proves that the check wrote the method.
    app.insert_resource(lit_renderer::DefaultOpaqueRendererMethod{lit_renderer::OpaqueRendererMethod::Deferred});
    uploads::StreamMeshBudget budget;
    budget.ray_copies.emplace();
    // Puts one entry into the map beforehand, to tell an emptied map from one left alone.
    fw::Handle<fw::Mesh> stale = app.world().resource_mut<fw::Assets<fw::Mesh>>().write().add(testing::triangle_mesh());
    (*budget.ray_copies)[stale.id()] = stale;
    app.insert_resource(std::move(budget));
    app.init_resource<UpdateSeen>();
    // PreStartup runs ahead of Update within the first update, so the probe below already sees the
    // outcome of the check.
    app.add_systems(fw::PreStartup{}, fw::system("check", &check_with_fake_features));
    // The resource is taken as optional because the fallback removes it, and the probe must still
    // run to report that.
    app.add_systems(fw::Update{}, fw::system("seen", [](fw::ResMut<UpdateSeen> seen, fw::Option<fw::Res<NativeRaylit>> r) {
                      seen.write() = {true, r.has_value()};
                    }));
    app.update();
    const UpdateSeen& seen = app.world().resource<UpdateSeen>();
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.raylit, complete);
    // Forward is expected in both rounds, not just after a fallback.
    EXPECT_EQ(app.world().resource<lit_renderer::DefaultOpaqueRendererMethod>().value,
              lit_renderer::OpaqueRendererMethod::Forward);
    const auto& copies = app.world().resource<uploads::StreamMeshBudget>().ray_copies;
    ASSERT_TRUE(copies.has_value());
    // With all features the map stays present but loses the old entry; in the fallback round it is
    // left as it was.
    EXPECT_EQ(copies->size(), complete ? 0u : 1u);
    EXPECT_EQ(log.count(ADAPTER_FALLBACK), complete ? 0u : 1u);
  }
}

// Covers the order in which the first frame runs without a RenderDevice. The check must stay
// pending, neither falling back nor marking itself done.
TEST(NativeRaylitAdapterCheck, waits_for_a_device_that_comes_up_after_start_up) {
  render::testing::PipelineTestGpu gpu("adapter check");
  fw::App app = testing::asset_app();
  install({0, 0, 0}, app);
  app.insert_resource(uploads::StreamMeshBudget{});
  app.insert_resource(graphics::SceneGraphics{});
  fw::testing::LogCapture log(fw::LogLevel::Warn);
  app.update();
  // No device yet: nothing decided, the path stays.
  EXPECT_FALSE(app.world().resource<AdapterCheck>().done);
  EXPECT_TRUE(app.world().contains_resource<NativeRaylit>());
  // The device appears only after the start-up frame, so the decision has to be made by a later,
  // ordinary update.
  app.insert_resource(render::RenderDevice{gpu.device.device});
  app.update();
  EXPECT_TRUE(app.world().resource<AdapterCheck>().done);
  // The outcome depends on the machine's adapter, so the expectation is computed from the device's
  // real features and either result can pass.
  const bool fit = render::raylit::has_required_features(gpu.device.device.features());
  EXPECT_EQ(app.world().contains_resource<NativeRaylit>(), fit);
  EXPECT_EQ(log.count(ADAPTER_FALLBACK), fit ? 0u : 1u);
  EXPECT_EQ(app.world().resource<lit_renderer::DefaultOpaqueRendererMethod>().value,
            lit_renderer::OpaqueRendererMethod::Forward);
  app.update();
  EXPECT_EQ(log.count(ADAPTER_FALLBACK), fit ? 0u : 1u);  // once per process
}

// ---------------------------------------------------------------- camera

struct CameraApp {
  fw::App app = testing::asset_app();
  fw::Entity camera;
  // Adds only the two camera systems by hand instead of calling install, so no adapter check can
  // interfere and no device is needed. The support markers are inserted only when asked for, since
  // their mere presence is the signal.
  explicit CameraApp(NativeRaylit raylit, bool super_resolution = false, bool ray_reconstruction = false) {
    app.insert_resource(raylit);
    graphics::SceneGraphics scene;
    scene.ray_traced_reflections = true;
    // The Power profile stands for 8 primary samples, 4 secondary samples and 3 bounces in the
    // checks below.
    scene.tier = engine::QualityProfile::Power;
    app.insert_resource(scene);
    if (super_resolution) app.insert_resource(dlss::DlssSuperResolutionSupported{});
    if (ray_reconstruction) app.insert_resource(dlss::DlssRayReconstructionSupported{});
    app.add_systems(fw::PostUpdate{}, fw::system("update_camera_lighting", &update_camera_lighting));
    // Must come after the lighting system, because it reacts to the DLSS component chosen there;
    // PostUpdate followed by Last gives that order.
    app.add_systems(fw::Last{}, fw::system("ensure_dlss_jitter", &ensure_dlss_jitter));
    // Starts with nothing but the marker, so every other component found later was added by the
    // systems.
    camera = app.world().spawn(GameCamera{}).id();
  }
  graphics::SceneGraphics& scene() { return app.world().resource_mut<graphics::SceneGraphics>().write(); }
  template <class T>
  const T* get() {
    return app.world().get<T>(camera);
  }
};

TEST(NativeRaylitCamera, the_dlss_choice_follows_the_flags_and_the_support_markers) {
  struct Case {
    NativeRaylit raylit;
    bool sr, rr;
    int expected;  // 0 none, 1 super resolution, 2 ray reconstruction
    const char* line;
  };
  // The second flag prefers ray reconstruction and drops to super resolution when only that is
  // supported. The third flag takes super resolution even where both are supported. Without
  // support markers no flag has an effect, and without either flag support alone enables nothing.
  const Case cases[] = {
      {{false, true, false}, true, true, 2, "Enabled DLSS Ray Reconstruction at Quality"},
      {{false, true, false}, true, false, 1, "Enabled DLSS Super Resolution at Quality"},
      {{false, false, true}, true, true, 1, "Enabled DLSS Super Resolution at Quality"},
      {{false, true, true}, false, false, 0, nullptr},
      {{true, false, false}, true, true, 0, nullptr},  // "--raylit"/"--restir" alone: never DLSS
  };
  for (const Case& c : cases) {
    // Created before the update, since the enabling messages appear in the camera's first frame.
    fw::testing::LogCapture log(fw::LogLevel::Info);
    CameraApp t(c.raylit, c.sr, c.rr);
    t.app.update();
    const RaylitLighting* lighting = t.get<RaylitLighting>();
    ASSERT_NE(lighting, nullptr);
    EXPECT_EQ(*lighting, initial_lighting(c.raylit.restir, {8, 4, 3}));
    EXPECT_EQ(t.get<fw::CameraMainTextureUsages>()->usages.bits, 31u);
    EXPECT_EQ(*t.get<render::Msaa>(), render::Msaa::Off);
    // The two DLSS components exclude each other, so each is tested against the expected number
    // and at most one may be present.
    EXPECT_EQ(t.get<dlss::DlssRayReconstruction>() != nullptr, c.expected == 2);
    EXPECT_EQ(t.get<dlss::DlssSuperResolution>() != nullptr, c.expected == 1);
    if (c.expected == 1) {
      EXPECT_EQ(*t.get<dlss::DlssSuperResolution>(), (dlss::DlssSuperResolution{dlss::DlssPerfQualityMode::Quality, false}));
    }
    if (c.line) {
      EXPECT_EQ(log.count(c.line), 1u);
    }
    // The shared beginning of both messages is counted too, which rules out a second line
    // announcing the other mode.
    EXPECT_EQ(log.count("Enabled DLSS"), c.line ? 1u : 0u);
    const auto records = log.records();
    const auto enabled = std::find_if(records.begin(), records.end(), [](const auto& r) {
      return r.message == "Kelvo enabled native Raylit lighting";
    });
    // Stops the test here if the record is missing, because the next line dereferences the
    // iterator.
    ASSERT_NE(enabled, records.end());
    // Fields are compared as strings and in order, so renaming or reordering them fails. The
    // secondary sample count is not among them.
    EXPECT_EQ(enabled->fields, (std::vector<std::pair<std::string, std::string>>{
                                   {"restir", c.raylit.restir ? "true" : "false"}, {"primary_di_samples", "8"}, {"max_bounces", "3"}}));
    // A DLSS camera gets its jitter and bias in the same frame's last schedule.
    EXPECT_EQ(t.get<render::MipBias>() != nullptr, c.expected != 0);
  }
}

TEST(NativeRaylitCamera, quality_changes_log_once_each_way_and_a_steady_profile_logs_nothing) {
  CameraApp t({false, false, false});
  // The first frame logs the enabling. The capture starts only afterwards, so the log holds
  // nothing but quality updates.
  t.app.update();
  fw::testing::LogCapture log(fw::LogLevel::Info);
  t.app.update();
  EXPECT_EQ(log.count("Updated native Raylit quality"), 0u);
  t.scene().tier = engine::QualityProfile::Ultra;
  t.app.update();
  // A second frame at the same profile: the settings already match and must not be logged again.
  t.app.update();
  EXPECT_EQ(t.get<RaylitLighting>()->primary_di_samples, 12u);
  EXPECT_EQ(t.get<RaylitLighting>()->secondary_di_samples, 6u);
  EXPECT_EQ(t.get<RaylitLighting>()->max_bounces, 5u);
  // Going back down has to be noticed as well, so the comparison cannot react to increases only.
  t.scene().tier = engine::QualityProfile::Power;
  t.app.update();
  const auto records = log.records();
  std::vector<std::vector<std::pair<std::string, std::string>>> updates;
  for (const auto& r : records)
    if (r.message == "Updated native Raylit quality") updates.push_back(r.fields);
  // Exactly two records for four captured frames, one for each change of profile. The size is
  // asserted first because the entries are indexed below.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0], (std::vector<std::pair<std::string, std::string>>{{"primary_di_samples", "12"}, {"max_bounces", "5"}}));
  EXPECT_EQ(updates[1], (std::vector<std::pair<std::string, std::string>>{{"primary_di_samples", "8"}, {"max_bounces", "3"}}));
}

TEST(NativeRaylitCamera, the_flag_off_removes_lighting_and_both_dlss_components_and_back_on_chooses_again) {
  CameraApp t({false, true, true}, true, true);
  t.app.update();
  // The system chose ray reconstruction in the first frame. Adding the other component by hand
  // puts both on the camera, so the switch-off must clear both and not merely the one it picked.
  t.app.world().entity(t.camera).insert(dlss::DlssSuperResolution{});
  t.scene().ray_traced_reflections = false;
  t.app.update();
  EXPECT_EQ(t.get<RaylitLighting>(), nullptr);
  EXPECT_EQ(t.get<dlss::DlssSuperResolution>(), nullptr);
  EXPECT_EQ(t.get<dlss::DlssRayReconstruction>(), nullptr);
  t.scene().ray_traced_reflections = true;
  // Turning the switch on again repeats the whole choice. Both modes are supported, so ray
  // reconstruction must win once more, which shows that no earlier decision lingers.
  t.app.update();
  EXPECT_NE(t.get<RaylitLighting>(), nullptr);
  EXPECT_NE(t.get<dlss::DlssRayReconstruction>(), nullptr);
}

TEST(NativeRaylitCamera, a_camera_with_jitter_but_no_bias_gets_only_the_bias) {
  CameraApp t({false, false, false});
  // No DLSS flag is set, so the component itself must be what triggers the bias. The odd jitter
  // offset makes an overwrite visible.
  t.app.world().entity(t.camera).insert(dlss::DlssSuperResolution{}, render::TemporalJitter{fw::Vec2{0.25f, -0.5f}});
  t.app.update();
  ASSERT_NE(t.get<render::MipBias>(), nullptr);
  EXPECT_EQ(t.get<render::MipBias>()->value, -1.0f);
  // The offset must survive unchanged: only the missing component is added, and the existing
  // jitter is not reset.
  EXPECT_EQ(t.get<render::TemporalJitter>()->offset, (fw::Vec2{0.25f, -0.5f}));
}

// The markers must be restored whenever they are missing, not just when lighting first appears,
// because something else may take one off later.
TEST(NativeRaylitCamera, prepass_markers_are_put_back_after_a_removal) {
  fw::App app = testing::asset_app();
  app.add_systems(fw::Last{}, fw::system("prepasses", &ray_surfaces::ensure_raylit_prepasses));
  const fw::Entity camera = app.world().spawn(GameCamera{}, RaylitLighting{}).id();
  // A game camera without RaylitLighting must get no markers, so lighting and not the camera
  // marker is the condition.
  const fw::Entity plain = app.world().spawn(GameCamera{}).id();
  app.update();
  EXPECT_NE(app.world().get<render_passes::DepthPrepass>(camera), nullptr);
  EXPECT_NE(app.world().get<render_passes::DeferredPrepass>(camera), nullptr);
  EXPECT_NE(app.world().get<render_passes::MotionVectorPrepass>(camera), nullptr);
  EXPECT_EQ(app.world().get<render_passes::DepthPrepass>(plain), nullptr);
  // Removes one marker only, leaving the others in place, so the system cannot rely on one marker
  // standing for all of them.
  app.world().entity(camera).remove<render_passes::DeferredPrepass>();
  app.update();
  EXPECT_NE(app.world().get<render_passes::DeferredPrepass>(camera), nullptr);
}

// ---------------------------------------------------------------- streamed ray meshes

TEST(NativeRaylitStreamedMeshes, map_entries_attach_stale_ones_come_off_and_removed_meshes_leave_the_map) {
  fw::App app = testing::asset_app();
  auto& meshes = app.world().resource_mut<fw::Assets<fw::Mesh>>().write();
  // Three separate meshes with the same geometry: the map key, its ray copy, and one that has no
  // entry. Only the handles tell them apart.
  fw::Handle<fw::Mesh> city = meshes.add(testing::triangle_mesh());
  fw::Handle<fw::Mesh> ray = meshes.add(testing::triangle_mesh());
  fw::Handle<fw::Mesh> other = meshes.add(testing::triangle_mesh());
  uploads::StreamMeshBudget budget;
  // The map is optional and has to be created before the next line writes through it.
  budget.ray_copies.emplace();
  (*budget.ray_copies)[city.id()] = ray;
  app.insert_resource(std::move(budget));
  app.add_systems(fw::PostUpdate{}, fw::systems(fw::system("attach", &attach_streamed_ray_meshes),
                                                fw::system("forget", &forget_removed_ray_meshes)));
  const auto material = app.world().resource_mut<fw::Assets<lit_renderer::StandardMaterial>>().write().add({});
  const fw::Entity part =
      app.world().spawn(fw::Mesh3d{city}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{material}).id();
  app.update();
  ASSERT_NE(app.world().get<render::raylit::RaytracingMesh3d>(part), nullptr);
  // The entity must carry the mapped copy, not the mesh it is drawn with.
  EXPECT_EQ(app.world().get<render::raylit::RaytracingMesh3d>(part)->handle, ray);
  // The marker arrives together with the ray mesh, and both must be gone again once the entity's
  // mesh has no entry.
  EXPECT_NE(app.world().get<StreamedRayMesh>(part), nullptr);
  // A mesh without an entry: the streamed ray mesh comes off.
  app.world().entity(part).insert(fw::Mesh3d{other});
  app.update();
  EXPECT_EQ(app.world().get<render::raylit::RaytracingMesh3d>(part), nullptr);
  EXPECT_EQ(app.world().get<StreamedRayMesh>(part), nullptr);
  // The city mesh removed: its entry goes.
  app.world().resource_mut<fw::Assets<fw::Mesh>>().write().remove(city.id());
  app.update();
  // Two updates allow the removal a frame to reach the system that forgets it; clean-up in the
  // same frame is not demanded.
  app.update();
  // Only the entry goes. The map itself must still exist, since it is dereferenced here.
  EXPECT_FALSE(app.world().resource<uploads::StreamMeshBudget>().ray_copies->contains(city.id()));
}

}  // namespace
}  // namespace kelvo::game::native_raylit
