/*
 * Keeps a view's cluster lists in uniform or storage form and defines how the clustering records
 * lie in GPU memory. The constructor picks the form from the binding kind, and the other methods
 * ask which one is held before they touch it. The layout types come from one shared object, built
 * on first use, that stops the program if a record size has drifted. The metadata travels both
 * ways as twelve words in a fixed order, upload and read-back being mirror images.
 */
#include "kelvo/lit_renderer/cluster/view_cluster_buffers.hpp"

#include <bit>
#include <cstring>
#include <string_view>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/gpu_core/layout/layout_set.hpp"

namespace kelvo {

namespace {

// The pointers refer to types made by `set`, which therefore has to live as long as they are used.
struct ClusterLayouts {
  gpu_core::layout::LayoutSet set;
  const gpu_core::layout::Type* offsets_and_counts = nullptr;
  const gpu_core::layout::Type* metadata = nullptr;

  ClusterLayouts() {
    const auto* u = set.u32();
    // Two vectors of four u32 take 2 x 16 = 32 bytes, the size checked below.
    offsets_and_counts = set.array(set.vec(4, u), 2);
    // The order is the memory order. It has to agree with the word lists in write_gpu and
    // from_bytes, and the first five have to stay in front because the indirect draw reads them
    // from byte 0.
    const char* const names[] = {"index_count",          "instance_count",          "first_index",
                                 "base_vertex",          "first_instance",          "clustered_light_count",
                                 "reflection_probe_count", "irradiance_volume_count", "decal_count",
                                 "z_slice_list_capacity", "index_list_size",         "farthest_z"};
    std::vector<gpu_core::layout::MemberSpec> members;
    for (const char* n : names) members.push_back({n, u});
    metadata = set.record("ClusterMetadata", std::move(members));
    // A changed record would make CPU and shaders disagree silently, so a mismatch ends the
    // program at first use. Twelve u32 words come to 48 bytes.
    if (gpu_core::layout::size_of(offsets_and_counts) != 32) fw::fatal("ClusterOffsetsAndCounts changed size");
    if (gpu_core::layout::size_of(metadata) != lit_renderer::CLUSTER_METADATA_SIZE)
      fw::fatal("ClusterMetadata changed size");
  }
};

const ClusterLayouts& cluster_layouts() {
  // A function-local static is initialised once, even with several threads calling, and lives
  // until exit, so the returned type pointers stay valid.
  static const ClusterLayouts layouts;
  return layouts;
}

}  // namespace

namespace render {

const gpu_core::layout::Type* GpuRecordTraits<lit_renderer::ClusterOffsetsAndCounts>::layout() {
  return cluster_layouts().offsets_and_counts;
}

void GpuRecordTraits<lit_renderer::ClusterOffsetsAndCounts>::write(const lit_renderer::ClusterOffsetsAndCounts& v,
                                                                     gpu_core::layout::RecordWriter out) {
  // (offset, point, spot, rect), (reflection probe, irradiance volume, decal, padding)
  out.put_uvec4(0, fw::UVec4{v.offset, v.counts[0], v.counts[1], v.counts[2]});
  // The second vector starts at byte 16: counts[3] at 16, counts[4] at 20, counts[5] at 24. The
  // padding at 28 is written too, so the record has no unset bytes.
  out.put_uvec4(16, fw::UVec4{v.counts[3], v.counts[4], v.counts[5], v.padding});
}

}  // namespace render

namespace lit_renderer {

namespace {
constexpr const char* TARGET = "volmar_pbr::cluster::gpu";

std::variant<ViewClusterBuffers::Uniform, ViewClusterBuffers::Storage> make_buffers(gpu_core::BindingKind binding) {
  if (binding == gpu_core::BindingKind::UniformBuffer) return ViewClusterBuffers::Uniform{};
  return ViewClusterBuffers::Storage{};
}
}  // namespace

ViewClusterBuffers::ViewClusterBuffers(gpu_core::BindingKind binding) : buffers_(make_buffers(binding)) {}

ClusterBufferMode ViewClusterBuffers::mode() const noexcept {
  return uniform() ? ClusterBufferMode::Uniform : ClusterBufferMode::Storage;
}

// Appends zeros on the CPU side, so calls add up: reserving 100 and then 50 leaves 150 more
// elements. In uniform form it logs an error and changes nothing.
void ViewClusterBuffers::reserve_indices(std::uint64_t count) {
  Storage* s = storage();
  if (!s) {
    FW_ERROR(TARGET, "`reserve_indices` should only be called in GPU clustering, which requires a storage buffer");
    return;
  }
  s->clusterable_object_index_lists.value.resize(s->clusterable_object_index_lists.value.size() + count, 0u);
  s->reserved_indices += count;
}

// Works like reserve_indices, with default records appended and its own running total.
void ViewClusterBuffers::reserve_clusters(std::uint64_t count) {
  Storage* s = storage();
  if (!s) {
    FW_ERROR(TARGET, "`reserve_clusters` should only be called in GPU clustering, which requires a storage buffer");
    return;
  }
  s->cluster_offsets_and_counts.value.resize(s->cluster_offsets_and_counts.value.size() + count,
                                             ClusterOffsetsAndCounts{});
  s->reserved_clusters += count;
}

// Uploads whichever form is held; elements reserved earlier reach the GPU through this call.
void ViewClusterBuffers::write_buffers(const render::RenderDevice& device, const render::RenderQueue& queue) {
  if (Uniform* u = uniform()) {
    u->clusterable_object_index_lists.write_buffer(device, queue);
    u->cluster_offsets_and_counts.write_buffer(device, queue);
  } else if (Storage* s = storage()) {
    s->clusterable_object_index_lists.write_buffer(device, queue);
    s->cluster_offsets_and_counts.write_buffer(device, queue);
  }
}

const gpu_core::layout::Type* ClusterMetadata::gpu_layout() { return cluster_layouts().metadata; }

void ClusterMetadata::write_gpu(gpu_core::layout::RecordWriter out) const {
  const std::uint32_t words[] = {index_count,           instance_count,         first_index,
                                 base_vertex,           first_instance,         clustered_light_count,
                                 reflection_probe_count, irradiance_volume_count, decal_count,
                                 z_slice_list_capacity, index_list_size,        farthest_z};
  // Word i goes to byte 4 * i, so index_list_size, word 10, lands at byte 40 and farthest_z at 44.
  for (std::size_t i = 0; i < std::size(words); ++i) out.put_u32(4 * i, words[i]);
}

// Too short a span is fatal; in a longer one the bytes past the record are ignored.
ClusterMetadata ClusterMetadata::from_bytes(std::span<const std::byte> bytes) {
  if (bytes.size() < CLUSTER_METADATA_SIZE) {
    fw::fatal("A clustering metadata read-back of " + std::to_string(bytes.size()) + " bytes, 48 needed");
  }
  std::uint32_t w[12];
  // memcpy avoids reading the bytes through a u32 pointer, which would need them to be aligned.
  std::memcpy(w, bytes.data(), sizeof w);
  return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]};
}

// The cast hands over the bit pattern, not a rounded value: 1.0f goes in as 0x3F800000. The codes
// are meant to be compared as unsigned integers.
std::uint32_t f32_to_sortable_u32(float v) noexcept { return f32_bits_to_sortable_u32(std::bit_cast<std::uint32_t>(v)); }

float sortable_u32_to_f32(std::uint32_t code) noexcept { return std::bit_cast<float>(sortable_u32_to_f32_bits(code)); }

}  // namespace lit_renderer

}  // namespace kelvo
