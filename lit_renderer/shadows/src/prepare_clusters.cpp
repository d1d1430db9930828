/*
 * Packs the clustered objects of each view into GPU buffers and attaches these to the view entity
 * together with their counts. The mode stored in GlobalClusterableObjectMeta picks uniform or
 * storage buffers for all views alike. Totals go to the optional counters and the locked report
 * once all views are done.
 */
#include "kelvo/lit_renderer/shadows/prepare_clusters.hpp"

#include <cstring>
#include <mutex>

namespace kelvo::lit_renderer {

ViewClusterBuffers cluster_buffers_of(const ViewClusterBindings& packed) {
  if (packed.mode == ClusterBufferMode::Uniform) {
    ViewClusterBuffers out(gpu_core::BindingKind::UniformBuffer);
    ViewClusterBuffers::Uniform& u = *out.uniform();
    const std::vector<std::byte> indices = packed.index_list_bytes();
    const std::vector<std::byte> clusters = packed.offsets_and_counts_bytes();
    // The uniform block has a fixed size, so a longer list is cut at CLUSTER_UNIFORM_BLOCK_BYTES
    // and a shorter one leaves the rest of the block as constructed.
    std::memcpy(u.clusterable_object_index_lists.value.data(), indices.data(),
                std::min<std::size_t>(indices.size(), CLUSTER_UNIFORM_BLOCK_BYTES));
    std::memcpy(u.cluster_offsets_and_counts.value.data(), clusters.data(),
                std::min<std::size_t>(clusters.size(), CLUSTER_UNIFORM_BLOCK_BYTES));
    return out;
  }
  ViewClusterBuffers out(gpu_core::BindingKind::ReadOnlyStorageBuffer);
  ViewClusterBuffers::Storage& s = *out.storage();
  s.clusterable_object_index_lists.value = packed.storage_indices;
  s.cluster_offsets_and_counts.value = packed.storage_offsets;
  // Never an empty list on the GPU.
  if (s.clusterable_object_index_lists.value.empty()) s.clusterable_object_index_lists.value.push_back(0);
  // The added element is padding only. The counts put on the view come from the packed data and
  // not from these vectors, so it is not counted.
  if (s.cluster_offsets_and_counts.value.empty()) s.cluster_offsets_and_counts.value.emplace_back();
  return out;
}

void prepare_clusters(fw::Commands commands, fw::Res<render::RenderDevice> device, fw::Res<render::RenderQueue> queue,
                      fw::Res<GlobalClusterableObjectMeta> global_light_meta,
                      fw::Option<fw::Res<LightRenderSummary>> summary, fw::Option<fw::Res<LitViewCounts>> view_counts,
                      fw::Query<std::tuple<fw::Entity, const ViewClusterableObjects&,
                                           fw::Option<const ExtractedClusterConfig&>,
                                           fw::Option<const RenderViewEnvironmentMaps&>,
                                           fw::Option<const RenderViewIrradianceVolumes&>>>
                          views) {
  const GlobalClusterableObjectMeta& meta = *global_light_meta;
  const ClusterBufferMode mode = meta.storage_mode ? ClusterBufferMode::Storage : ClusterBufferMode::Uniform;
  std::size_t total_indices = 0;
  std::optional<fw::UVec3> first_grid;
  // One instance serves all views in turn, so pack_cluster_bindings has to replace everything the
  // previous view left in it.
  ViewClusterBindings packed;
  std::uint64_t served = 0;
  for (auto [entity, objects, config, reflection, irradiance] : views) {
    ++served;
    // A view without reflection or irradiance probes passes a null map for that kind.
    const ClusterProbeIndices probes{reflection ? &reflection->entity_to_probe_index : nullptr,
                                     irradiance ? &irradiance->entity_to_probe_index : nullptr};
    pack_cluster_bindings(objects.elements, meta.entity_to_index, probes, mode, packed);
    ViewClusterBuffers buffers = cluster_buffers_of(packed);
    buffers.write_buffers(*device, *queue);
    total_indices += packed.n_indices;
    // The report shows a single grid, taken from the first view in query order that has a cluster
    // config.
    if (!first_grid && config) first_grid = (*config).dimensions;
    commands.entity(entity).insert(std::move(buffers), ViewClusterCounts{packed.n_indices, packed.n_offsets});
  }
  // The count is stored even when no view matched, so a zero replaces the previous frame's value.
  if (view_counts) (*view_counts)->counts->cluster.store(served);
  if (summary) {
    std::lock_guard guard(*(*summary)->lock);
    LightRenderReport& r = *(*summary)->report;
    r.cluster_indices = total_indices;
    // With no configured view the report keeps its earlier grid, while the index total above is
    // overwritten with 0.
    if (first_grid) r.cluster_grid = *first_grid;
  }
}

}  // namespace kelvo::lit_renderer
