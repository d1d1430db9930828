// Core3dPlugin's parts: the camera defaults, the phase extraction (modes,
// inactive cameras, prepass entries and mirrored markers), the depth-usage
// rule for occlusion culling, the view depth textures shared per (target,
// sample count) with the usage union, and MSAA switched off for deferred.

#include "kelvo/render_passes/core_3d/core_3d_plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fw/asset/embedded.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/tonemapping.hpp"
#include "kelvo/render/view/view_depth_texture.hpp"
#include "kelvo/render_passes/core_2d/core_2d_plugin.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::render_passes {
namespace {

// A tag type that only gives the schedules built in these tests a label. Each schedule is a local
// object and is not registered in a world, so sharing one label is harmless.
struct TestSchedule {};

// Builds a new schedule for each call, so nothing held in a schedule survives from one call to the
// next. A test that calls this twice sees only what the world itself has kept.
template <class F>
void run(fw::World& w, F&& system) {
  fw::Schedule s(fw::label<TestSchedule>());
  s.add_systems(fw::system("under_test", std::forward<F>(system)));
  s.run(w);
}

// No render sub-app is inserted here, so the defaults have to be registered on the main world
// alone. Both plugins are added to show that each camera kind gets its own graph label and its own
// tonemapping.
TEST(Core3dPlugin, cameras_get_their_defaults_unless_they_bring_their_own) {
  fw::App app;
  app.insert_resource(fw::EmbeddedAssetRegistry{});  // the skybox's shader goes there
  app.add_plugins(Core2dPlugin{}, Core3dPlugin{});
  fw::World& w = app.world();
  const fw::Entity bare3d = w.spawn(fw::Camera3d{}).id();
  EXPECT_EQ(*w.get<render::Tonemapping>(bare3d), render::Tonemapping::TonyMcMapface);
  EXPECT_EQ(*w.get<render::DebandDither>(bare3d), render::DebandDither::Enabled);
  EXPECT_EQ(w.get<render::CameraRenderGraph>(bare3d)->graph, fw::label<Core3d>());
  const fw::Entity bare2d = w.spawn(fw::Camera2d{}).id();
  EXPECT_EQ(*w.get<render::Tonemapping>(bare2d), render::Tonemapping::Linear);
  EXPECT_EQ(*w.get<render::DebandDither>(bare2d), render::DebandDither::Disabled);
  EXPECT_EQ(w.get<render::CameraRenderGraph>(bare2d)->graph, fw::label<Core2d>());
  // A component given at spawn wins over the default, which only fills in what is absent.
  const fw::Entity own = w.spawn(fw::Camera3d{}, render::Tonemapping::AgX).id();
  EXPECT_EQ(*w.get<render::Tonemapping>(own), render::Tonemapping::AgX);
  // The plugins must cope with a missing render app and must not create one themselves.
  EXPECT_EQ(app.get_sub_app(fw::label<fw::RenderApp>()), nullptr);
}

TEST(Core3dPlugin, a_second_registration_of_the_defaults_stops_the_program) {
  fw::App app;
  app.insert_resource(fw::EmbeddedAssetRegistry{});
  app.add_plugins(Core3dPlugin{});
  fw::World& w = app.world();
  // Calling build on a second plugin object goes round add_plugins, so the failure has to come
  // from the registrations inside build. The lambda turns several statements into the single
  // expression handed to the macro.
  EXPECT_FATAL((void)[&] {
    Core3dPlugin again;
    again.build(app);
    return 0;
  }(), "called `Result::unwrap()` on an `Err` value");
  (void)w;
}

TEST(Core3dPlugin, keeps_the_view_systems_plugins_built_before_it_added_to_core3d) {
  fw::App app;
  app.insert_resource(fw::EmbeddedAssetRegistry{});
  // The render sub-app has to exist before the plugin is added, because the plugin does not create
  // it.
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  fw::SubApp& sub = *app.get_sub_app(fw::label<fw::RenderApp>());
  // This puts a system into the Core3d schedule before Core3dPlugin is built. The plugin must then
  // extend that schedule; replacing it would lose the system, and the ordering against Prepass
  // must hold although the plugin's own systems arrive later.
  sub.add_systems(Core3d{}, fw::SystemConfigs(fw::system("shadow_maps_first", [] {})).before(Core3dPassSet::Prepass));
  app.add_plugins(Core3dPlugin{});
  fw::Schedule* core = sub.world().resource_mut<fw::Schedules>().bypass_change_detection().get(fw::label<Core3d>());
  ASSERT_NE(core, nullptr);
  // The setting has to be applied to the schedule that was already there, not just to a newly
  // created one.
  EXPECT_FALSE(core->build_settings().auto_insert_apply_deferred);
  const std::vector<std::string> names = core->ordered_system_names(sub.world());
  // Returns the position of a system in the resolved order, or names.size() when the name is
  // missing. A missing name would thus look like a very late system, which is why presence is
  // asserted before positions are compared.
  const auto at = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  ASSERT_LT(at("shadow_maps_first"), std::ptrdiff_t(names.size()));
  ASSERT_LT(at("volmar_core_pipeline::core_3d::main_opaque_pass_3d"), std::ptrdiff_t(names.size()));
  EXPECT_LT(at("shadow_maps_first"), at("volmar_core_pipeline::prepass::node::early_prepass"));
  // This also covers a missing early_prepass: its position would be names.size(), which cannot be
  // less than the position of the opaque pass asserted above.
  EXPECT_LT(at("volmar_core_pipeline::prepass::node::early_prepass"), at("volmar_core_pipeline::core_3d::main_opaque_pass_3d"));
}

// The first argument is the supported level, the second says whether the camera opts out of
// indirect drawing. Opting out caps the level at PreprocessOnly, so 2 drops by one step, while 0
// stays Off because the cap never raises anything.
TEST(CameraPreprocessingLevel, is_the_lower_of_support_and_wish) {
  using L = render::GpuPreprocessingLevel;
  EXPECT_EQ(camera_preprocessing_level(0, false), L::Off);
  EXPECT_EQ(camera_preprocessing_level(0, true), L::Off);
  EXPECT_EQ(camera_preprocessing_level(1, false), L::PreprocessOnly);
  EXPECT_EQ(camera_preprocessing_level(2, false), L::PreprocessAndCull);
  EXPECT_EQ(camera_preprocessing_level(2, true), L::PreprocessOnly);
}

// A main world with cameras and a render world that extracts from it.
struct Worlds {
  // Declared before the render world and therefore destroyed after it, so the pointer held there
  // does not outlive its target.
  fw::World main;
  fw::World render;
  Worlds() {
    // The resource stores the address of a sibling member, so a Worlds object must stay where it
    // was constructed and must not be copied or moved.
    render.insert_resource(fw::MainWorld{&main});
    // The collections start without any camera entry; extraction adds those. The first three
    // belong to the main pass, the other four to the prepass and the deferred prepass.
    render.insert_resource(render::ViewBinnedRenderPhases<Opaque3d>{});
    render.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3d>{});
    render.insert_resource(render::ViewSortedRenderPhases<Transparent3d>{});
    render.insert_resource(render::ViewBinnedRenderPhases<Opaque3dPrepass>{});
    render.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3dPrepass>{});
    render.insert_resource(render::ViewBinnedRenderPhases<Opaque3dDeferred>{});
    render.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3dDeferred>{});
  }
  // A 3D camera with a render-world twin.
  std::pair<fw::Entity, fw::Entity> camera() {
    // The twin is spawned first because the camera's SubEntity needs its id. The returned pair is
    // the main-world entity followed by the render-world one.
    const fw::Entity twin = render.spawn_empty().id();
    const fw::Entity cam = main.spawn(fw::Camera3d{}, fw::SubEntity{twin}).id();
    return {cam, twin};
  }
  // Plays the part of one frame's extraction. Both systems run on the render world and reach the
  // cameras through MainWorld, so a change made in the main world shows up there only after
  // another call.
  void extract() {
    run(render, &extract_3d_camera_phases);
    run(render, &extract_prepass_phases_and_markers);
  }
  // Tests whether a phase collection holds an entry for the camera. The key uses the main-world
  // entity, so pass the first half of the pair from camera(); the twin's id would not match.
  template <class P>
  bool has(fw::Entity cam) {
    return render.resource<P>().phases.contains(render::RetainedViewEntity{cam, std::nullopt, 0});
  }
};

TEST(CameraPhaseExtraction, phases_are_prepared_with_the_camera_mode_and_dropped_for_inactive_cameras) {
  struct Row {
    std::uint8_t support;
    bool no_indirect;
    render::GpuPreprocessingLevel level;
  };
  // The rows cover no support, full support held back by the marker, and full support used in
  // full.
  for (const Row row : {Row{0, false, render::GpuPreprocessingLevel::Off},
                        Row{2, true, render::GpuPreprocessingLevel::PreprocessOnly},
                        Row{2, false, render::GpuPreprocessingLevel::PreprocessAndCull}}) {
    // Folds the row into one number for failure output: 0, 21 and 20 for the three rows.
    SCOPED_TRACE(static_cast<int>(row.support) * 10 + row.no_indirect);
    Worlds w;
    w.render.insert_resource(render::GpuPreprocessingSupport{row.support});
    auto [cam, twin] = w.camera();
    (void)twin;
    if (row.no_indirect) w.main.entity(cam).insert(render::NoIndirectDrawing{});
    w.extract();
    const render::RetainedViewEntity key{cam, std::nullopt, 0};
    auto& opaque = w.render.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write();
    ASSERT_NE(opaque.get(key), nullptr);
    EXPECT_EQ(opaque.get(key)->gpu_preprocessing, row.level);
    EXPECT_TRUE(w.has<render::ViewSortedRenderPhases<Transparent3d>>(cam));
    EXPECT_TRUE(w.has<render::ViewBinnedRenderPhases<AlphaMask3d>>(cam));
    EXPECT_FALSE(w.has<render::ViewBinnedRenderPhases<Opaque3dPrepass>>(cam)) << "no prepass marker";

    // The second half reuses the same worlds on purpose. All three phases were just seen to exist,
    // so their absence after this extraction proves that entries are removed, not merely that none
    // are created.
    w.main.get_mut<fw::Camera>(cam)->write().is_active = false;
    w.extract();
    EXPECT_FALSE(w.has<render::ViewBinnedRenderPhases<Opaque3d>>(cam));
    EXPECT_FALSE(w.has<render::ViewBinnedRenderPhases<AlphaMask3d>>(cam));
    EXPECT_FALSE(w.has<render::ViewSortedRenderPhases<Transparent3d>>(cam));
  }
}

// Three extractions run on one pair of worlds, so each step also checks what must be kept or
// cleaned up from the step before.
TEST(CameraPhaseExtraction, prepass_entries_and_markers_follow_the_camera) {
  Worlds w;
  auto [cam, twin] = w.camera();
  // The camera has no DepthPrepass, yet the prepass phases are still expected: the other markers
  // are enough to ask for them. The twin must not gain a DepthPrepass of its own from that.
  w.main.entity(cam).insert(MotionVectorPrepass{}, DeferredPrepass{});
  w.extract();
  EXPECT_TRUE(w.has<render::ViewBinnedRenderPhases<Opaque3dPrepass>>(cam));
  EXPECT_TRUE(w.has<render::ViewBinnedRenderPhases<AlphaMask3dPrepass>>(cam));
  EXPECT_TRUE(w.has<render::ViewBinnedRenderPhases<Opaque3dDeferred>>(cam));
  EXPECT_TRUE(w.render.contains<MotionVectorPrepass>(twin));
  EXPECT_TRUE(w.render.contains<DeferredPrepass>(twin));
  EXPECT_FALSE(w.render.contains<DepthPrepass>(twin));

  // Mirroring has to work in both directions. If extraction only inserted markers, the twin would
  // keep DeferredPrepass for good after the camera had lost it.
  w.main.remove<DeferredPrepass>(cam);
  w.extract();
  EXPECT_FALSE(w.has<render::ViewBinnedRenderPhases<Opaque3dDeferred>>(cam));
  EXPECT_FALSE(w.has<render::ViewBinnedRenderPhases<AlphaMask3dDeferred>>(cam));
  EXPECT_FALSE(w.render.contains<DeferredPrepass>(twin));
  EXPECT_TRUE(w.render.contains<MotionVectorPrepass>(twin));

  // Only the double-buffer marker is inserted, but the twin must end up with DepthPrepass as well,
  // since the one brings the other along.
  w.main.insert(cam, DepthPrepassDoubleBuffer{});
  w.extract();
  EXPECT_TRUE(w.render.contains<DepthPrepass>(twin));
  EXPECT_TRUE(w.render.contains<DepthPrepassDoubleBuffer>(twin));
}

TEST(CameraPhaseExtraction, a_camera_whose_twin_is_gone_stops_the_program) {
  Worlds w;
  auto [cam, twin] = w.camera();
  (void)cam;
  // Just the twin is despawned; the camera still holds a SubEntity naming it. Extraction has to
  // stop with a message here instead of quietly skipping the camera.
  w.render.despawn(twin);
  // The prepass system is run alone, without extract(), so that the expected message can come from
  // no other system.
  EXPECT_FATAL(run(w.render, &extract_prepass_phases_and_markers), "Camera entity wasn't synced.");
}

TEST(CameraPhaseExtraction, two_2d_cameras_get_their_phases_and_a_despawned_one_loses_them) {
  fw::World main;
  fw::World render;
  // Set up by hand because Worlds carries only the 3D phase collections. The cameras below have no
  // SubEntity either: this extraction is expected to work from the camera entity alone.
  render.insert_resource(fw::MainWorld{&main});
  render.insert_resource(render::ViewSortedRenderPhases<Transparent2d>{});
  render.insert_resource(render::ViewBinnedRenderPhases<Opaque2d>{});
  render.insert_resource(render::ViewBinnedRenderPhases<AlphaMask2d>{});
  const fw::Entity a = main.spawn(fw::Camera{}, fw::Camera2d{}).id();
  const fw::Entity b = main.spawn(fw::Camera{}, fw::Camera2d{}).id();
  // One schedule is kept and run twice, unlike with the run helper, so the system also has to
  // behave across repeated runs of the same instance.
  fw::Schedule s(fw::label<TestSchedule>());
  s.add_systems(fw::system("extract_2d", &extract_2d_camera_phases));
  s.run(render);
  EXPECT_EQ(render.resource<render::ViewSortedRenderPhases<Transparent2d>>().phases.size(), 2u);
  EXPECT_EQ(render.resource<render::ViewBinnedRenderPhases<Opaque2d>>().phases.size(), 2u);
  EXPECT_EQ(render.resource<render::ViewBinnedRenderPhases<AlphaMask2d>>().phases.size(), 2u);
  // A despawned camera can no longer be visited and found inactive. Its entries can go only
  // because this extraction did not see it, so the count falls from 2 to 1.
  main.despawn(b);
  s.run(render);
  const render::RetainedViewEntity kept{a, std::nullopt, 0};
  EXPECT_EQ(render.resource<render::ViewBinnedRenderPhases<Opaque2d>>().phases.size(), 1u);
  EXPECT_TRUE(render.resource<render::ViewBinnedRenderPhases<AlphaMask2d>>().phases.contains(kept));
  EXPECT_TRUE(render.resource<render::ViewSortedRenderPhases<Transparent2d>>().phases.contains(kept));
}

TEST(OcclusionCullingDepthUsage, only_culling_views_with_a_depth_prepass_and_indirect_drawing_gain_texture_binding) {
  struct Row {
    bool culling, prepass, no_indirect, gains;
  };
  // The first row meets all three conditions and each later row breaks exactly one of them, so a
  // failure points at the condition that was ignored.
  for (const Row row : {Row{true, true, false, true}, Row{true, true, true, false}, Row{true, false, false, false},
                        Row{false, true, false, false}}) {
    fw::World w;
    fw::Camera3d camera;
    // The high bit is there to show whether the usages were rewritten or left untouched.
    camera.depth_texture_usages = fw::TextureUsages::from_bits(0x10 | 0x400000);
    const fw::Entity e = w.spawn(camera).id();
    if (row.culling) w.insert(e, render::OcclusionCulling{});
    if (row.prepass) w.insert(e, DepthPrepass{});
    if (row.no_indirect) w.insert(e, render::NoIndirectDrawing{});
    run(w, &configure_occlusion_culling_depth_usage);
    // Where the rule applies, 0x10 gains 0x4 and becomes 0x14, and the high bit is lost in the
    // rewrite. Where it does not apply, both original bits must survive unchanged.
    EXPECT_EQ(w.get<fw::Camera3d>(e)->depth_texture_usages.bits, row.gains ? 0x14u : (0x10u | 0x400000u));
  }
}

// Supplies a device and a texture cache for the depth-texture systems. The GPU is declared before
// the world, so the world's device and texture resources are destroyed first.
struct DepthWorld {
  render::testing::SoftwareGpu gpu;
  fw::World w;
  DepthWorld() {
    fw::testing::init_task_pools();
    w.insert_resource(render::RenderDevice{gpu.pair.first});
    w.insert_resource(render::TextureCache{});
  }
  // Spawns an extracted view carrying the components that decide its depth texture: target, sample
  // count, usages, load op and the optional prepass marker. All views are 16 by 8, so size never
  // tells them apart.
  fw::Entity view(fw::Entity window, render::Msaa msaa, std::uint32_t usage, bool depth_prepass,
                  fw::LoadOp load = fw::LoadOp::Clear) {
    render::ExtractedCamera c;
    c.target = fw::NormalizedRenderTarget::window(window);
    c.physical_target_size = fw::UVec2{16, 8};
    fw::Camera3d camera;
    camera.depth_texture_usages = fw::TextureUsages::from_bits(usage);
    camera.depth_load_op = load;
    const fw::Entity e = w.spawn(std::move(c), camera, msaa).id();
    if (depth_prepass) w.insert(e, DepthPrepass{});
    return e;
  }
  // Dereferences without a check, so it may be called only for a view that has been given a depth
  // texture.
  const render::ViewDepthStencilTexture& depth(fw::Entity e) { return *w.get<render::ViewDepthStencilTexture>(e); }
};

TEST(ViewDepthTextures3d, cameras_on_one_target_share_a_texture_per_sample_count_with_the_usage_union) {
  DepthWorld d;
  const fw::Entity window = d.w.spawn_empty().id();
  const fw::Entity a = d.view(window, render::Msaa::Sample4, 0x10, false);
  const fw::Entity b = d.view(window, render::Msaa::Sample4, 0x10 | 0x4 | 0x100000, true);
  // Same target as the other two but another sample count, and a Load instead of the default
  // Clear.
  const fw::Entity c = d.view(window, render::Msaa::Off, 0x10, false, fw::LoadOp::Load);
  run(d.w, &prepare_3d_view_depth_textures);
  const auto& ta = d.depth(a).texture.texture;
  EXPECT_EQ(ta.id, d.depth(b).texture.texture.id);
  EXPECT_NE(ta.id, d.depth(c).texture.texture.id);
  // Sharing goes by target and sample count, but the usage union goes by target alone. That is why
  // c, which asked for 0x10 and has no prepass, still ends up with 0x10 + 0x4 + 0x1 = 0x15, taking
  // in what b needs.
  for (fw::Entity e : {a, c}) {
    const gpu_api::Texture& t = d.depth(e).texture.texture.object;
    EXPECT_EQ(t.usage(), 0x10u | 0x4u | 0x1u) << "union, COPY_SRC for the prepass, unknown bits dropped";
    EXPECT_EQ(t.format(), gpu_core::TextureFormat::Depth32Float);
    EXPECT_EQ(t.size().width, 16u);
  }
  EXPECT_EQ(d.depth(a).texture.texture.object.descriptor().sample_count, 4u);
  EXPECT_EQ(d.depth(c).texture.texture.object.descriptor().sample_count, 1u);
  const auto cleared = d.depth(a).get_attachment(gpu_core::StoreOp::Store);
  ASSERT_TRUE(cleared.depth_ops.has_value());
  EXPECT_EQ(cleared.depth_ops->load, gpu_core::LoadOpKind::Clear);
  EXPECT_EQ(cleared.depth_ops->clear_value, 0.0f);
  // The camera's own load op reaches the attachment, so c loads on first use where a clears to
  // 0.0.
  const auto loaded = d.depth(c).get_attachment(gpu_core::StoreOp::Store);
  ASSERT_TRUE(loaded.depth_ops.has_value());
  EXPECT_EQ(loaded.depth_ops->load, gpu_core::LoadOpKind::Load);
}

TEST(ViewDepthTextures2d, views_of_one_target_with_different_sample_counts_get_their_own_texture) {
  DepthWorld d;
  d.w.insert_resource(render::ViewSortedRenderPhases<Transparent2d>{});
  d.w.insert_resource(render::ViewBinnedRenderPhases<Opaque2d>{});
  const fw::Entity window = d.w.spawn_empty().id();
  std::vector<fw::Entity> views;
  // Made-up ids 100, 101 and 102 keep the three phase keys distinct. They are not the ids of the
  // entities spawned below; the view component carries the link.
  std::uint32_t index = 100;
  // The first two views have both phases and differ in sample count; the third lacks the opaque
  // phase and must be passed over.
  for (const auto& [msaa, phases] : {std::pair{render::Msaa::Sample4, true}, std::pair{render::Msaa::Off, true},
                                      std::pair{render::Msaa::Off, false}}) {
    render::ExtractedCamera c;
    c.target = fw::NormalizedRenderTarget::window(window);
    c.physical_target_size = fw::UVec2{16, 8};
    render::ExtractedView v;
    v.retained_view_entity = render::RetainedViewEntity{fw::Entity::from_raw(index++, 0), std::nullopt, 0};
    if (phases) {
      d.w.resource_mut<render::ViewSortedRenderPhases<Transparent2d>>().write().prepare_for_new_frame(v.retained_view_entity);
      d.w.resource_mut<render::ViewBinnedRenderPhases<Opaque2d>>().write().prepare_for_new_frame(
          v.retained_view_entity, render::GpuPreprocessingLevel::Off);
    } else {
      // Only the transparent phase: no depth texture.
      d.w.resource_mut<render::ViewSortedRenderPhases<Transparent2d>>().write().prepare_for_new_frame(v.retained_view_entity);
    }
    views.push_back(d.w.spawn(std::move(c), std::move(v), msaa, fw::Camera2d{}).id());
  }
  run(d.w, &prepare_2d_view_depth_textures);
  // These assertions come first because depth() would dereference a null pointer for a view
  // without a texture.
  ASSERT_NE(d.w.get<render::ViewDepthStencilTexture>(views[0]), nullptr);
  ASSERT_NE(d.w.get<render::ViewDepthStencilTexture>(views[1]), nullptr);
  EXPECT_EQ(d.w.get<render::ViewDepthStencilTexture>(views[2]), nullptr);
  EXPECT_EQ(d.depth(views[0]).texture.texture.object.descriptor().sample_count, 4u);
  EXPECT_EQ(d.depth(views[1]).texture.texture.object.descriptor().sample_count, 1u);
  // Unlike in 3D, no camera usages are merged in here, so the texture is good for rendering and
  // nothing else.
  EXPECT_EQ(d.depth(views[1]).texture.texture.object.usage(), gpu_core::texture_usage::RENDER_ATTACHMENT);
}

TEST(DisableMsaaForDeferred, switches_multisampling_off_once_with_a_warning) {
  fw::World w;
  const fw::Entity deferred = w.spawn(fw::Camera{}, DeferredPrepass{}, render::Msaa::Sample4).id();
  // A control camera: without DeferredPrepass its four samples must stay.
  const fw::Entity forward = w.spawn(fw::Camera{}, render::Msaa::Sample4).id();
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  run(w, &disable_msaa_for_deferred);
  // The first run has already stored Msaa::Off, so the second finds nothing to change and must not
  // warn again. The count of 1 below depends on this.
  run(w, &disable_msaa_for_deferred);
  EXPECT_EQ(*w.get<render::Msaa>(deferred), render::Msaa::Off);
  EXPECT_EQ(*w.get<render::Msaa>(forward), render::Msaa::Sample4);
  EXPECT_EQ(logs.count("MSAA is incompatible with deferred rendering and has been disabled."), 1u);
}

TEST(TransparentPhaseSort, retained_items_are_ordered_by_the_current_view_not_the_queueing_one) {
  fw::World render;
  render.insert_resource(render::ViewSortedRenderPhases<Transparent3d>{});
  const render::RetainedViewEntity key{fw::Entity::from_raw(9, 0), std::nullopt, 0};
  render::ExtractedView view;
  view.retained_view_entity = key;  // at the origin looking down -z
  const fw::Entity view_entity = render.spawn(view).id();
  auto& phase =
      render.resource_mut<render::ViewSortedRenderPhases<Transparent3d>>().write().prepare_for_new_frame(key);
  // Items store a world-space position and a bias, not a finished distance, which is what lets a
  // later view reorder them without queueing them again. The index serves only to recognise the
  // item in order().
  const auto add = [&](std::uint32_t index, fw::Vec3 at, float bias) {
    Transparent3d item;
    item.entity_pair = render::PhaseEntity{fw::Entity::PLACEHOLDER, fw::Entity::from_raw(index, 1)};
    item.sort_position = {at, bias};
    phase.insert(item);
  };
  add(1, {0, 0, -1}, 0.0f);
  add(2, {0, 0, -5}, 0.0f);
  add(3, {0, 0, -3}, 0.0f);
  // Seen from the origin down -z, the distances are -1, -5, -3 and -3 - 2.5 = -5.5. Sorted
  // ascending this gives 4, 2, 3, 1.
  add(4, {0, 0, -3}, -2.5f);  // the depth bias counts
  // Reads the stored phase afresh on each call and lists the main-world indices in sorted order.
  const auto order = [&] {
    const auto& sorted = render.resource<render::ViewSortedRenderPhases<Transparent3d>>().phases.at(key);
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < sorted.size(); ++i) out.push_back(sorted.items.at_index(i).first.main.index());
    return out;
  };
  run(render, &sort_transparent_phases);
  EXPECT_EQ(order(), (std::vector<std::uint32_t>{4, 2, 3, 1}));  // farthest first
  // The camera turns round (looking down +z from z = -6): the same retained
  // items, the other way round; the biased one stays farthest.
  render.get_mut<render::ExtractedView>(view_entity)->write().world_from_view =
      fw::GlobalTransform::from(fw::Transform::from_xyz(0, 0, -6).looking_at({0, 0, 0}, fw::Vec3{0, 1, 0}));
  // Nothing was inserted again, only the view moved. The distance is now -(z + 6), so the items
  // come to -5, -1, -3 and -3 - 2.5 = -5.5, giving 4, 1, 3, 2.
  run(render, &sort_transparent_phases);
  EXPECT_EQ(order(), (std::vector<std::uint32_t>{4, 1, 3, 2}));
}

TEST(SortedItemViewDistance, is_the_depth_row_dot_plus_offset_or_minus_infinity) {
  // Traced: 1*0 + 2*0 + 3*(-1) + 4 = 1, plus the offset 0.5, gives 1.5.
  EXPECT_EQ(sorted_item_view_distance({fw::Vec3{1, 2, 3}, 0.5f}, {0, 0, -1, 4}), 1.5f);
  // Without a position the offset is ignored, and minus infinity puts the item ahead of every
  // finite distance in an ascending sort.
  EXPECT_EQ(sorted_item_view_distance({std::nullopt, 0.5f}, {0, 0, -1, 4}), -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace kelvo::render_passes
