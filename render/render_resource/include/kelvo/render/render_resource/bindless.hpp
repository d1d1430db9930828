#pragma once
// The bindless description of a material type and the pieces of a bindless
// bind group that stand apart from the slab bookkeeping: the common layout
// entries, fallback buffers for empty buffer slots, the resolution of buffer
// slots, fresh index tables, data-buffer entries, and the conversion of an
// owned binding list into an UnpreparedBindGroup.
//
// Binding numbers: 0 is a material's index table, 1 to 9 the common sampler
// and texture arrays (they agree with the render core's bindless shader
// module); buffers and plain data bind where their description says.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "kelvo/render/render_resource/bind_group.hpp"
#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

// One resource position of a bindless material type (a column of its index
// table).
using BindlessIndex = std::uint32_t;

enum class BindlessResourceKind : std::uint8_t {
  None = 0,
  Buffer = 1,
  ShaderBuffer = 2,
  SamplerFiltering = 3,
  SamplerNonFiltering = 4,
  SamplerComparison = 5,
  Texture1d = 6,
  Texture2d = 7,
  Texture2dArray = 8,
  Texture3d = 9,
  TextureCube = 10,
  TextureCubeArray = 11,
  DataBuffer = 12,
};

inline bool is_sampler_kind(BindlessResourceKind k) {
  return k >= BindlessResourceKind::SamplerFiltering && k <= BindlessResourceKind::SamplerComparison;
}
inline bool is_texture_kind(BindlessResourceKind k) {
  return k >= BindlessResourceKind::Texture1d && k <= BindlessResourceKind::TextureCubeArray;
}
// 1 to 9 for the sampler and texture kinds.
inline std::uint32_t bindless_binding_number(BindlessResourceKind k) { return static_cast<std::uint32_t>(k) - 2; }
BindlessResourceKind texture_kind_of(gpu_core::TextureViewDimension dimension);
gpu_core::TextureViewDimension dimension_of(BindlessResourceKind texture_kind);
BindlessResourceKind sampler_kind_of(SamplerBindingType type);

struct BindlessBufferSpec {
  std::optional<std::uint64_t> size;
  std::uint32_t binding_number = 0;
  BindlessIndex bindless_index = 0;
};

struct BindlessIndexTableSpec {
  BindlessIndex first = 0;
  BindlessIndex end = 0;  // exclusive
  std::uint32_t binding_number = 0;
};

struct MaterialBindlessDescriptor {
  std::vector<BindlessResourceKind> resources;  // by BindlessIndex
  std::vector<BindlessBufferSpec> buffers;      // one per buffer, shader-buffer or data position
  std::vector<BindlessIndexTableSpec> index_tables;  // disjoint, ascending
};

// The common part of a bindless material layout: the index table (read-only
// storage, minimum size row_length * 4), then one array of `slot_count`
// elements per sampler and texture kind present, in kind order; all visible
// to vertex, fragment and compute. A slot count of 0 stops the program.
std::vector<BindGroupLayoutEntry> bindless_layout_entries(std::uint32_t row_length, std::uint32_t slot_count,
                                                          std::uint32_t index_table_binding,
                                                          std::span<const BindlessResourceKind> kinds);

// One storage buffer per BindlessBufferSpec, keyed by its BindlessIndex (a
// repeated index keeps the last): the size it names, or 16 bytes.
using BindlessFallbackBuffers = std::unordered_map<BindlessIndex, Buffer>;
void create_bindless_fallback_buffers(std::span<const BindlessBufferSpec> specs, const RenderDevice& device,
                                      BindlessFallbackBuffers& out);

// One whole-buffer binding per slot: the prepared shader buffer, or the
// fallback for an empty or unprepared slot. Points into the inputs.
std::vector<gpu_api::BufferBinding> resolve_bindless_buffer_bindings(
    std::span<const std::optional<fw::Handle<ShaderBuffer>>> slots, const PreparedShaderBuffers& prepared,
    const Buffer& fallback);

// Where an index table or data buffer stands between the CPU and the GPU.
enum class BindlessDirty : std::uint8_t { Clean = 0, NeedsReserve = 1, NeedsUpload = 2 };

struct BindlessIndexTable {
  RawBufferVec<std::uint32_t> buffer{gpu_core::buffer_usage::STORAGE};
  BindlessIndex first = 0;
  BindlessIndex end = 0;
  std::uint32_t binding_number = 0;
  BindlessDirty dirty = BindlessDirty::NeedsUpload;

  std::uint32_t row_length() const { return end > first ? end - first : 0; }
  // One zeroed row, no GPU buffer yet.
  static BindlessIndexTable create(const BindlessIndexTableSpec& spec);
};

// A plain-data buffer of a slab, as far as the bind group needs it.
struct BindlessDataBinding {
  std::uint32_t binding_number = 0;
  const std::optional<Buffer>* buffer = nullptr;
};

// One whole-buffer entry per data buffer; one without a GPU buffer stops
// the program with "Backing data buffer must have been uploaded by now".
std::vector<gpu_api::BindGroupEntry> data_buffer_bindings(std::span<const BindlessDataBinding> buffers);

// The owned form turned into an UnpreparedBindGroup: every data record's
// bytes are appended to `shared` and named by their range; other resources
// are shared, not copied.
UnpreparedBindGroup from_owned_bindings(const std::vector<OwnedBinding>& owned, std::vector<std::byte> shared = {});

}  // namespace kelvo::render
