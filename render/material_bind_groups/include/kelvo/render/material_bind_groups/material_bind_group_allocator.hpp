#pragma once
// Where each prepared material's bindings live: one bind group per material
// (non-bindless), or a slot of a bindless slab shared by many materials.
//
// The material code hands over a material's bindings and gets a
// MaterialBindingId (group, slot). Draws bind the group's bind group;
// bindless shaders find the material's resources through the index tables at
// row `slot`. Per frame, prepare_bind_groups builds the missing bind groups
// and write_buffers uploads the bindless tables and data.
//
// A bindless material whose first slab would need more elements in one
// binding array than the slab capacity cannot be padded to the layout's
// count on a device without partially bound arrays; such a material is
// refused with one error (no bind group larger than its layout is built).
//
// Threads: render thread, inside the two systems; no locks.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "fw/core/type_path.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/material_bind_groups/bindless_slab.hpp"

namespace kelvo::render {

using MaterialBindGroupIndex = std::uint32_t;
using MaterialBindGroupSlot = std::uint32_t;

struct MaterialBindingId {
  MaterialBindGroupIndex group = 0;
  MaterialBindGroupSlot slot = 0;
  friend bool operator==(MaterialBindingId, MaterialBindingId) = default;
};

// Automatic: 2048 resources per slab.
struct SlabResourceLimit {
  std::optional<std::uint32_t> count;  // none: automatic
  static SlabResourceLimit automatic() { return {}; }
  static SlabResourceLimit custom(std::uint32_t n) { return {n}; }
  std::uint32_t resolve() const { return count.value_or(2048); }
};

struct PreparedBindGroup {
  std::vector<OwnedBinding> bindings;
  BindGroup bind_group;
};

// What a prepare pass reads of the render world.
struct MaterialPrepareInputs {
  const RenderDevice& device;
  const PipelineCache& pipeline_cache;
  const FallbackSamplers& fallback_samplers;
  const FallbackImage& fallback_image;
  const FallbackBuffer& fallback_buffer;
  const PreparedShaderBuffers& shader_buffers;
  const RenderChangedShaderBufferSet& changed_shader_buffers;
};

// A material's plain-data bindings packed into one uniform buffer: the
// ranges in binding order, each at a multiple of `alignment` (the device's
// uniform offset alignment), so one buffer is made and freed per material
// instead of one per binding. None when the bindings hold no data. A range
// outside `data` stops the program; an empty range binds four zero bytes.
struct PackedUniformData {
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  Buffer buffer;
  std::vector<Range> ranges;
};
std::optional<PackedUniformData> pack_uniform_data(const RenderDevice& device, std::string_view label,
                                                   const std::vector<OwnedBinding>& bindings,
                                                   std::span<const std::byte> data, std::uint64_t alignment);

class MaterialNonBindlessAllocator {
public:
  explicit MaterialNonBindlessAllocator(std::string label) : label_(std::move(label)) {}

  MaterialBindingId allocate_unprepared(UnpreparedBindGroup group, const BindGroupLayoutDescriptor& layout);
  MaterialBindingId allocate_prepared(PreparedBindGroup group, const BindGroupLayoutDescriptor& layout);
  void free(MaterialBindingId id);
  void prepare_bind_groups(const MaterialPrepareInputs& in);

  // The bind group of a prepared entry, else null.
  const BindGroup* bind_group(MaterialBindGroupIndex group) const;
  std::size_t entry_count() const { return entries_.size(); }
  const std::unordered_set<MaterialBindGroupIndex>& to_prepare() const { return to_prepare_; }

private:
  struct Unprepared {
    UnpreparedBindGroup group;
    BindGroupLayoutDescriptor layout;
  };
  struct Prepared {
    PreparedBindGroup group;
    BindGroupLayoutDescriptor layout;
    std::optional<PackedUniformData> uniforms;
  };
  using Entry = std::variant<std::monostate, Unprepared, Prepared>;
  MaterialBindingId store(Entry entry);

  std::vector<Entry> entries_;
  std::vector<MaterialBindGroupIndex> free_indices_;
  std::string label_;
  std::unordered_set<MaterialBindGroupIndex> to_prepare_;
};

class MaterialBindlessAllocator {
public:
  MaterialBindlessAllocator(const RenderDevice& device, std::string label, MaterialBindlessDescriptor descriptor,
                            BindGroupLayoutDescriptor layout, std::uint32_t slab_capacity);

  // None when the material cannot fit any slab (see the header comment).
  std::optional<MaterialBindingId> allocate_unprepared(UnpreparedBindGroup group);
  bool try_update_in_place(MaterialBindingId id, const UnpreparedBindGroup& group);
  void free(MaterialBindingId id);
  void prepare_bind_groups(const MaterialPrepareInputs& in);
  void write_buffers(const RenderDevice& device, const RenderQueue& queue);

  const std::vector<BindlessSlab>& slabs() const { return slabs_; }
  const BindlessFallbackBuffers& fallback_buffers() const { return fallback_buffers_; }
  std::uint32_t slab_capacity() const { return slab_capacity_; }

private:
  std::vector<BindlessSlab> slabs_;
  BindGroupLayoutDescriptor layout_;
  MaterialBindlessDescriptor descriptor_;
  std::string label_;
  BindlessFallbackBuffers fallback_buffers_;
  std::uint32_t slab_capacity_ = 0;
  bool partially_bound_ = false;
};

class MaterialBindGroupAllocator {
public:
  // Non-bindless without a descriptor (the layout and limit are dropped);
  // bindless with one, which then needs a slab limit ("Non-bindless
  // materials should use the non-bindless allocator" otherwise).
  MaterialBindGroupAllocator(const RenderDevice& device, std::string label,
                             std::optional<MaterialBindlessDescriptor> bindless, BindGroupLayoutDescriptor layout,
                             std::optional<SlabResourceLimit> slab_limit);

  bool is_bindless() const { return std::holds_alternative<std::unique_ptr<MaterialBindlessAllocator>>(inner_); }

  std::optional<MaterialBindingId> allocate_unprepared(UnpreparedBindGroup group, const BindGroupLayoutDescriptor& layout);
  MaterialBindingId allocate_prepared(PreparedBindGroup group, const BindGroupLayoutDescriptor& layout);
  bool try_update_in_place(MaterialBindingId id, const UnpreparedBindGroup& group);
  void free(MaterialBindingId id);
  void prepare_bind_groups(const MaterialPrepareInputs& in);
  void write_buffers(const RenderDevice& device, const RenderQueue& queue);

  // The bind group a material id draws with, once built.
  const BindGroup* bind_group(MaterialBindingId id) const;

  MaterialNonBindlessAllocator* non_bindless();
  MaterialBindlessAllocator* bindless();

private:
  std::variant<std::unique_ptr<MaterialBindlessAllocator>, std::unique_ptr<MaterialNonBindlessAllocator>> inner_;
};

// Render-world resource: one allocator per material type.
struct MaterialBindGroupAllocators {
  std::unordered_map<fw::TypeId, MaterialBindGroupAllocator> by_type;
};

// Render-world resources the allocators read: the prepared storage buffers
// by asset id and the ids changed this frame (empty until the storage
// preparation fills them).
struct RenderShaderBuffers {
  PreparedShaderBuffers buffers;
};
struct RenderChangedShaderBuffers {
  RenderChangedShaderBufferSet ids;
};

// The material code's scratch for building bindings (kept between frames to
// reuse its storage).
struct MaterialBindGroupScratch {
  std::vector<OwnedBinding> bindings;
  std::vector<std::byte> data;
  std::unordered_map<std::uint32_t, std::uint32_t> map;
};

// PrepareBindGroups, in this order.
void prepare_allocator_bind_groups(fw::World& render_world);
void upload_allocator_buffers(fw::World& render_world);

}  // namespace kelvo::render
