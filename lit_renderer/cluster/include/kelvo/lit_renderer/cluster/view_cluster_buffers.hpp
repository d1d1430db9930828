#pragma once
// The GPU lists behind a view's cluster bindings, in the form the device
// allows for clustered forward lighting:
//
// - uniform: two zero-filled 16384-byte blocks (index lists, offsets and
//   counts), uniform buffers, for the cluster preparation to fill;
// - storage: a growable u32 list (ClusterableObjectIndexLists) and a
//   growable list of 32-byte ClusterOffsetsAndCounts entries, storage
//   buffers, with running totals of what GPU clustering reserved.
//
// The cluster preparation makes a fresh value each frame; GPU clustering
// reserves one entry per cluster and the index-list capacity its read-back
// last asked for. Reserving in uniform form is a caller fault: it is logged
// and changes nothing.
//
// ClusterMetadata is the record the Z-slicing and allocation passes share
// (one per view, in a storage buffer) and that the read-back copies out;
// farthest_z holds the farthest view-space extent in a code whose unsigned
// order is the float order, so the shaders combine it with an atomic max.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "fw/math/int_vec.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "kelvo/lit_renderer/lights/cluster_bindings.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"

namespace kelvo::render {

// One ClusterOffsetsAndCounts entry: array<vec4<u32>, 2> of (offset, point,
// spot, rect) and (reflection probe, irradiance volume, decal, padding).
template <>
struct GpuRecordTraits<lit_renderer::ClusterOffsetsAndCounts> {
  static const gpu_core::layout::Type* layout();
  static void write(const lit_renderer::ClusterOffsetsAndCounts& v, gpu_core::layout::RecordWriter out);
};

}  // namespace kelvo::render

namespace kelvo::lit_renderer {

inline constexpr std::uint64_t CLUSTER_UNIFORM_BLOCK_BYTES = 16384;

class ViewClusterBuffers {
public:
  using UniformBlock = render::UniformBuffer<std::array<fw::UVec4, CLUSTER_UNIFORM_BLOCK_BYTES / 16>>;
  struct Uniform {
    UniformBlock clusterable_object_index_lists;
    UniformBlock cluster_offsets_and_counts;
  };
  struct Storage {
    render::StorageBuffer<std::vector<std::uint32_t>> clusterable_object_index_lists;
    render::StorageBuffer<std::vector<ClusterOffsetsAndCounts>> cluster_offsets_and_counts;
    std::uint64_t reserved_indices = 0;
    std::uint64_t reserved_clusters = 0;
  };

  // A uniform binding kind gives the uniform form, any storage kind the
  // storage form.
  explicit ViewClusterBuffers(gpu_core::BindingKind binding);

  ClusterBufferMode mode() const noexcept;
  Uniform* uniform() noexcept { return std::get_if<Uniform>(&buffers_); }
  Storage* storage() noexcept { return std::get_if<Storage>(&buffers_); }
  const Uniform* uniform() const noexcept { return std::get_if<Uniform>(&buffers_); }
  const Storage* storage() const noexcept { return std::get_if<Storage>(&buffers_); }

  // Storage form: appends `count` zero entries and adds them to the total.
  // Uniform form: logs the error and changes nothing.
  void reserve_indices(std::uint64_t count);
  void reserve_clusters(std::uint64_t count);

  // Uploads both lists (storage lists at least one element each).
  void write_buffers(const render::RenderDevice& device, const render::RenderQueue& queue);

private:
  std::variant<Uniform, Storage> buffers_;
};

// The clustering metadata record, 48 bytes, in this order.
struct ClusterMetadata {
  // ClusterRasterIndirectDrawParams: the raster passes' indexed indirect
  // draw; instance_count is the number of Z slices the Z-slicing pass made.
  std::uint32_t index_count = 0;
  std::uint32_t instance_count = 0;
  std::uint32_t first_index = 0;
  std::uint32_t base_vertex = 0;
  std::uint32_t first_instance = 0;
  std::uint32_t clustered_light_count = 0;  // point, spot and rect lights
  std::uint32_t reflection_probe_count = 0;
  std::uint32_t irradiance_volume_count = 0;
  std::uint32_t decal_count = 0;
  std::uint32_t z_slice_list_capacity = 0;
  std::uint32_t index_list_size = 0;  // written by the global allocation pass
  std::uint32_t farthest_z = 0;       // sortable code, see f32_to_sortable_u32

  static const gpu_core::layout::Type* gpu_layout();
  void write_gpu(gpu_core::layout::RecordWriter out) const;
  // The record from its first 48 read-back bytes (fewer: fatal).
  static ClusterMetadata from_bytes(std::span<const std::byte> bytes);
  friend bool operator==(const ClusterMetadata&, const ClusterMetadata&) = default;
};

inline constexpr std::uint64_t CLUSTER_METADATA_SIZE = 48;

// Object types of a ClusterableObjectZSlice.
enum class ClusterableObjectType : std::uint32_t {
  PointLight = 0,
  SpotLight = 1,
  ReflectionProbe = 2,
  IrradianceVolume = 3,
  Decal = 4,
  RectLight = 5,
};

// The order-preserving code of a float: the sign bit set when the float is
// not negative, every bit flipped when it is. Unsigned order of codes is the
// float order (-0 just below +0).
constexpr std::uint32_t f32_bits_to_sortable_u32(std::uint32_t bits) noexcept {
  return bits ^ ((bits & 0x80000000u) ? 0xFFFFFFFFu : 0x80000000u);
}
constexpr std::uint32_t sortable_u32_to_f32_bits(std::uint32_t code) noexcept {
  return (code & 0x80000000u) ? (code & 0x7FFFFFFFu) : ~code;
}
std::uint32_t f32_to_sortable_u32(float v) noexcept;
float sortable_u32_to_f32(std::uint32_t code) noexcept;

}  // namespace kelvo::lit_renderer
