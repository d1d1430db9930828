#pragma once
// A bindless slab: one bind group shared by many materials of one type.
//
// Each sampler and texture kind has one binding array, each buffer position
// one array, each plain-data position one packed data buffer; index tables
// hold, per material slot, which array element (or data record) belongs to
// each of the material's positions. A resource used by several materials of
// a slab occupies one element with a reference count, and the slab's
// capacity counts distinct resources, not materials. Freed slots, elements
// and records are reused last-freed-first; nothing shrinks.
//
// The bind group is dropped by every allocation, release and change of a
// shader buffer it references, and rebuilt by the next prepare; an in-place
// update of plain data keeps it and only re-uploads the data buffer.
//
// Threads: render thread only, inside the allocator's systems.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kelvo/render/render_resource/bindless.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/texture/fallback_image.hpp"

namespace kelvo::render {

using RenderChangedShaderBufferSet = std::unordered_set<fw::AssetId<ShaderBuffer>>;

// Identity of a bound resource inside one array.
struct BindingResourceKey {
  enum class Tag : std::uint8_t { ShaderBuffer, Buffer, TextureView, Sampler, Data };
  Tag tag = Tag::Data;
  std::uint32_t id = 0;         // BufferId, TextureViewId or SamplerId
  std::uint8_t dimension = 0;   // texture views
  fw::AssetId<ShaderBuffer> asset;
  friend bool operator==(const BindingResourceKey&, const BindingResourceKey&) = default;
};
struct BindingResourceKeyHash {
  std::size_t operator()(const BindingResourceKey& k) const noexcept;
};

struct BindlessBinding {
  std::variant<Buffer, binding::ShaderBufferHandle, binding::TextureViewResource, binding::SamplerResource> resource;
  std::uint32_t ref_count = 0;
};

struct BindlessBindingArray {
  std::vector<std::optional<BindlessBinding>> bindings;
  std::vector<std::uint32_t> free_slots;
  std::unordered_map<BindingResourceKey, std::uint32_t, BindingResourceKeyHash> resource_to_slot;
  std::uint32_t binding_number = 0;
  std::uint32_t len = 0;
  BindlessResourceKind kind = BindlessResourceKind::None;
};

struct BindlessDataBuffer {
  std::uint32_t binding_number = 0;
  RawBufferVec<std::byte> buffer{gpu_core::buffer_usage::STORAGE};
  BindlessDirty dirty = BindlessDirty::NeedsUpload;
  std::uint32_t element_size = 0;
  std::vector<std::uint32_t> free_slots;
  std::uint32_t len = 0;
};

// What a slab needs from the allocator and the render world to build its
// bind group.
struct BindlessPrepareContext {
  const RenderDevice& device;
  const PipelineCache& pipeline_cache;
  const MaterialBindlessDescriptor& descriptor;
  const BindlessFallbackBuffers& fallback_buffers;
  std::uint32_t slab_capacity = 0;
  const BindGroupLayoutDescriptor& layout;
  const std::string& label;
  const FallbackSamplers& fallback_samplers;
  const FallbackImage& fallback_image;
  const PreparedShaderBuffers& shader_buffers;
  const RenderChangedShaderBufferSet& changed_shader_buffers;
};

// Element counts per binding array a material would need on its own, for
// the sampler, texture and buffer arrays (plain data is not counted).
std::vector<std::uint32_t> distinct_resources_per_array(const UnpreparedBindGroup& group);

class BindlessSlab {
public:
  explicit BindlessSlab(const MaterialBindlessDescriptor& descriptor);

  // The slot, or the group back when the slab cannot take it.
  std::variant<std::uint32_t, UnpreparedBindGroup> try_allocate(UnpreparedBindGroup group, std::uint32_t capacity);
  void free(std::uint32_t slot, const MaterialBindlessDescriptor& descriptor);
  bool try_update_in_place(std::uint32_t slot, const UnpreparedBindGroup& group);
  void prepare(const BindlessPrepareContext& ctx);
  // The entries the slab's bind group is built from: index tables, sampler
  // and texture arrays, buffer arrays, data buffers. Points into the slab
  // and the context.
  std::vector<gpu_api::BindGroupEntry> bind_group_entries(const BindlessPrepareContext& ctx) const;
  void write_buffers(const RenderDevice& device, const RenderQueue& queue);

  const std::optional<BindGroup>& bind_group() const { return bind_group_; }
  std::uint32_t live_allocation_count() const { return live_allocation_count_; }
  std::uint32_t allocated_resource_count() const { return allocated_resource_count_; }
  const std::vector<BindlessIndexTable>& index_tables() const { return index_tables_; }
  const std::unordered_map<std::uint8_t, BindlessBindingArray>& samplers() const { return samplers_; }
  const std::unordered_map<std::uint8_t, BindlessBindingArray>& textures() const { return textures_; }
  const std::unordered_map<BindlessIndex, BindlessBindingArray>& buffers() const { return buffers_; }
  const std::unordered_map<BindlessIndex, BindlessBindingArray>& shader_buffers() const { return shader_buffers_; }
  const std::unordered_map<BindlessIndex, BindlessDataBuffer>& data_buffers() const { return data_buffers_; }
  // The index table value of `slot` at position `index`, if a table covers it.
  std::optional<std::uint32_t> table_value(std::uint32_t slot, BindlessIndex index) const;

private:
  BindlessBindingArray* array_for(const OwnedBindingResource& r, BindlessIndex i);

  std::vector<BindlessIndexTable> index_tables_;
  std::vector<std::uint32_t> free_slots_;
  std::unordered_map<std::uint8_t, BindlessBindingArray> samplers_;
  std::unordered_map<std::uint8_t, BindlessBindingArray> textures_;
  std::unordered_map<BindlessIndex, BindlessBindingArray> buffers_;
  std::unordered_map<BindlessIndex, BindlessBindingArray> shader_buffers_;
  std::unordered_map<BindlessIndex, BindlessDataBuffer> data_buffers_;
  std::optional<BindGroup> bind_group_;
  std::uint32_t live_allocation_count_ = 0;
  std::uint32_t allocated_resource_count_ = 0;
};

}  // namespace kelvo::render
