#pragma once
// A view's cluster lists as the shaders bind them.
//
// The element list (ExtractedClusterableObjects) is the framework's CPU
// assignment resolved into the render world: per cluster, in cluster order,
// a header with six counts (point, spot, rectangle lights, reflection
// probes, irradiance volumes, decals) followed by the cluster's objects in
// that order. pack_cluster_bindings turns it into the two buffers:
//
// Storage mode: a u32 index list and one 32-byte record per cluster
// (first index, six counts, 0). Unresolved objects become 0xFFFFFFFF.
//
// Uniform mode (fewer than 3 storage buffers): 16384 8-bit indices packed
// four per u32, and one packed u32 per cluster (first index << 18 | point
// count << 9 | spot count) for at most 4096 clusters. The shaders read only
// the point and spot ranges there, so only those are stored; an object
// without an index, a light past the 204-record uniform list and any push
// past 16384 indices are left out, and the counts stored are the ones
// pushed. At 16384 indices the rest of the view is dropped with a warning.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/scene/cluster.hpp"

namespace kelvo::lit_renderer {

enum class ClusterableElementKind : std::uint8_t { Header, Light, ReflectionProbe, IrradianceVolume, Decal };

struct ClusterableElement {
  ClusterableElementKind kind = ClusterableElementKind::Header;
  std::array<std::uint32_t, fw::CLUSTERABLE_KIND_COUNT> counts{};  // headers only
  fw::Entity entity{};  // lights and decals: render entity; probes: main entity

  static ClusterableElement header(std::array<std::uint32_t, fw::CLUSTERABLE_KIND_COUNT> c) {
    return {.kind = ClusterableElementKind::Header, .counts = c, .entity = {}};
  }
  static ClusterableElement of(ClusterableElementKind k, fw::Entity e) { return {.kind = k, .counts = {}, .entity = e}; }
};
using ExtractedClusterableObjects = std::vector<ClusterableElement>;

// What extraction knows of one clustered main-world entity.
struct ClusteredObjectInfo {
  std::optional<fw::Entity> render_entity;
  bool is_light = false;  // point, spot or rectangle light
  bool is_decal = false;
  bool is_reflection_probe = false;
  bool is_irradiance_volume = false;
};
// Nullopt: the entity is gone or has none of the clusterable components.
using ClusteredObjectLookup = std::function<std::optional<ClusteredObjectInfo>(fw::Entity)>;

// The element list of one camera's CPU assignment. Objects the lookup
// cannot find are logged and skipped (the header keeps its counts).
void extract_clusterable_objects(const fw::Clusters& clusters, const ClusteredObjectLookup& lookup,
                                 ExtractedClusterableObjects& out);

enum class ClusterBufferMode : std::uint8_t { Uniform, Storage };

inline constexpr std::uint32_t CLUSTER_INDEX_PLACEHOLDER = 0xFFFFFFFFu;

struct ClusterOffsetsAndCounts {
  std::uint32_t offset = 0;
  std::array<std::uint32_t, fw::CLUSTERABLE_KIND_COUNT> counts{};
  std::uint32_t padding = 0;
};

struct ViewClusterBindings {
  ClusterBufferMode mode = ClusterBufferMode::Storage;
  std::size_t n_indices = 0;
  std::size_t n_offsets = 0;
  // Uniform mode: 4096 words each (16384 bytes).
  std::vector<std::uint32_t> uniform_index_words;
  std::vector<std::uint32_t> uniform_cluster_words;
  // Storage mode.
  std::vector<std::uint32_t> storage_indices;
  std::vector<ClusterOffsetsAndCounts> storage_offsets;

  // The bytes to upload: uniform mode always 16384 each; storage mode at
  // least one element each.
  std::vector<std::byte> index_list_bytes() const;
  std::vector<std::byte> offsets_and_counts_bytes() const;
};

// Per-view probe positions (entity -> position in the view's list).
struct ClusterProbeIndices {
  const std::unordered_map<fw::Entity, std::uint32_t>* reflection_probes = nullptr;
  const std::unordered_map<fw::Entity, std::uint32_t>* irradiance_volumes = nullptr;
};

void pack_cluster_bindings(std::span<const ClusterableElement> elements,
                           const std::unordered_map<fw::Entity, std::uint32_t>& entity_to_index,
                           const ClusterProbeIndices& probes, ClusterBufferMode mode, ViewClusterBindings& out);

// Packed uniform-mode cluster word.
constexpr std::uint32_t pack_uniform_cluster_word(std::uint32_t offset, std::uint32_t points,
                                                  std::uint32_t spots) noexcept {
  return (offset << 18) | ((points << 9) & 0x3FE00u) | (spots & 0x1FFu);
}

}  // namespace kelvo::lit_renderer
