/*
 * Derives the global clustering settings from the device's capabilities. Storage buffers for the
 * clustered lists depend on the per-stage buffer limit alone, while GPU clustering also needs
 * compute shaders.
 */
#include "kelvo/lit_renderer/lights/cluster_settings.hpp"

#include "fw/core/log.hpp"
#include "kelvo/lit_renderer/lights/light_limits.hpp"

namespace kelvo::lit_renderer {

bool gpu_clustering_supported(const ClusterDeviceCaps& caps) noexcept {
  return caps.compute_shaders && caps.max_storage_buffers_per_shader_stage >= STORAGE_BUFFERS_FOR_GPU_CLUSTERING;
}

fw::GlobalClusterSettings make_cluster_settings(const ClusterDeviceCaps& caps) {
  const bool storage = caps.max_storage_buffers_per_shader_stage >= STORAGE_BUFFERS_FOR_CLUSTERED_LISTS;
  const bool gpu = gpu_clustering_supported(caps);
  if (gpu) {
    FW_INFO("volmar_pbr::cluster", "GPU clustering is supported on this device.");
  } else {
    FW_INFO("volmar_pbr::cluster", "GPU clustering isn't supported on this device; falling back to CPU clustering.");
  }
  fw::GlobalClusterSettings settings;
  // Left unset when unsupported, which is independent of the storage flag: a device with enough
  // storage buffers but no compute shaders clusters on the CPU and still uses storage lists.
  if (gpu) settings.gpu_clustering = fw::GpuClusteringSettings{};
  settings.max_uniform_buffer_clusterable_objects = MAX_UNIFORM_CLUSTERED_LIGHTS;
  settings.view_cluster_bindings_max_indices = MAX_UNIFORM_CLUSTER_INDICES;
  settings.supports_storage_buffers = storage;
  settings.clustered_decals_are_usable = false;
  return settings;
}

}  // namespace kelvo::lit_renderer
