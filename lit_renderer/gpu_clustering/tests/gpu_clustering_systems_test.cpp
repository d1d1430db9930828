// GPU clustering's render-world systems on the software device: the
// extraction hands read-backs to the cameras and switches them to GPU
// assignment, the preparation makes per-view records with the settings'
// capacities and prunes vanished views, and the pass system records
// nothing (and takes no staging buffer) for an incomplete view or while a
// pipeline is not ready.

#include <gtest/gtest.h>

#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/cluster.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/lit_renderer/cluster/view_cluster_buffers.hpp"
#include "kelvo/lit_renderer/gpu_clustering/gpu_clustering_plugin.hpp"
#include "kelvo/lit_renderer/lights/cluster_config.hpp"
#include "kelvo/lit_renderer/lights/extract_clusters.hpp"
#include "kelvo/lit_renderer/lights/view_light_offsets.hpp"
#include "kelvo/lit_renderer/light_probe/light_probe_uniform.hpp"
#include "kelvo/lit_renderer/view_counts/lit_view_counts.hpp"
#include "kelvo/render/core/render_context.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::lit_renderer::gpu_clustering {
namespace {

// A main and a render world on one software device. The constructor inserts what the preparation
// needs; a test that runs the pass system adds the command buffers, pipeline cache and quad
// buffers itself.
struct Worlds {
  render::testing::SoftwareGpu gpu;
  fw::World main;
  fw::World render;
  Worlds() {
    render.insert_resource(render::RenderDevice{gpu.pair.first});
    render.insert_resource(render::RenderQueue{gpu.pair.second});
    fw::GlobalClusterSettings settings;
    // Setting this optional block is what selects GPU clustering; default settings leave it empty,
    // and the preparation then makes nothing.
    settings.gpu_clustering = fw::GpuClusteringSettings{};
    render.insert_resource(settings);
    render.insert_resource(ViewClusteringBufferSizeDataMap{});
    render.insert_resource(LitViewCounts{});
  }
  // Each call builds a fresh schedule around one system, so tests fix the order of systems simply
  // by the order of their calls.
  void run(void (*system)(fw::World&)) {
    fw::Schedule s(fw::Label::intern("GpuClusteringTest"));
    s.add_systems(fw::system("under test", system));
    s.run(render);
  }
  // The render world borrows the main world by pointer for this one run. Removing the resource
  // afterwards keeps later systems from reaching the main world outside extraction.
  void extract() {
    render.insert_resource(fw::MainWorld{&main});
    run(&extract_clusters);
    (void)render.remove_resource<fw::MainWorld>();
  }
  // Stands in for extraction by spawning a view that already has its cluster grid. Records are
  // kept per main-world entity, so views that need separate records must be given different main
  // entities.
  fw::Entity view(fw::Entity main_entity, fw::UVec3 grid) {
    return render.spawn(fw::MainEntity{main_entity}, ExtractedClusterConfig{5.0f, 100.0f, grid}).id();
  }
  std::size_t records() { return render.resource<ViewClusteringBufferSizeDataMap>().views.size(); }
};

TEST(GpuClusteringPreparation, a_new_view_starts_from_the_settings_capacities_with_zeroed_lists) {
  Worlds w;
  const fw::Entity main_a = w.main.spawn_empty().id();
  const fw::Entity main_b = w.main.spawn_empty().id();
  const fw::Entity a = w.view(main_a, {16, 9, 24});
  const fw::Entity b = w.view(main_b, {4, 4, 4});
  w.run(&prepare_clusters_for_gpu_clustering);
  w.run(&write_buffers);
  ASSERT_EQ(w.records(), 2u);  // two cameras, two records and pools
  const auto* buffers = w.render.get<ViewGpuClusteringBuffers>(a);
  ASSERT_NE(buffers, nullptr);
  EXPECT_EQ(buffers->metadata.index_count, 6u);
  EXPECT_EQ(buffers->metadata.instance_count, 0u);
  EXPECT_EQ(buffers->metadata.z_slice_list_capacity, 1024u);
  EXPECT_EQ(buffers->metadata.index_list_size, 65536u);
  EXPECT_EQ(buffers->metadata.farthest_z, 0u);
  EXPECT_EQ(buffers->metadata.reflection_probe_count, 0u);  // no probe components
  ASSERT_TRUE(buffers->metadata_buffer && buffers->z_slices && buffers->scratchpad);
  // The byte size follows the slice capacity above: 1024 entries of 12 bytes, 12288 in all.
  EXPECT_EQ((*buffers->z_slices)->size(), 1024u * 12u);
  // The scratchpad scales with the grid instead: 16 * 9 * 24 = 3456 clusters of 32 bytes, 110592
  // in all.
  EXPECT_EQ((*buffers->scratchpad)->size(), 16u * 9u * 24u * 32u);
  const auto* bindings = w.render.get<ViewClusterBuffers>(a);
  ASSERT_NE(bindings, nullptr);
  ASSERT_NE(bindings->storage(), nullptr);
  EXPECT_EQ(bindings->storage()->reserved_clusters, 16u * 9u * 24u);
  EXPECT_EQ(bindings->storage()->reserved_indices, 65536u);
  EXPECT_NE(w.render.get<ViewClusterBuffers>(b), nullptr);
  // The exit summary's cluster views: the views given buffers this frame.
  EXPECT_EQ(w.render.resource<LitViewCounts>().counts->cluster.load(), 2u);
  // A view that is gone loses its record; one that comes back starts again.
  w.render.despawn(b);
  // Only the preparation runs again. The view count falls from 2 to 1, which shows that it is set
  // afresh by each run and not added up.
  w.run(&prepare_clusters_for_gpu_clustering);
  EXPECT_EQ(w.records(), 1u);
  EXPECT_EQ(w.render.resource<LitViewCounts>().counts->cluster.load(), 1u);
}

TEST(GpuClusteringPreparation, without_the_gpu_block_nothing_is_prepared) {
  Worlds w;
  // Replaces the settings resource inserted by the fixture, since a world holds one resource of a
  // type.
  w.render.insert_resource(fw::GlobalClusterSettings{});
  const fw::Entity v = w.view(w.main.spawn_empty().id(), {16, 9, 24});
  // The capture has to exist before the system runs, or the message would be missed.
  fw::testing::LogCapture logs;
  w.run(&prepare_clusters_for_gpu_clustering);
  EXPECT_TRUE(logs.contains(NOT_GPU_CLUSTERING));
  EXPECT_EQ(w.render.get<ViewGpuClusteringBuffers>(v), nullptr);
}

TEST(GpuClusteringExtraction, the_last_read_back_reaches_the_camera_which_clusters_on_the_gpu) {
  Worlds w;
  // The render entity comes first because the camera's SubEntity link must name it.
  const fw::Entity r = w.render.spawn_empty().id();
  fw::Clusters clusters;
  clusters.near = 5.0f;
  clusters.far = 50.0f;
  clusters.dimensions = {16, 9, 24};
  const fw::Entity m = w.main.spawn(fw::SubEntity{r}, fw::Camera{}, clusters, fw::ClusterConfig{}).id();
  w.extract();
  ASSERT_NE(w.render.get<ExtractedClusterConfig>(r), nullptr);
  EXPECT_EQ(w.render.get<ExtractedClusterConfig>(r)->far, 50.0f);
  EXPECT_FALSE(w.main.get<fw::Clusters>(m)->gpu_farthest_depth.has_value());  // no read-back yet
  EXPECT_EQ(w.main.get<fw::ClusterConfig>(m)->mode, fw::ClusterAssignmentMode::Gpu);
  // The map and this test share ownership of the record, and its mutex guards the data inside.
  auto record = std::make_shared<fw::Mutex<ViewClusteringBufferSizeData>>();
  {
    // The inner scope releases this guard before the next extraction needs the record; a lock
    // still held there could block it.
    auto g = record->lock().unwrap();
    ClusterMetadata meta;
    meta.index_list_size = 321;
    // The metadata carries the depth as an integer that sorts like the float. Extraction converts
    // it back without loss, so 77.0 can be compared exactly below.
    meta.farthest_z = f32_to_sortable_u32(77.0f);
    g->apply_read_back(meta);
  }
  // The key is the camera's main-world entity m, not its render entity r; extraction finds the
  // read-back through it.
  w.render.resource_mut<ViewClusteringBufferSizeDataMap>().write().views.emplace(m, record);
  w.extract();
  EXPECT_EQ(w.main.get<fw::Clusters>(m)->gpu_farthest_depth, std::optional<float>(77.0f));
  EXPECT_EQ(w.main.get<fw::Clusters>(m)->gpu_index_list_size, std::optional<std::uint32_t>(321u));
  // An inactive camera loses its grid.
  w.main.get_mut<fw::Camera>(m)->write().is_active = false;
  // The render entity still holds the grid from the two earlier extractions, so this run has to
  // remove the component, not merely skip the camera.
  w.extract();
  EXPECT_EQ(w.render.get<ExtractedClusterConfig>(r), nullptr);
}

// Both runs stop at the view query: the first view lacks most of the components, the second only
// its bind groups.
TEST(GpuClusteringPasses, an_incomplete_view_or_an_unready_pipeline_records_nothing_and_takes_no_staging_buffer) {
  Worlds w;
  w.render.insert_resource(render::PendingCommandBuffers{});
  const fw::Entity m = w.main.spawn_empty().id();
  const fw::Entity v = w.view(m, {16, 9, 24});
  w.run(&prepare_clusters_for_gpu_clustering);
  w.run(&write_buffers);
  // The pass system handles one view per run and learns which one from this resource.
  w.render.insert_resource(render::CurrentView{v});
  fw::testing::LogCapture logs;
  w.run(&run_clustering_passes);
  EXPECT_TRUE(logs.contains("Failed to match view query; not clustering"));
  // Every component, but pipeline ids the cache never made.
  w.render.insert(v, ViewGpuClusteringPipelineIds{}, ViewLightProbesUniformOffset{}, ViewLightsUniformOffset{},
                  render::ViewUniformOffset{});
  gpu_api::TextureDescriptor d;
  d.label = "dummy";
  d.size = {32, 32, 1};
  d.format = fw::TextureFormat::R8Unorm;
  d.usage = gpu_core::texture_usage::RENDER_ATTACHMENT;
  const render::RenderDevice& device = w.render.resource<render::RenderDevice>();
  render::Texture t = device.create_texture(d);
  w.render.insert(v, ViewClusteringDummyTexture{{t, render::create_view(t)}});
  w.render.insert_resource(render::PipelineCache(device, true, nullptr));
  w.render.insert_resource(make_clustering_quad_buffers(device));
  // The first run logged the same message, so without this the check below would pass on the old
  // entry.
  logs.clear();
  // Preparing the view and making the quad buffers may already have created buffers; clearing the
  // device's call log leaves only calls made by the pass system.
  w.gpu.core().clear_call_log();
  w.run(&run_clustering_passes);
  // No bind groups yet: still incomplete.
  EXPECT_TRUE(logs.contains("Failed to match view query; not clustering"));
  // Taking a new staging buffer would appear here as a buffer creation.
  EXPECT_TRUE(w.gpu.log_lines({"device_create_buffer"}).empty());
  EXPECT_TRUE(w.render.resource<render::PendingCommandBuffers>().empty());
}

// Both conditions must hold: eight storage buffers do not help without compute, and 5 and 6 test
// the two sides of the limit.
TEST(GpuClusteringPlugin, the_device_rule_is_compute_and_six_storage_buffers) {
  EXPECT_FALSE(gpu_clustering_usable(false, 8));
  EXPECT_FALSE(gpu_clustering_usable(true, 2));
  EXPECT_FALSE(gpu_clustering_usable(true, 5));
  EXPECT_TRUE(gpu_clustering_usable(true, 6));
  EXPECT_EQ(clustering_summary_line({}), "clustering: CPU");
  GpuClusteringSummaryData d;
  d.gpu = true;
  d.z_slice_capacity = 2048;
  d.index_capacity = 65536;
  // An empty far depth prints as "none yet", so a missing read-back cannot be mistaken for a depth
  // of zero.
  EXPECT_EQ(clustering_summary_line(d), "clustering: GPU (Z-slice capacity 2048, index capacity 65536, far depth none yet)");
  d.far_depth = 87.25f;
  // 87.25 is exact in binary and lies halfway between two one-decimal values; formatting rounds
  // such ties to the even digit, giving 87.2 and not 87.3.
  EXPECT_EQ(clustering_summary_line(d), "clustering: GPU (Z-slice capacity 2048, index capacity 65536, far depth 87.2)");
}

}  // namespace
}  // namespace kelvo::lit_renderer::gpu_clustering
