/*
 * Checks how the mesh render plugin sets up a render world for a given device, and the two systems
 * that mark morphed meshes and compute view keys. Plugin tests build an app, choose device limits
 * and recorded support, run build, finish and RenderStartup in that order, then read the resulting
 * resources. System tests skip the plugin and run one system on a small hand-made world. For view
 * keys the shared state is the key cache, which remembers each view's last key, and the dirty set,
 * which names views whose pipelines must be wiped.
 */
#include "kelvo/lit_renderer/mesh_render/mesh_render_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/ecs/system.hpp"
#include "fw/extract/extract.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/lit_renderer/mesh/mesh_input_collection.hpp"
#include "kelvo/render/batching/gpu_preprocessing.hpp"
#include "kelvo/render/core/gpu_preprocessing.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"
#include "kelvo/render_passes/prepass/phase_items.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::lit_renderer {
namespace {

// Task pools come up before any plugin is added, and the asset plugin before the shader assets are
// registered with it.
fw::App base_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  return app;
}

bool stored(fw::App& app, std::string_view path) {
  return app.world().resource<fw::EmbeddedAssetRegistry>().get(std::string(path)).has_value();
}

TEST(MeshRenderPlugin, without_a_render_app_only_the_shaders_are_registered) {
  fw::App app = base_app();
  MeshRenderPlugin plugin;
  plugin.build(app);
  for (std::string_view path : MESH_LIBRARY_MODULES) EXPECT_TRUE(stored(app, path)) << path;
  // The bindings shader is registered in finish, not in build, so it must still be absent at this
  // point and present after the next call.
  EXPECT_FALSE(stored(app, MESH_BINDINGS_PATH));
  plugin.finish(app);
  EXPECT_TRUE(stored(app, MESH_BINDINGS_PATH));
  EXPECT_EQ(plugin.name(), "volmar_pbr::render::mesh::MeshRenderPlugin");
}

struct RenderPluginApp {
  // Declared before app so that it is destroyed after it: the render world inside app holds the
  // device and queue handles made from this GPU.
  render::testing::SoftwareGpu gpu;
  fw::App app = base_app();
  fw::World* render = nullptr;

  explicit RenderPluginApp(std::uint32_t storage_buffers, std::uint32_t uniform_limit = 65536, bool gpu_building = false,
                           std::optional<std::uint8_t> gpu_preprocessing = std::nullopt, bool with_adapter = false) {
    // Starts from the adapter's own limits and overrides just the two under test, so every other
    // limit stays one the adapter can grant.
    gpu_core::Limits limits = gpu.adapter.limits();
    limits.max_storage_buffers_per_shader_stage = storage_buffers;
    limits.max_uniform_buffer_binding_size = uniform_limit;
    // The fixture's device is replaced by one with the lowered limits. This has to happen before
    // RenderDevice is inserted, or the plugin would read the limits of the first device.
    gpu.pair = render::testing::SoftwareGpu::request_device(gpu.adapter, limits);
    // The render sub-app must exist before build runs; without it the plugin registers only its
    // shaders, as the first test shows.
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
    render = &app.get_sub_app(fw::label<fw::RenderApp>())->world();
    // The render world gets the main world's asset server, so shader handles used there refer to
    // the same assets.
    render->insert_resource(app.world().resource<fw::AssetServer>());
    render->insert_resource(render::RenderDevice{gpu.pair.first});
    if (with_adapter) render->insert_resource(render::RenderAdapter{gpu.adapter});
    // Left out when no value is given, which lets a test tell "no decision on record" apart from a
    // recorded 0.
    if (gpu_preprocessing) render->insert_resource(render::GpuPreprocessingSupport{*gpu_preprocessing});
    MeshRenderPlugin plugin;
    plugin.gpu_mesh_building = gpu_building;
    plugin.build(app);
    plugin.finish(app);
    // Some resources, such as the pipeline and the instance buffers, are looked for only after
    // start-up, so the schedule is run once by hand after finish.
    render->run_schedule(fw::label<render::RenderStartup>());
  }
};

TEST(MeshRenderPlugin, finish_decides_the_forms_from_the_device) {
  struct Row {
    std::uint32_t storage, uniform_limit;
    std::optional<std::uint32_t> batch;
  };
  // Without storage buffers the batch size follows the uniform limit: a quarter of the limit,
  // 16384 against 65536, gives a quarter of the batch, 93 against 372. With storage buffers there
  // is no batch size, even at the smaller uniform limit.
  const Row rows[] = {{0, 65536, 372}, {0, 16384, 93}, {8, 16384, std::nullopt}};
  for (const Row& r : rows) {
    RenderPluginApp a(r.storage, r.uniform_limit, true);
    const auto& settings = a.render->resource<MeshRenderSettings>();
    // No GPU preprocessing support is known: CPU building, whatever was asked.
    EXPECT_EQ(settings.building, MeshBuildingMode::Cpu);
    EXPECT_EQ(settings.storage_buffers, r.storage > 0);
    EXPECT_EQ(settings.per_object_buffer_batch_size, r.batch);
    // An ASSERT, because the reference taken on the next line needs the resource to exist.
    ASSERT_TRUE(a.render->contains_resource<MeshPipeline>());
    const auto& pipeline = a.render->resource<MeshPipeline>();
    EXPECT_EQ(pipeline.per_object_buffer_batch_size, r.batch);
    EXPECT_EQ(pipeline.skins_in_uniform_buffers, r.storage == 0);
    EXPECT_FALSE(pipeline.clustered_decals_usable);
    ASSERT_TRUE(pipeline.view_layouts);
    EXPECT_FALSE(pipeline.view_layouts->oit_usable);
    EXPECT_EQ(a.render->resource<MorphIndexMaps>().storage(), r.storage > 0);
    EXPECT_EQ(a.render->resource<MorphWeightBuffers>().descriptors.has_value(), r.storage > 0);
    const auto& skins = a.render->resource<SkinUniformBuffers>();
    EXPECT_EQ(skins.storage, r.storage > 0);
    ASSERT_TRUE(skins.current.has_value());
    // A current skin buffer exists at its starting size straight after start-up, before any
    // skinned mesh has been seen.
    EXPECT_EQ(skins.current->object.size(), SKIN_BUFFER_START_BYTES);
    EXPECT_TRUE(a.render->contains_resource<MeshViewKeyCache>());
    // CPU building keeps one instance array for every phase and view.
    EXPECT_TRUE(a.render->contains_resource<render::CpuInstanceBuffer>());
  }
}

TEST(MeshRenderPlugin, gpu_building_asked_and_supported_inserts_the_mesh_instance_buffers_at_start_up) {
  struct Row {
    bool asked;
    std::optional<std::uint8_t> support;
    MeshBuildingMode building;
  };
  // Both conditions are needed: modes 1 and 2 are each enough when GPU building is asked for, mode
  // 0 falls back to CPU, and support without the request stays on CPU.
  for (const Row r : {Row{true, 2, MeshBuildingMode::Gpu}, Row{true, 1, MeshBuildingMode::Gpu},
                      Row{true, 0, MeshBuildingMode::Cpu}, Row{false, 2, MeshBuildingMode::Cpu}}) {
    SCOPED_TRACE(std::to_string(r.asked) + " " + std::to_string(*r.support));
    RenderPluginApp a(8, 65536, r.asked, r.support);
    EXPECT_EQ(a.render->resource<MeshRenderSettings>().building, r.building);
    const bool gpu = r.building == MeshBuildingMode::Gpu;
    // The two kinds of instance buffer exclude each other: exactly one of MeshInstanceBuffers and
    // CpuInstanceBuffer exists, matching the building mode.
    EXPECT_EQ(a.render->contains_resource<render::MeshInstanceBuffers>(), gpu);
    EXPECT_EQ(a.render->contains_resource<render::CpuInstanceBuffer>(), !gpu);
    EXPECT_EQ(a.render->contains_resource<MeshInputBuffers>(), gpu);
    // Either way every phase item's GPU-path buffers exist, empty.
    EXPECT_TRUE(a.render->contains_resource<render::PhaseInstanceBuffersOf<render_passes::Opaque3d>>());
    EXPECT_TRUE(a.render->contains_resource<render::PhaseIndirectParametersBuffersOf<render_passes::Transparent3d>>());
  }
}

// With the device's adapter in the render world and no decision on record,
// finish decides the support from the device itself, in time for its own
// building mode; a decision already on record is kept.
TEST(MeshRenderPlugin, finish_decides_the_gpu_preprocessing_support_from_the_device_unless_one_is_on_record) {
  {
    // The adapter is present and the support is left open, so finish has what it needs to decide
    // for itself.
    RenderPluginApp a(8, 65536, true, std::nullopt, true);
    const gpu_api::Adapter& adapter = a.gpu.adapter;
    // The expectation uses the limits and features of the device actually requested, not those of
    // the adapter, since the fixture has changed two of the limits.
    const std::uint8_t want = render::gpu_preprocessing_mode(a.gpu.pair.first.limits(), a.gpu.pair.first.features(),
                                                             adapter.get_downlevel_capabilities(),
                                                             adapter.get_info().backend);
    ASSERT_TRUE(a.render->contains_resource<render::GpuPreprocessingSupport>());
    EXPECT_EQ(a.render->resource<render::GpuPreprocessingSupport>().max_supported_mode, want);
    EXPECT_EQ(a.render->resource<MeshRenderSettings>().building, want > 0 ? MeshBuildingMode::Gpu : MeshBuildingMode::Cpu);
  }
  {
    // The same device and adapter as above, but with 0 already recorded; the recorded value must
    // survive and force CPU building although GPU building was asked for.
    RenderPluginApp a(8, 65536, true, std::uint8_t{0}, true);
    EXPECT_EQ(a.render->resource<render::GpuPreprocessingSupport>().max_supported_mode, 0u);
    EXPECT_EQ(a.render->resource<MeshRenderSettings>().building, MeshBuildingMode::Cpu);
  }
}

// Morphed meshes are never batched, on storage devices too; a marked one
// and a plain mesh are left alone.
TEST(MeshRenderPlugin, morphed_meshes_are_excluded_from_batching_on_every_device) {
  fw::World world;
  // Has weights but no Mesh3d, so the weights alone must be enough for the system to pick it.
  const fw::Entity morphed = world.spawn(fw::MeshMorphWeights{{0.5f}}).id();
  const fw::Entity marked = world.spawn(fw::MeshMorphWeights{{0.5f}}, render::NoAutomaticBatching{}).id();
  const fw::Entity plain = world.spawn(fw::Mesh3d{}).id();
  fw::run_system_once(world, fw::sys<&exclude_morphed_from_batching>);
  EXPECT_TRUE(world.contains<render::NoAutomaticBatching>(morphed));
  EXPECT_TRUE(world.contains<render::NoAutomaticBatching>(marked));
  EXPECT_FALSE(world.contains<render::NoAutomaticBatching>(plain));
}

// The key the render-world system writes for one view entity made of the
// given components (always an ExtractedView into an Rgba8UnormSrgb target
// and one sample).
template <class... C>
MeshPipelineKey written_key(C... components) {
  // A fresh world per call means an empty cache and an empty dirty set, so the keys built for
  // different components cannot influence each other.
  fw::World world;
  world.insert_resource(MeshViewKeyCache{});
  world.insert_resource(render::DirtySpecializations{});
  render::ExtractedView view;
  // A made-up identity, unrelated to the entity spawned below. The cache and the dirty set are
  // both keyed by this value, so it is what the checks look up.
  view.retained_view_entity = render::RetainedViewEntity{fw::Entity::from_raw(7, 1), std::nullopt, 0};
  world.spawn(view, render::Msaa::Off, std::move(components)...);
  fw::run_system_once(world, fw::sys<&check_view_keys_system>);
  const auto& keys = world.resource<MeshViewKeyCache>().keys;
  EXPECT_EQ(keys.size(), 1u);
  // The cache held no key for this view, so the first key written counts as a change and the view
  // is marked for wiping.
  EXPECT_TRUE(world.resource<render::DirtySpecializations>().views_to_wipe.contains(view.retained_view_entity));
  // EXPECT_EQ above reports a wrong size but does not stop, so the empty case needs its own
  // branch; dereferencing begin() of an empty map would be undefined.
  return keys.empty() ? MeshPipelineKey{} : keys.begin()->second;
}

// A projection that is neither perspective nor orthographic, used to reach the nonstandard case.
// Its matrix and far value only have to exist, as the checks look at the kind alone.
struct CustomProjection : fw::CameraProjection {
  void update(float, float) override {}
  fw::Mat4 clip_from_view() const override { return fw::Mat4::IDENTITY; }
  float far() const override { return 1.0f; }
};

// Each source the system reads, alone on a view, sets its bits and no
// other view-feature bit.
TEST(CheckViewKeysSystem, every_view_source_sets_its_bits_in_the_key_the_system_writes) {
  using K = MeshPipelineKey;
  // The baseline for the rows below: a view with no optional component, against which each row's
  // key is compared.
  const K plain = written_key();
  // Without a projection the shaders take the non-standard path.
  EXPECT_EQ(plain.view_projection(), K::VIEW_PROJECTION_NONSTANDARD);
  EXPECT_EQ(plain.bits & (K::ATMOSPHERE | K::OIT_ENABLED | K::TEMPORAL_JITTER), 0u);
  struct Row {
    const char* source;
    K key;
    std::uint64_t bits;
  };
  const Row rows[] = {
      {"ExtractedAtmosphere", written_key(ExtractedAtmosphere{}), K::ATMOSPHERE},
      {"OrderIndependentTransparencySettings", written_key(render_passes::OrderIndependentTransparencySettings{}),
       K::OIT_ENABLED},
      {"TemporalJitter", written_key(render::TemporalJitter{{0.25f, -0.25f}}), K::TEMPORAL_JITTER},
      {"DepthPrepass", written_key(render_passes::DepthPrepass{}), K::DEPTH_PREPASS},
      {"NormalPrepass", written_key(render_passes::NormalPrepass{}), K::NORMAL_PREPASS},
      {"MotionVectorPrepass", written_key(render_passes::MotionVectorPrepass{}), K::MOTION_VECTOR_PREPASS},
      {"DeferredPrepass", written_key(render_passes::DeferredPrepass{}), K::DEFERRED_PREPASS},
      {"RenderViewEnvironmentMaps", written_key(RenderViewEnvironmentMaps{}), K::ENVIRONMENT_MAP},
      {"RenderViewIrradianceVolumes", written_key(RenderViewIrradianceVolumes{}), K::IRRADIANCE_VOLUME},
      {"DistanceFog", written_key(DistanceFog{}), K::DISTANCE_FOG},
      {"ContactShadows", written_key(ContactShadows{}), K::CONTACT_SHADOWS},
      {"ScreenSpaceReflections offset", written_key(ssr::ViewScreenSpaceReflectionsUniformOffset{}),
       K::SCREEN_SPACE_REFLECTIONS},
      {"ScreenSpaceTransmission", written_key(ScreenSpaceTransmission{}), K::VIEW_TRANSMISSION_TEXTURE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    // Masking with the row's bits and comparing with the same bits demands that all of them are
    // set, which matters if a constant has more than one bit.
    EXPECT_EQ(r.key.bits & r.bits, r.bits);
    // Nothing else changes (the transmission quality rides with its bit).
    const std::uint64_t blur = std::uint64_t{K::BLUR_TAPS_MASK} << K::BLUR_TAPS_SHIFT;
    // XOR leaves the bits that differ from the baseline, and the mask drops those the row may
    // change. If DepthPrepass also set NORMAL_PREPASS, that bit would survive and the result would
    // be nonzero. The blur field is masked for every row, so its value is not checked here.
    EXPECT_EQ((r.key.bits ^ plain.bits) & ~(r.bits | blur), 0u);
  }
  // The projection's kind, from the camera's component copied onto the view.
  EXPECT_EQ(written_key(fw::Projection{fw::PerspectiveProjection{}}).view_projection(), K::VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_EQ(written_key(fw::Projection{fw::OrthographicProjection{}}).view_projection(), K::VIEW_PROJECTION_ORTHOGRAPHIC);
  // A custom projection is held through a shared pointer and gives the same kind as a view with no
  // projection at all.
  EXPECT_EQ(written_key(fw::Projection{std::make_shared<CustomProjection>()}).view_projection(),
            K::VIEW_PROJECTION_NONSTANDARD);
  // Tonemapping in the shader: a view without a camera, or a camera without
  // HDR; an HDR camera tonemaps in its own pass.
  render::ExtractedCamera hdr_camera;
  hdr_camera.hdr = true;
  EXPECT_TRUE(written_key(render::Tonemapping::TonyMcMapface).contains(K::TONEMAP_IN_SHADER));
  // A default ExtractedCamera is not HDR, so it behaves like the view without a camera; only the
  // hdr flag set on hdr_camera changes the outcome.
  EXPECT_TRUE(written_key(render::Tonemapping::TonyMcMapface, render::ExtractedCamera{}).contains(K::TONEMAP_IN_SHADER));
  EXPECT_FALSE(written_key(render::Tonemapping::TonyMcMapface, hdr_camera).contains(K::TONEMAP_IN_SHADER));
}

// The game's camera: an HDR perspective camera under the atmosphere. Its
// key changes when the atmosphere arrives (its pipelines are wiped and
// made again for the atmosphere path) and stays put while nothing moves.
TEST(CheckViewKeysSystem, an_atmosphere_arriving_on_a_view_changes_its_key_once) {
  fw::World world;
  world.insert_resource(MeshViewKeyCache{});
  world.insert_resource(render::DirtySpecializations{});
  render::ExtractedView view;
  view.retained_view_entity = render::RetainedViewEntity{fw::Entity::from_raw(3, 1), std::nullopt, 0};
  view.main_texture_format = fw::TextureFormat::Rgba16Float;
  render::ExtractedCamera camera;
  camera.hdr = true;
  // The default Projection is a perspective one, which the check on the final key relies on.
  const fw::Entity e = world.spawn(view, render::Msaa::Off, camera, fw::Projection{}).id();
  auto run = [&] {
    // The dirty set is emptied before each run, so the returned value tells whether this run
    // marked the view and not whether an earlier one did.
    world.resource_mut<render::DirtySpecializations>().write().views_to_wipe.clear();
    fw::run_system_once(world, fw::sys<&check_view_keys_system>);
    return world.resource<render::DirtySpecializations>().views_to_wipe.contains(view.retained_view_entity);
  };
  // The first run finds no cached key, so it reports a change even though the atmosphere has not
  // arrived yet.
  EXPECT_TRUE(run());
  EXPECT_FALSE(world.resource<MeshViewKeyCache>().keys.at(view.retained_view_entity).contains(MeshPipelineKey::ATMOSPHERE));
  // With the same components the key equals the cached one, so the view is not marked and its
  // pipelines are kept.
  EXPECT_FALSE(run());
  world.insert(e, ExtractedAtmosphere{});
  EXPECT_TRUE(run());
  // Copied out of the cache, so the later run cannot alter the key being checked.
  const MeshPipelineKey key = world.resource<MeshViewKeyCache>().keys.at(view.retained_view_entity);
  EXPECT_TRUE(key.contains(MeshPipelineKey::ATMOSPHERE));
  EXPECT_FALSE(key.contains(MeshPipelineKey::TONEMAP_IN_SHADER));
  EXPECT_EQ(key.view_projection(), MeshPipelineKey::VIEW_PROJECTION_PERSPECTIVE);
  // The run that saw the atmosphere also stored the new key; if it had not, the view would be
  // marked again on every frame and its pipelines rebuilt each time.
  EXPECT_FALSE(run());
}

}  // namespace
}  // namespace kelvo::lit_renderer
