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

namespace kelvo::lit_renderer {
namespace {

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
  EXPECT_FALSE(stored(app, MESH_BINDINGS_PATH));
  plugin.finish(app);
  EXPECT_TRUE(stored(app, MESH_BINDINGS_PATH));
  EXPECT_EQ(plugin.name(), "volmar_pbr::render::mesh::MeshRenderPlugin");
}

struct RenderPluginApp {
  render::testing::SoftwareGpu gpu;
  fw::App app = base_app();
  fw::World* render = nullptr;

  explicit RenderPluginApp(std::uint32_t storage_buffers, std::uint32_t uniform_limit = 65536, bool gpu_building = false,
                           std::optional<std::uint8_t> gpu_preprocessing = std::nullopt, bool with_adapter = false) {
    gpu_core::Limits limits = gpu.adapter.limits();
    limits.max_storage_buffers_per_shader_stage = storage_buffers;
    limits.max_uniform_buffer_binding_size = uniform_limit;
    gpu.pair = render::testing::SoftwareGpu::request_device(gpu.adapter, limits);
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
    render = &app.get_sub_app(fw::label<fw::RenderApp>())->world();
    render->insert_resource(app.world().resource<fw::AssetServer>());
    render->insert_resource(render::RenderDevice{gpu.pair.first});
    if (with_adapter) render->insert_resource(render::RenderAdapter{gpu.adapter});
    if (gpu_preprocessing) render->insert_resource(render::GpuPreprocessingSupport{*gpu_preprocessing});
    MeshRenderPlugin plugin;
    plugin.gpu_mesh_building = gpu_building;
    plugin.build(app);
    plugin.finish(app);
    render->run_schedule(fw::label<render::RenderStartup>());
  }
};

TEST(MeshRenderPlugin, finish_decides_the_forms_from_the_device) {
  struct Row {
    std::uint32_t storage, uniform_limit;
    std::optional<std::uint32_t> batch;
  };
  const Row rows[] = {{0, 65536, 372}, {0, 16384, 93}, {8, 16384, std::nullopt}};
  for (const Row& r : rows) {
    RenderPluginApp a(r.storage, r.uniform_limit, true);
    const auto& settings = a.render->resource<MeshRenderSettings>();
    // No GPU preprocessing support is known: CPU building, whatever was asked.
    EXPECT_EQ(settings.building, MeshBuildingMode::Cpu);
    EXPECT_EQ(settings.storage_buffers, r.storage > 0);
    EXPECT_EQ(settings.per_object_buffer_batch_size, r.batch);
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
  for (const Row r : {Row{true, 2, MeshBuildingMode::Gpu}, Row{true, 1, MeshBuildingMode::Gpu},
                      Row{true, 0, MeshBuildingMode::Cpu}, Row{false, 2, MeshBuildingMode::Cpu}}) {
    SCOPED_TRACE(std::to_string(r.asked) + " " + std::to_string(*r.support));
    RenderPluginApp a(8, 65536, r.asked, r.support);
    EXPECT_EQ(a.render->resource<MeshRenderSettings>().building, r.building);
    const bool gpu = r.building == MeshBuildingMode::Gpu;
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
    RenderPluginApp a(8, 65536, true, std::nullopt, true);
    const gpu_api::Adapter& adapter = a.gpu.adapter;
    const std::uint8_t want = render::gpu_preprocessing_mode(a.gpu.pair.first.limits(), a.gpu.pair.first.features(),
                                                             adapter.get_downlevel_capabilities(),
                                                             adapter.get_info().backend);
    ASSERT_TRUE(a.render->contains_resource<render::GpuPreprocessingSupport>());
    EXPECT_EQ(a.render->resource<render::GpuPreprocessingSupport>().max_supported_mode, want);
    EXPECT_EQ(a.render->resource<MeshRenderSettings>().building, want > 0 ? MeshBuildingMode::Gpu : MeshBuildingMode::Cpu);
  }
  {
    RenderPluginApp a(8, 65536, true, std::uint8_t{0}, true);
    EXPECT_EQ(a.render->resource<render::GpuPreprocessingSupport>().max_supported_mode, 0u);
    EXPECT_EQ(a.render->resource<MeshRenderSettings>().building, MeshBuildingMode::Cpu);
  }
}

// Morphed meshes are never batched, on storage devices too; a marked one
// and a plain mesh are left alone.
TEST(MeshRenderPlugin, morphed_meshes_are_excluded_from_batching_on_every_device) {
  fw::World world;
  const fw::Entity morphed = world.spawn(fw::MeshMorphWeights{{0.5f}}).id();
  const fw::Entity marked = world.spawn(fw::MeshMorphWeights{{0.5f}}, render::NoAutomaticBatching{}).id();
  const fw::Entity plain = world.spawn(fw::Mesh3d{}).id();
  fw::run_system_once(world, fw::sys<&exclude_morphed_from_batching>);
  EXPECT_TRUE(world.contains<render::NoAutomaticBatching>(morphed));
  EXPECT_TRUE(world.contains<render::NoAutomaticBatching>(marked));
  EXPECT_FALSE(world.contains<render::NoAutomaticBatching>(plain));
}

}  // namespace
}  // namespace kelvo::lit_renderer
