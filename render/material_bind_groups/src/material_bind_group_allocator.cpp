/*
 * Hands out ids for materials and turns their resource lists into GPU bind groups. A front class
 * forwards its calls to one of two allocators chosen at construction: one gives a material an
 * entry and bind group of its own, the other packs materials into shared slabs and tells them
 * apart by slot. Allocating an unprepared group just records it; prepare_bind_groups builds the
 * GPU object later, and write_buffers uploads slab data. The two free functions at the end run
 * those two steps over the allocators held in the world.
 */
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/render/render_resource/uniform_buffer.hpp"

#include <algorithm>
#include <bit>

namespace kelvo::render {

namespace {
constexpr const char* TARGET = "volmar_render::material_bind_groups";
}  // namespace

// ---- plain data

std::optional<PackedUniformData> pack_uniform_data(const RenderDevice& device, std::string_view label,
                                                   const std::vector<OwnedBinding>& bindings,
                                                   std::span<const std::byte> data, std::uint64_t alignment) {
  // The rounding below divides by this value, so zero has to stop here.
  if (alignment == 0 || !std::has_single_bit(alignment))
    fw::fatal("The uniform offset alignment " + std::to_string(alignment) + " is not a power of two");
  std::vector<PackedUniformData::Range> ranges;
  std::string name(label);
  std::uint64_t end = 0;
  for (const OwnedBinding& b : bindings) {
    const auto* d = std::get_if<binding::Data>(&b.resource);
    if (!d) continue;
    // Testing start against end keeps the unsigned subtraction below from wrapping. An end equal
    // to data.size() is accepted, so an empty range may sit at the very end.
    if (d->start > d->end || d->end > data.size()) fw::fatal("Data range lies outside the bind group's data");
    // Rounds the previous end up to the alignment. At 256, ranges of 16, 4 and 0 bytes land at 0,
    // 256 and 512, and the buffer ends at 516.
    const std::uint64_t offset = (end + alignment - 1) / alignment * alignment;
    // A binding of no bytes still needs a range the layout accepts: it
    // reads four zero bytes.
    const std::uint64_t size = std::max<std::uint64_t>(d->end - d->start, 4);
    ranges.push_back({offset, size});
    end = offset + size;
    // The range is already pushed, so a size of 1 marks the first one: label "m data" with
    // bindings 0, 5 and 7 becomes "m data 0, 5, 7".
    name += (ranges.size() == 1 ? " " : ", ") + std::to_string(b.binding);
  }
  if (ranges.empty()) return std::nullopt;
  // Value-initialized to zero, which fills the gaps between ranges and the four bytes that stand
  // for an empty range.
  std::vector<std::byte> bytes(end);
  // This pass meets the data bindings in the same order as the first, so i selects the range made
  // for the binding at hand.
  std::size_t i = 0;
  for (const OwnedBinding& b : bindings) {
    const auto* d = std::get_if<binding::Data>(&b.resource);
    if (!d) continue;
    std::copy(data.begin() + d->start, data.begin() + d->end, bytes.begin() + std::ptrdiff_t(ranges[i++].offset));
  }
  return PackedUniformData{
      device.create_buffer_with_data(name, bytes, gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST),
      std::move(ranges)};
}

// ---- non-bindless

MaterialBindingId MaterialNonBindlessAllocator::store(Entry entry) {
  MaterialBindGroupIndex index;
  // Freed indices are a stack: the last one freed is the first one reused, and the vector grows
  // when the stack is empty.
  if (!free_indices_.empty()) {
    index = free_indices_.back();
    free_indices_.pop_back();
  } else {
    index = static_cast<MaterialBindGroupIndex>(entries_.size());
  }
  if (index >= entries_.size()) entries_.resize(index + 1);
  // Queues the index for the next prepare_bind_groups. An entry stored as Prepared needs no such
  // pass.
  if (std::holds_alternative<Unprepared>(entry)) to_prepare_.insert(index);
  entries_[index] = std::move(entry);
  // The slot is 0 because an entry here holds a single material.
  return {index, 0};
}

MaterialBindingId MaterialNonBindlessAllocator::allocate_unprepared(UnpreparedBindGroup group,
                                                                    const BindGroupLayoutDescriptor& layout) {
  return store(Unprepared{std::move(group), layout});
}

// The group arrives complete and has no packed uniform buffer, so bind_group can return it without
// a prepare pass.
MaterialBindingId MaterialNonBindlessAllocator::allocate_prepared(PreparedBindGroup group,
                                                                  const BindGroupLayoutDescriptor& layout) {
  return store(Prepared{std::move(group), layout, {}});
}

void MaterialNonBindlessAllocator::free(MaterialBindingId id) {
  if (id.group >= entries_.size())
    fw::fatal("index out of bounds: the len is " + std::to_string(entries_.size()) + " but the index is " +
              std::to_string(id.group));
  // Releases what the entry held but leaves its place in the vector, so the other ids keep their
  // meaning.
  entries_[id.group] = std::monostate{};
  // A freed index left in this set would make the next prepare_bind_groups stop, as it would find
  // no Unprepared entry there.
  to_prepare_.erase(id.group);
  free_indices_.push_back(id.group);
}

// Returns null for an index out of range, a freed entry or one still waiting for preparation. The
// pointer leads into entries_, so a later allocation, free or prepare can invalidate it.
const BindGroup* MaterialNonBindlessAllocator::bind_group(MaterialBindGroupIndex group) const {
  if (group >= entries_.size()) return nullptr;
  const auto* p = std::get_if<Prepared>(&entries_[group]);
  return p ? &p->group.bind_group : nullptr;
}

void MaterialNonBindlessAllocator::prepare_bind_groups(const MaterialPrepareInputs& in) {
  // 1. Entries binding a changed shader buffer go back to unprepared.
  if (!in.changed_shader_buffers.empty()) {
    for (MaterialBindGroupIndex i = 0; i < entries_.size(); ++i) {
      auto* p = std::get_if<Prepared>(&entries_[i]);
      if (!p) continue;
      bool changed = false;
      for (const OwnedBinding& b : p->group.bindings) {
        // Bindings held by asset handle can change behind the entry's back; the ids in the changed
        // set are matched against these handles.
        const auto* h = std::get_if<binding::ShaderBufferHandle>(&b.resource);
        if (h && in.changed_shader_buffers.count(h->handle.id())) {
          changed = true;
          break;
        }
      }
      if (!changed) continue;
      // Built as a separate value first, because assigning to entries_[i] destroys the Prepared
      // that p points to. The index stays the same, so ids held by callers remain valid.
      Unprepared again{from_owned_bindings(p->group.bindings), std::move(p->layout)};
      entries_[i] = std::move(again);
      to_prepare_.insert(i);
    }
  }
  // 2. Build every unprepared entry.
  std::unordered_set<MaterialBindGroupIndex> taken = std::exchange(to_prepare_, {});
  const std::uint64_t alignment = taken.empty() ? 1 : detail::device_uniform_alignment(in.device.device.limits());
  for (const MaterialBindGroupIndex i : taken) {
    auto* u = i < entries_.size() ? std::get_if<Unprepared>(&entries_[i]) : nullptr;
    if (!u) fw::fatal("Allocation didn't exist or was already prepared");
    std::optional<PackedUniformData> packed =
        pack_uniform_data(in.device, "material uniform data", u->group.bindings, u->group.data, alignment);
    std::vector<gpu_api::BindGroupEntry> entries;
    // Steps through packed->ranges in binding order, the order in which pack_uniform_data made
    // them. A Data binding in the list also guarantees that packed has a value.
    std::size_t next_uniform = 0;
    for (const OwnedBinding& b : u->group.bindings) {
      if (std::holds_alternative<binding::Data>(b.resource)) {
        const PackedUniformData::Range& r = packed->ranges[next_uniform++];
        entries.push_back({b.binding, {gpu_api::BufferBinding{&packed->buffer.object, r.offset, r.size}}});
      } else {
        entries.push_back({b.binding, get_binding(b.resource, in.fallback_buffer.buffer, in.shader_buffers)});
      }
    }
    // Kept in a local because the descriptor stores a pointer to its object, which must live until
    // create_bind_group returns.
    const BindGroupLayout layout = in.pipeline_cache.get_bind_group_layout(u->layout);
    gpu_api::BindGroupDescriptor d;
    d.label = label_;
    d.layout = &layout.object;
    d.entries = std::move(entries);
    BindGroup group = in.device.create_bind_group(d);
    // The bindings get their own bytes back, which step 1 needs if it has to rebuild this group.
    // The packed buffer moves in as well and stays with the bind group that reads it.
    Prepared p{PreparedBindGroup{std::move(u->group).into_owned_bindings(), std::move(group)}, std::move(u->layout),
               std::move(packed)};
    entries_[i] = std::move(p);
  }
}

// ---- bindless

MaterialBindlessAllocator::MaterialBindlessAllocator(const RenderDevice& device, std::string label,
                                                     MaterialBindlessDescriptor descriptor,
                                                     BindGroupLayoutDescriptor layout, std::uint32_t slab_capacity)
    : layout_(std::move(layout)),
      descriptor_(std::move(descriptor)),
      label_(std::move(label)),
      slab_capacity_(slab_capacity),
      partially_bound_((device.device.features().native & gpu_core::feature::PARTIALLY_BOUND_BINDING_ARRAY) != 0) {
  // Reads the member, since the descriptor parameter has already been moved from. No slab exists
  // yet; the first allocation makes one.
  fallback_buffers_.reserve(descriptor_.buffers.size());
  create_bindless_fallback_buffers(descriptor_.buffers, device, fallback_buffers_);
}

// First fit over the slabs, then a new slab. Returns nullopt when the device cannot bind arrays
// partially and one array would need more elements than the slab capacity.
std::optional<MaterialBindingId> MaterialBindlessAllocator::allocate_unprepared(UnpreparedBindGroup group) {
  if (!partially_bound_) {
    for (const std::uint32_t n : distinct_resources_per_array(group)) {
      // With a capacity of 2, a material with three distinct 2D textures is refused here, before a
      // slab is made for it.
      if (n <= slab_capacity_) continue;
      FW_ERROR(TARGET,
               "a {} material needs {} resources in one binding array, more than the slab capacity of {}, and this "
               "device cannot bind arrays partially: the material is not allocated",
               label_, n, slab_capacity_);
      return std::nullopt;
    }
  }
  for (MaterialBindGroupIndex i = 0; i < slabs_.size(); ++i) {
    FW_TRACE(TARGET, "Trying to allocate in slab {}", i);
    auto r = slabs_[i].try_allocate(std::move(group), slab_capacity_);
    if (auto* slot = std::get_if<std::uint32_t>(&r)) return MaterialBindingId{i, *slot};
    // A slab that refuses hands the group back, so it can be moved into the next one.
    group = std::move(std::get<UnpreparedBindGroup>(r));
  }
  slabs_.emplace_back(descriptor_);
  auto r = slabs_.back().try_allocate(std::move(group), slab_capacity_);
  auto* slot = std::get_if<std::uint32_t>(&r);
  if (!slot) fw::fatal("An allocation into an empty slab should always succeed");
  return MaterialBindingId{static_cast<MaterialBindGroupIndex>(slabs_.size() - 1), *slot};
}

// An unknown slab gives false, which tells the caller to allocate anew; free treats the same case
// as fatal.
bool MaterialBindlessAllocator::try_update_in_place(MaterialBindingId id, const UnpreparedBindGroup& group) {
  if (id.group >= slabs_.size()) return false;
  return slabs_[id.group].try_update_in_place(id.slot, group);
}

void MaterialBindlessAllocator::free(MaterialBindingId id) {
  if (id.group >= slabs_.size()) fw::fatal("Slab should exist");
  slabs_[id.group].free(id.slot, descriptor_);
}

void MaterialBindlessAllocator::prepare_bind_groups(const MaterialPrepareInputs& in) {
  const BindlessPrepareContext ctx{in.device,       in.pipeline_cache,    descriptor_,         fallback_buffers_,
                                   slab_capacity_,  layout_,              label_,              in.fallback_samplers,
                                   in.fallback_image, in.shader_buffers, in.changed_shader_buffers};
  for (BindlessSlab& s : slabs_) s.prepare(ctx);
}

void MaterialBindlessAllocator::write_buffers(const RenderDevice& device, const RenderQueue& queue) {
  for (BindlessSlab& s : slabs_) s.write_buffers(device, queue);
}

// ---- dispatch

MaterialBindGroupAllocator::MaterialBindGroupAllocator(const RenderDevice& device, std::string label,
                                                       std::optional<MaterialBindlessDescriptor> bindless,
                                                       BindGroupLayoutDescriptor layout,
                                                       std::optional<SlabResourceLimit> slab_limit) {
  // Without a descriptor the slab limit and the layout are both ignored: non-bindless entries
  // bring a layout with each allocation.
  if (!bindless) {
    inner_ = std::make_unique<MaterialNonBindlessAllocator>(std::move(label));
    return;
  }
  if (!slab_limit) fw::fatal("Non-bindless materials should use the non-bindless allocator");
  inner_ = std::make_unique<MaterialBindlessAllocator>(device, std::move(label), std::move(*bindless), std::move(layout),
                                                       slab_limit->resolve());
}

MaterialNonBindlessAllocator* MaterialBindGroupAllocator::non_bindless() {
  auto* p = std::get_if<std::unique_ptr<MaterialNonBindlessAllocator>>(&inner_);
  return p ? p->get() : nullptr;
}
MaterialBindlessAllocator* MaterialBindGroupAllocator::bindless() {
  auto* p = std::get_if<std::unique_ptr<MaterialBindlessAllocator>>(&inner_);
  return p ? p->get() : nullptr;
}

// The layout argument matters to the non-bindless allocator alone; slabs use the one given at
// construction.
std::optional<MaterialBindingId> MaterialBindGroupAllocator::allocate_unprepared(UnpreparedBindGroup group,
                                                                                 const BindGroupLayoutDescriptor& layout) {
  if (auto* b = bindless()) return b->allocate_unprepared(std::move(group));
  return non_bindless()->allocate_unprepared(std::move(group), layout);
}

MaterialBindingId MaterialBindGroupAllocator::allocate_prepared(PreparedBindGroup group,
                                                                const BindGroupLayoutDescriptor& layout) {
  if (bindless())
    fw::fatal("Bindless resources are incompatible with implementing `as_bind_group` directly; implement "
              "`unprepared_bind_group` instead or disable bindless");
  return non_bindless()->allocate_prepared(std::move(group), layout);
}

// A non-bindless material cannot be updated in place, so the answer is false and the caller has to
// allocate again.
bool MaterialBindGroupAllocator::try_update_in_place(MaterialBindingId id, const UnpreparedBindGroup& group) {
  if (auto* b = bindless()) return b->try_update_in_place(id, group);
  return false;
}

void MaterialBindGroupAllocator::free(MaterialBindingId id) {
  if (auto* b = bindless())
    b->free(id);
  else
    non_bindless()->free(id);
}

void MaterialBindGroupAllocator::prepare_bind_groups(const MaterialPrepareInputs& in) {
  if (auto* b = bindless())
    b->prepare_bind_groups(in);
  else
    non_bindless()->prepare_bind_groups(in);
}

// Nothing to do without slabs, since non-bindless uniform data is written when its buffer is
// created during preparation.
void MaterialBindGroupAllocator::write_buffers(const RenderDevice& device, const RenderQueue& queue) {
  if (auto* b = bindless()) b->write_buffers(device, queue);
}

// In bindless mode the slot plays no part: materials in one slab share its bind group. Null means
// an unknown slab or one not yet prepared.
const BindGroup* MaterialBindGroupAllocator::bind_group(MaterialBindingId id) const {
  if (const auto* b = std::get_if<std::unique_ptr<MaterialBindlessAllocator>>(&inner_)) {
    const auto& slabs = (*b)->slabs();
    if (id.group >= slabs.size() || !slabs[id.group].bind_group()) return nullptr;
    return &*slabs[id.group].bind_group();
  }
  return std::get<std::unique_ptr<MaterialNonBindlessAllocator>>(inner_)->bind_group(id.group);
}

// ---- systems

void prepare_allocator_bind_groups(fw::World& world) {
  auto allocators = world.get_resource_mut<MaterialBindGroupAllocators>();
  // The emptiness test goes through bypass_change_detection, and write() is reached once there is
  // an allocator to work on.
  if (!allocators || allocators->bypass_change_detection().by_type.empty()) return;
  static const PreparedShaderBuffers NO_BUFFERS;
  static const RenderChangedShaderBufferSet NO_CHANGES;
  const auto* buffers = world.get_resource<RenderShaderBuffers>();
  const auto* changed = world.get_resource<RenderChangedShaderBuffers>();
  const MaterialPrepareInputs in{world.resource<RenderDevice>(),      world.resource<PipelineCache>(),
                                 world.resource<FallbackSamplers>(),  world.resource<FallbackImage>(),
                                 world.resource<FallbackBuffer>(),    buffers ? buffers->buffers : NO_BUFFERS,
                                 changed ? changed->ids : NO_CHANGES};
  for (auto& [type, allocator] : allocators->write().by_type) allocator.prepare_bind_groups(in);
}

void upload_allocator_buffers(fw::World& world) {
  auto allocators = world.get_resource_mut<MaterialBindGroupAllocators>();
  if (!allocators || allocators->bypass_change_detection().by_type.empty()) return;
  const RenderDevice& device = world.resource<RenderDevice>();
  const RenderQueue& queue = world.resource<RenderQueue>();
  for (auto& [type, allocator] : allocators->write().by_type) allocator.write_buffers(device, queue);
}

}  // namespace kelvo::render
