#pragma once
// Decides once, from the device, how clusters are built and bound: with
// storage buffers (any number of lights and indices) or in the uniform
// fallback (204 lights, 16384 8-bit indices), and whether the GPU may
// assign clusters itself.
//
// The clustered lists bind as storage only with 3 or more storage buffers
// per shader stage. GPU clustering writes those same lists, and its populate
// pass binds six storage buffers in its fragment stage (Z-slice list, index
// list, clustered lights, decals, offsets and counts, scratchpad), so it is
// offered only with compute shaders and at least 6: with 3 to 5 its
// pipelines could not be made and no view would get a list. Such a device
// clusters on the CPU into storage lists; one with 1 or 2 into uniform
// buffers.

#include <cstdint>

#include "fw/scene/cluster.hpp"

namespace kelvo::lit_renderer {

// What the device reports that matters for clustering.
struct ClusterDeviceCaps {
  bool compute_shaders = false;  // the reduced-capability compute flag
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
};

inline constexpr std::uint32_t STORAGE_BUFFERS_FOR_CLUSTERED_LISTS = 3;
// The most storage buffers one stage of a GPU clustering pass binds.
inline constexpr std::uint32_t STORAGE_BUFFERS_FOR_GPU_CLUSTERING = 6;

// Render-world marker: the GPU clusters the camera views (inserted by the
// GPU clustering plugin when the device allows it); the CPU assignment's
// extraction runs only without it.
struct GpuClusteringActive {};

// Compute shaders and at least STORAGE_BUFFERS_FOR_GPU_CLUSTERING.
bool gpu_clustering_supported(const ClusterDeviceCaps& caps) noexcept;

// Logs at info level whether GPU clustering is supported.
fw::GlobalClusterSettings make_cluster_settings(const ClusterDeviceCaps& caps);

}  // namespace kelvo::lit_renderer
