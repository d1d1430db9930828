#pragma once
// What GPU clustering remembers of each camera view between frames: the
// capacities of its Z-slice and index lists, the pool of 48-byte staging
// buffers its metadata is read back through, and the last read-back.
//
// One record per view, shared behind a lock by the render world's map, the
// extraction and every read-back in flight (a read-back callback may run on
// whichever thread polls the device). A holder that stopped while holding
// the lock poisons it; the preparation then skips the view and the callback
// treats it as an internal error.
//
// Capacities only grow, to the next power of two of what a frame needed,
// with one warning per growth; the frames before the growth takes effect
// run with truncated lists.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "fw/core/mutex.hpp"
#include "fw/ecs/entity.hpp"
#include "kelvo/lit_renderer/cluster/view_cluster_buffers.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* CLUSTERING_STAGING_BUFFER_LABEL = "clustering metadata staging buffer";

struct ViewClusteringBufferSizeData {
  std::vector<render::Buffer> free_staging_buffers;  // taken from and returned to the end
  std::uint32_t z_slice_capacity = 0;
  std::uint32_t index_capacity = 0;
  bool read_back_present = false;
  std::uint32_t index_list_size = 0;  // of the last read-back
  float farthest_depth = 0.0f;        // decoded farthest_z of the last read-back

  // Grows the capacities to what `metadata` says the frame needed and keeps
  // its index-list size and farthest depth. A farthest_z of 0 (no object was
  // clustered) is no value: the previous farthest depth stays.
  void apply_read_back(const ClusterMetadata& metadata);
};

using SharedViewClusteringBufferSizeData = std::shared_ptr<fw::Mutex<ViewClusteringBufferSizeData>>;

// Render-world resource: per main-world view entity, its record.
struct ViewClusteringBufferSizeDataMap {
  std::unordered_map<fw::Entity, SharedViewClusteringBufferSizeData> views;
};

// The smallest power of two not below `needed` (1 for 0 and 1).
std::uint32_t clustering_capacity_for(std::uint32_t needed) noexcept;

// The last free staging buffer of the record, or a new 48-byte map-read,
// copy-destination buffer when none is free.
render::Buffer take_clustering_staging_buffer(ViewClusteringBufferSizeData& record, const render::RenderDevice& device);

// A staging buffer's mapping finished. `mapped` holds the bytes on success,
// nullopt when the mapping failed (the buffer is then dropped, not pooled).
// Fewer than 48 bytes apply nothing and drop the buffer too. A poisoned
// record is an internal error (fatal).
void on_metadata_read_back(const SharedViewClusteringBufferSizeData& record, render::Buffer staging,
                           std::optional<std::span<const std::byte>> mapped);

}  // namespace kelvo::lit_renderer
