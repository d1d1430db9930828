#include "kelvo/lit_renderer/cluster/gpu_clustering_feedback.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr const char* TARGET = "volmar_pbr::cluster::gpu";

void grow(std::uint32_t& capacity, std::uint32_t needed, const char* list, const char* setting) {
  if (capacity >= needed) return;
  const std::uint32_t grown = clustering_capacity_for(needed);
  FW_WARN(TARGET,
          "Resizing the view clustering {} from a capacity of {} elements to a capacity of {} elements. The scene "
          "lighting may have been corrupted for a few frames. To avoid this, set the `{}` field of "
          "`GlobalClusterSettings::gpu_clustering` to at least {}.",
          list, capacity, grown, setting, grown);
  capacity = grown;
}

}  // namespace

std::uint32_t clustering_capacity_for(std::uint32_t needed) noexcept {
  if (needed <= 1) return 1;
  if (needed > 0x80000000u) return 0x80000000u;  // the largest u32 power of two; a list that big never fits anyway
  return std::bit_ceil(needed);
}

void ViewClusteringBufferSizeData::apply_read_back(const ClusterMetadata& m) {
  grow(z_slice_capacity, m.instance_count, "Z slice list", "initial_z_slice_list_capacity");
  grow(index_capacity, m.index_list_size, "index list", "initial_index_list_capacity");
  read_back_present = true;
  index_list_size = m.index_list_size;
  // Word 0 is below the code of every float: nothing was recorded. It would
  // decode to a NaN and steer the grid's depth range with it.
  if (m.farthest_z != 0) farthest_depth = sortable_u32_to_f32(m.farthest_z);
}

render::Buffer take_clustering_staging_buffer(ViewClusteringBufferSizeData& record, const render::RenderDevice& device) {
  if (!record.free_staging_buffers.empty()) {
    render::Buffer b = std::move(record.free_staging_buffers.back());
    record.free_staging_buffers.pop_back();
    return b;
  }
  gpu_api::BufferDescriptor d;
  d.label = CLUSTERING_STAGING_BUFFER_LABEL;
  d.size = CLUSTER_METADATA_SIZE;
  d.usage = gpu_core::buffer_usage::MAP_READ | gpu_core::buffer_usage::COPY_DST;
  d.mapped_at_creation = false;
  return device.create_buffer(d);
}

void on_metadata_read_back(const SharedViewClusteringBufferSizeData& record, render::Buffer staging,
                           std::optional<std::span<const std::byte>> mapped) {
  if (!mapped) return;  // the read-back is lost; the pool is one buffer smaller
  auto guard = record->lock().expect("the view clustering buffer size data lock was poisoned");
  if (mapped->size() < CLUSTER_METADATA_SIZE) return;
  guard->apply_read_back(ClusterMetadata::from_bytes(*mapped));
  staging->unmap();
  guard->free_staging_buffers.push_back(std::move(staging));
}

}  // namespace kelvo::lit_renderer
