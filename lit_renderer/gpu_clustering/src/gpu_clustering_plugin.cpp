/*
 * Installs GPU clustering into the app's two worlds. Building stores the shaders and a summary
 * record in the main world; finishing checks the render device and, if it qualifies, shares that
 * record with the render world and adds the systems for start-up, extraction, preparation and the
 * passes. If finishing returns early, no system is added and the summary keeps its initial state,
 * which prints as CPU clustering. While the systems run, update_summary copies capacities and
 * counts into the shared record under its lock, and clustering_summary_line formats a snapshot of
 * it.
 */
#include <cstdio>
#include <string>

#include "fw/app/app.hpp"
#include "fw/asset/asset_server.hpp"
#include "fw/core/log.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/lit_renderer/gpu_clustering/gpu_clustering_plugin.hpp"
#include "kelvo/lit_renderer/lights/cluster_settings.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer::gpu_clustering {

namespace {

// Without an asset server the result is a default handle, so start-up still creates its pipeline
// resources.
fw::Handle<render::Shader> load_shader(fw::World& render, const char* path) {
  if (const auto* server = render.get_resource<fw::AssetServer>())
    return server->load<render::Shader>(fw::AssetPath("embedded://" + std::string(path)));
  return {};
}

// Render start-up, in this order: the specialised-pipeline caches, the
// size-record map, the quad buffers and the three pipeline resources.
void init_gpu_clustering(fw::World& render) {
  render.insert_resource(ClusteringSpecializedPipelines{});
  render.insert_resource(ViewClusteringBufferSizeDataMap{});
  // Without a device the quad buffers are not created, and run_clustering_passes then returns
  // before recording.
  if (const auto* device = render.get_resource<render::RenderDevice>())
    render.insert_resource(make_clustering_quad_buffers(*device));
  ClusteringRasterPipeline raster;
  raster.shader = load_shader(render, RASTER_SHADER_PATH);
  render.insert_resource(std::move(raster));
  ClusteringZSlicingPipeline z;
  z.shader = load_shader(render, Z_SLICE_SHADER_PATH);
  render.insert_resource(std::move(z));
  ClusteringAllocationPipeline allocation;
  allocation.shader = load_shader(render, ALLOCATE_SHADER_PATH);
  render.insert_resource(std::move(allocation));
}

// Extraction, after the GPU extraction: the summary of the first camera
// with a read-back.
void update_summary(fw::World& render) {
  const auto* summary = render.get_resource<GpuClusteringSummary>();
  const auto* map = render.get_resource<ViewClusteringBufferSizeDataMap>();
  if (!summary) return;
  // The record is shared with the main world, hence the lock. It stays held while a view's lock is
  // taken further down; code that needs both must lock in this order, or the two can deadlock.
  auto data = summary->data->lock().ignore_poison();
  data->gpu = true;
  // Extraction precedes the frame's passes, so the count covers earlier frames only.
  if (const auto* report = render.get_resource<GpuClusteringReport>()) data->views_clustered = report->views_clustered;
  if (!map) return;
  for (const auto& [entity, record] : map->views) {
    auto r = record->lock().ignore_poison();
    data->z_slice_capacity = r->z_slice_capacity;
    data->index_capacity = r->index_capacity;
    // The depth stays as it was, at first empty, until a read-back has been recorded.
    if (r->read_back_present) data->far_depth = r->farthest_depth;
    break;
  }
}

}  // namespace

// Expects a copy or a locked record, as it takes no lock itself. Capacities 64 and 256 with depth
// 12.34 give "clustering: GPU (Z-slice capacity 64, index capacity 256, far depth 12.3)"; without
// a depth the last part reads "none yet".
std::string clustering_summary_line(const GpuClusteringSummaryData& d) {
  if (!d.gpu) return "clustering: CPU";
  std::string far = "none yet";
  if (d.far_depth) {
    // snprintf stops at the buffer's end: a float near its maximum has 39 digits before the point
    // and would be cut to 31 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(*d.far_depth));
    far = text;
  }
  return "clustering: GPU (Z-slice capacity " + std::to_string(d.z_slice_capacity) + ", index capacity " +
         std::to_string(d.index_capacity) + ", far depth " + far + ")";
}

void GpuClusteringPlugin::build(fw::App& app) {
  for (const render::EmbeddedShader& m : gpu_clustering_shader_library()) render::store_embedded_shader(app, m);
  app.insert_resource(GpuClusteringSummary{});
}

// Runs the device check here and not in build, because it reads the device and adapter from the
// render world, which must have been set up by then.
void GpuClusteringPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  if (!sub) return;
  fw::World& render = sub->world();
  const auto* device = render.get_resource<render::RenderDevice>();
  if (!device) return;
  const auto* adapter = render.get_resource<render::RenderAdapter>();
  // A missing adapter counts as having no compute shaders.
  const bool compute =
      adapter && (adapter->adapter.get_downlevel_capabilities().flags & gpu_core::downlevel::COMPUTE_SHADERS) != 0;
  // The rule of the cluster settings: the lists these passes write must be
  // in storage form, and the populate pass's fragment stage binds six
  // storage buffers.
  if (!gpu_clustering_usable(compute, device->device.limits().max_storage_buffers_per_shader_stage)) return;
  // The copy holds the same shared pointer, so what the render world writes is what the main world
  // reads.
  render.insert_resource(app.world().resource<GpuClusteringSummary>());
  render.insert_resource(GpuClusteringReport{});
  render.insert_resource(GpuClusteringActive{});
  sub->add_systems(render::RenderStartup{}, fw::system("volmar_pbr::cluster::gpu::init", &init_gpu_clustering));
  // Chained, so that the summary is taken after the cameras have been extracted.
  sub->add_systems(fw::ExtractSchedule{},
                   fw::chain(fw::system("volmar_pbr::cluster::gpu::extract_clusters", &extract_clusters),
                             fw::system("volmar_pbr::cluster::gpu::update_summary", &update_summary)));
  // These two have no order between them: neither reads a component that the other inserts.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::systems(fw::system("volmar_pbr::cluster::gpu::prepare_pipelines", &prepare_pipelines),
                                                 fw::system("volmar_pbr::cluster::gpu::prepare_dummy_textures",
                                                            &prepare_dummy_textures)))
                       .in_set(render::RenderSystems::Prepare));
  // The order matters: write_buffers fills in the component that the first system inserts.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::chain(fw::system("volmar_pbr::cluster::gpu::prepare_clusters_for_gpu_clustering",
                                                          &prepare_clusters_for_gpu_clustering),
                                               fw::system("volmar_pbr::cluster::gpu::write_buffers", &write_buffers)))
                       .in_set(render::RenderSystems::PrepareResources));
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_pbr::cluster::gpu::prepare_bind_groups", &prepare_bind_groups))
                       .in_set(render::RenderSystems::PrepareBindGroups));
  sub->add_systems(render_passes::Core3d{},
                   fw::SystemConfigs(fw::system("volmar_pbr::cluster::gpu::run_clustering_passes", &run_clustering_passes))
                       .in_set(render_passes::Core3dPassSet::Prepass)
                       .before(fw::Label::intern("system volmar_core_pipeline::prepass::node::early_prepass")));
}

}  // namespace kelvo::lit_renderer::gpu_clustering
