#pragma once
// GPU light clustering, the render-world half: on a device with compute
// shaders and at least 6 storage buffers per stage every camera view's
// clusters are built by the five passes of `record_clustering_passes`
// instead of the CPU assignment.
//
// Per frame: extraction (the view's grid; the last read-back handed to the
// camera's Clusters, which switch to Gpu mode) -> Prepare (pipeline ids,
// dummy target) -> PrepareResources (the view's lists, zeroed, and the
// clustering buffers, all made afresh) -> PrepareBindGroups -> Core3d
// Prepass, before the early prepass: the passes, and a 48-byte read-back
// mapped after the frame's submission. Read-backs grow the lists for later
// frames; the CPU never waits for them.
//
// A view missing any clustering component, or any pipeline not ready,
// records nothing (trace level) and keeps the zeroed lists: the lit
// shaders find no clustered object there that frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fw/app/plugin.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/cluster/gpu_clustering_feedback.hpp"
#include "kelvo/lit_renderer/cluster/gpu_clustering_passes.hpp"
#include "kelvo/lit_renderer/cluster/gpu_clustering_pipelines.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/texture/texture_cache.hpp"

namespace kelvo::lit_renderer::gpu_clustering {

inline constexpr const char* NOT_GPU_CLUSTERING =
    "`prepare_clusters_for_gpu_clustering() called when not GPU clustering";

// View component: the clustering buffers of this frame.
struct ViewGpuClusteringBuffers {
  ClusterMetadata metadata;                // the CPU value
  std::optional<render::Buffer> metadata_buffer;  // absent until uploaded
  std::uint32_t z_slice_length = 0;        // requested elements
  std::optional<render::Buffer> z_slices;
  std::uint32_t scratchpad_length = 0;
  std::optional<render::Buffer> scratchpad;
};

// View component: Z slicing, count, allocation local, allocation global, populate.
struct ViewGpuClusteringPipelineIds {
  render::CachedComputePipelineId z_slicing{};
  render::CachedRenderPipelineId count{};
  render::CachedComputePipelineId allocation_local{};
  render::CachedComputePipelineId allocation_global{};
  render::CachedRenderPipelineId populate{};
};

// View component: the raster passes' target.
struct ViewClusteringDummyTexture {
  render::CachedTexture texture;
};

// Render-world resource: the five ids, queued once.
struct ClusteringSpecializedPipelines {
  std::optional<ViewGpuClusteringPipelineIds> ids;
};

// True when the device clusters on the GPU: compute shaders and the
// storage buffers per stage the populate pass binds (the cluster settings'
// rule, which also puts the lists in storage form).
bool gpu_clustering_usable(bool compute_shaders, std::uint32_t max_storage_buffers_per_shader_stage) noexcept;

// Extraction (exclusive): see the header comment.
void extract_clusters(fw::World& render);
// Render, Prepare.
void prepare_pipelines(fw::World& render);
void prepare_dummy_textures(fw::World& render);
// Render, PrepareResources, in this order.
void prepare_clusters_for_gpu_clustering(fw::World& render);
void write_buffers(fw::World& render);
// Render, PrepareBindGroups.
void prepare_bind_groups(fw::World& render);
// Core3d, Prepass, before the early prepass: the current view's passes.
void run_clustering_passes(fw::World& render);

// Render-world resource: how many views were clustered on the GPU.
struct GpuClusteringReport {
  std::uint64_t views_clustered = 0;
};

// The program's summary, one record seen from both worlds (the render
// world may run on its own thread): whether the GPU clusters, and the first
// camera's capacities and far depth after its last read-back.
struct GpuClusteringSummaryData {
  bool gpu = false;
  std::uint32_t z_slice_capacity = 0;
  std::uint32_t index_capacity = 0;
  std::optional<float> far_depth;
  std::uint64_t views_clustered = 0;
};
struct GpuClusteringSummary {
  std::shared_ptr<fw::Mutex<GpuClusteringSummaryData>> data = std::make_shared<fw::Mutex<GpuClusteringSummaryData>>();
};
// "clustering: GPU (Z-slice capacity Z, index capacity I, far depth F)" or
// "clustering: CPU".
std::string clustering_summary_line(const GpuClusteringSummaryData& d);

class GpuClusteringPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
  void finish(fw::App& app) override;
  std::string name() const override { return "volmar_pbr::cluster::gpu::GpuClusteringPlugin"; }
};

}  // namespace kelvo::lit_renderer::gpu_clustering
