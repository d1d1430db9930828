#pragma once
// Keyed GPU data packed into a few shared buffers (slabs).
//
// Many small pieces of data of one ElementLayout share a general slab: a GPU
// buffer plus a range allocator over its slots. Data of at least
// min(large_threshold_bytes, max_slab_bytes) (in whole slots) gets a large
// slab, a buffer of its own of the data's size.
//
// Work is staged. Per frame the user (one render-world system):
//   auto dealloc = allocator.begin_deallocation(); dealloc.free(k); ...
//   std::move(dealloc).commit();
//   auto alloc = allocator.begin_allocation(); alloc.allocate(k, bytes, layout, settings); ...
//   std::move(alloc).commit(device, queue);   // frees empty slabs, makes and grows buffers
//   allocator.copy_element_data(k, bytes, fill, device, queue);  // once per allocated key
// Growth copies the old contents on the GPU in its own submission during
// the commit, before any of the frame's data writes are staged, so new data
// written into a grown slab is never overwritten by the copy.
//
// Look-ups (`slab_id`, `slice`, `slab_buffer`) are hash probes. A key's data
// is visible only once copied: between allocation and copy a general slab
// answers none, and so does a large slab (it has no buffer yet). Returned
// buffer pointers stay good until the allocator's next stage commits or the
// next copy into a large slab.
//
// Bookkeeping errors (double frees, copies for keys that hold nothing) are
// logged at error level and the frame goes on; two broken invariants stop
// the program. Threads: none; one user at a time, a stage borrows the
// allocator exclusively until its commit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/slab_allocator/element_layout.hpp"
#include "kelvo/render/slab_allocator/mesh_allocator_settings.hpp"
#include "kelvo/render/slab_allocator/range_allocator.hpp"
#include "kelvo/render/slab_allocator/slab_id.hpp"

namespace kelvo::render {

// Place of one key's data in a general slab.
struct SlabAllocation {
  std::uint32_t node = 0;        // range allocator handle
  std::uint32_t offset = 0;      // first slot
  std::uint32_t slot_count = 0;
  std::uint32_t padding = 0;     // unused elements at the end of the last slot
  friend bool operator==(const SlabAllocation&, const SlabAllocation&) = default;
};

// Where a key's data lies: the slab's buffer and an element range (end
// exclusive). The buffer pointer follows the look-ups' validity rule above.
struct SlabSlice {
  const Buffer* buffer = nullptr;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t len() const { return end - start; }
};

namespace slab_detail {

// "general {name} slab {id} ({class}buffer)", sized for `slot_capacity`
// slots, usages + extra + COPY_SRC + COPY_DST, not mapped.
Buffer create_general_buffer(const RenderDevice& device, const std::string& name, SlabId id,
                             const ElementLayout& layout, std::uint32_t slot_capacity, std::uint32_t extra_usages);
// One encoder "{name} slab resize encoder" copying `bytes` from the start of
// `from` to the start of `to`, submitted at once.
void copy_on_gpu(const RenderDevice& device, const RenderQueue& queue, const std::string& name, const Buffer& from,
                 const Buffer& to, std::uint64_t bytes);
// "large {name} slab {id} ({class}buffer)", mapped at creation, filled and
// unmapped. The buffer is `byte_len` rounded up to a multiple of 4 (a mapped
// buffer of another size is refused by the GPU layer, which would lose the
// data); the bytes past `byte_len` are zero.
Buffer create_large_buffer(const RenderDevice& device, const std::string& name, SlabId id, const ElementLayout& layout,
                           std::uint64_t byte_len, std::uint32_t extra_usages,
                           const std::function<void(std::span<std::byte>)>& fill);
// A staged queue write of `len` bytes at `offset`; false when the queue
// refuses the view (nothing is written then).
bool write_staged(const RenderQueue& queue, const Buffer& buffer, std::uint64_t offset, std::uint64_t len,
                  const std::function<void(std::span<std::byte>)>& fill);

inline constexpr const char* LOG_TARGET = "volmar_render::slab_allocator";

}  // namespace slab_detail

template <class K, class Hash = std::hash<K>>
class SlabAllocator {
public:
  struct GeneralSlab {
    RangeAllocator ranges;
    ElementLayout layout;
    std::unordered_map<K, SlabAllocation, Hash> resident;  // copied in
    std::unordered_map<K, SlabAllocation, Hash> pending;   // allocated this frame, not yet copied
    std::optional<Buffer> buffer;
    std::uint32_t slot_capacity = 0;  // slots the buffer has, or will have after the next commit
  };
  struct LargeSlab {
    std::optional<Buffer> buffer;
    ElementLayout layout;
    std::uint64_t byte_len = 0;  // the data's own length; the buffer may be padded to 4 bytes
  };
  using Slab = std::variant<GeneralSlab, LargeSlab>;

  class AllocationStage;
  class DeallocationStage;

  SlabAllocator(std::string name, std::uint32_t extra_usages) : name_(std::move(name)), extra_usages_(extra_usages) {}

  AllocationStage begin_allocation() { return AllocationStage(*this); }
  DeallocationStage begin_deallocation() { return DeallocationStage(*this); }

  // Writes the key's data: `fill` gets a span of at least `byte_len` bytes
  // and writes the first `byte_len`. Call once per key allocated in a stage,
  // after that stage's commit.
  void copy_element_data(const K& key, std::uint64_t byte_len, const std::function<void(std::span<std::byte>)>& fill,
                         const RenderDevice& device, const RenderQueue& queue);

  std::optional<SlabId> slab_id(const K& key) const {
    auto it = key_to_slab_.find(key);
    return it == key_to_slab_.end() ? std::nullopt : std::optional<SlabId>(it->second);
  }
  std::optional<SlabSlice> slice(const K& key, SlabId id) const;
  const Buffer* slab_buffer(SlabId id) const {
    auto it = slabs_.find(id);
    if (it == slabs_.end()) return nullptr;
    const auto& buffer = std::visit([](const auto& s) -> const std::optional<Buffer>& { return s.buffer; }, it->second);
    return buffer ? &*buffer : nullptr;
  }

  // Keys whose resident data moved to a replaced (grown) buffer; appended
  // by each AllocationStage commit, emptied by the user.
  std::vector<K> reallocated_keys;

  const std::string& name() const { return name_; }
  std::uint32_t extra_usages() const { return extra_usages_; }
  SlabId next_slab_id() const { return next_slab_id_; }
  const Slab* slab(SlabId id) const {
    auto it = slabs_.find(id);
    return it == slabs_.end() ? nullptr : &it->second;
  }
  std::size_t slab_count() const { return slabs_.size(); }
  // Every slab, general and large, in no defined order: f(id, layout, buffer
  // or nullptr while the slab has none).
  template <class F>
  void for_each_slab(F&& f) const {
    for (const auto& [id, slab] : slabs_) {
      std::visit([&](const auto& s) { f(id, s.layout, s.buffer ? &*s.buffer : nullptr); }, slab);
    }
  }
  // The general slabs of a layout, in creation order (first fit walks them so).
  std::vector<SlabId> slabs_of(const ElementLayout& layout) const {
    auto it = slab_layouts_.find(layout);
    return it == slab_layouts_.end() ? std::vector<SlabId>{} : it->second;
  }
  // Only for tests of the id wrap-around.
  void set_next_slab_id_for_test(SlabId id) { next_slab_id_ = id; }

private:
  using IdSet = std::unordered_set<SlabId>;

  SlabId take_slab_id() {
    const SlabId id = next_slab_id_;
    next_slab_id_ = id.next();
    return id;
  }
  void free(const K& key, IdSet& slabs_to_free);
  void free_empty_slabs(IdSet& slabs_to_free);
  void allocate(const K& key, std::uint64_t byte_len, const ElementLayout& layout,
                const MeshAllocatorSettings& settings, std::unordered_map<SlabId, std::uint32_t>& reallocations,
                IdSet& slabs_to_free);
  void allocate_large(const K& key, const ElementLayout& layout);
  bool try_grow(GeneralSlab& slab, std::uint32_t needed, const MeshAllocatorSettings& settings) const;
  void commit_reallocations(std::unordered_map<SlabId, std::uint32_t>& reallocations, const RenderDevice& device,
                            const RenderQueue& queue);

  std::string name_;
  std::uint32_t extra_usages_ = 0;
  std::unordered_map<SlabId, Slab> slabs_;
  std::unordered_map<K, SlabId, Hash> key_to_slab_;
  std::unordered_map<ElementLayout, std::vector<SlabId>> slab_layouts_;
  SlabId next_slab_id_{0};

public:
  class AllocationStage {
  public:
    explicit AllocationStage(SlabAllocator& allocator) : allocator_(&allocator) {}
    AllocationStage(const AllocationStage&) = delete;
    AllocationStage& operator=(const AllocationStage&) = delete;
    AllocationStage(AllocationStage&& o) noexcept
        : allocator_(std::exchange(o.allocator_, nullptr)),
          reallocations_(std::move(o.reallocations_)),
          slabs_to_free_(std::move(o.slabs_to_free_)) {}
    ~AllocationStage() {
      if (allocator_ && (!reallocations_.empty() || !slabs_to_free_.empty()))
        FW_ERROR(slab_detail::LOG_TARGET,
                 "Dropping an `AllocationStage` with uncommitted reallocations or slab free operations. You should "
                 "call `AllocationStage::commit`.");
    }

    // Frees whatever the key held, then places `byte_len` bytes: pending in
    // a general slab, or a large slab.
    void allocate(const K& key, std::uint64_t byte_len, const ElementLayout& layout,
                  const MeshAllocatorSettings& settings) {
      allocator_->allocate(key, byte_len, layout, settings, reallocations_, slabs_to_free_);
    }
    // A new large slab for the key; free its old data first.
    void allocate_large(const K& key, const ElementLayout& layout) { allocator_->allocate_large(key, layout); }
    void free(const K& key) { allocator_->free(key, slabs_to_free_); }

    // Drops slabs that stayed empty, then makes new buffers for new and
    // grown slabs (copying a grown slab's old contents on the GPU).
    void commit(const RenderDevice& device, const RenderQueue& queue) && {
      allocator_->free_empty_slabs(slabs_to_free_);
      allocator_->commit_reallocations(reallocations_, device, queue);
      allocator_ = nullptr;
    }

    // Capacity before the first growth in this stage (0: made in this stage).
    const std::unordered_map<SlabId, std::uint32_t>& reallocations() const { return reallocations_; }

  private:
    SlabAllocator* allocator_;
    std::unordered_map<SlabId, std::uint32_t> reallocations_;
    IdSet slabs_to_free_;
  };

  class DeallocationStage {
  public:
    explicit DeallocationStage(SlabAllocator& allocator) : allocator_(&allocator) {}
    DeallocationStage(const DeallocationStage&) = delete;
    DeallocationStage& operator=(const DeallocationStage&) = delete;
    DeallocationStage(DeallocationStage&& o) noexcept
        : allocator_(std::exchange(o.allocator_, nullptr)), slabs_to_free_(std::move(o.slabs_to_free_)) {}
    ~DeallocationStage() {
      if (allocator_ && !slabs_to_free_.empty())
        FW_ERROR(slab_detail::LOG_TARGET,
                 "Dropping a `DeallocationStage` with uncommitted slab free operations. You should call "
                 "`DeallocationStage::commit`.");
    }
    void free(const K& key) { allocator_->free(key, slabs_to_free_); }
    void commit() && {
      allocator_->free_empty_slabs(slabs_to_free_);
      allocator_ = nullptr;
    }

  private:
    SlabAllocator* allocator_;
    IdSet slabs_to_free_;
  };
};

// ---- implementation ----

template <class K, class Hash>
void SlabAllocator<K, Hash>::free(const K& key, IdSet& slabs_to_free) {
  auto k = key_to_slab_.find(key);
  if (k == key_to_slab_.end()) return;
  const SlabId id = k->second;
  key_to_slab_.erase(k);
  auto s = slabs_.find(id);
  if (s == slabs_.end()) {
    FW_ERROR(slab_detail::LOG_TARGET, "Double free: attempted to free data in a nonexistent slab");
    return;
  }
  if (auto* general = std::get_if<GeneralSlab>(&s->second)) {
    std::optional<SlabAllocation> allocation;
    if (auto r = general->resident.find(key); r != general->resident.end()) {
      allocation = r->second;
      general->resident.erase(r);
    } else if (auto p = general->pending.find(key); p != general->pending.end()) {
      allocation = p->second;
      general->pending.erase(p);
    }
    if (!allocation) return;
    general->ranges.free(allocation->node);
    if (general->resident.empty() && general->pending.empty()) slabs_to_free.insert(id);
  } else {
    slabs_to_free.insert(id);
  }
}

template <class K, class Hash>
void SlabAllocator<K, Hash>::free_empty_slabs(IdSet& slabs_to_free) {
  for (SlabId id : slabs_to_free) {
    auto s = slabs_.find(id);
    if (s == slabs_.end()) continue;
    if (const auto* general = std::get_if<GeneralSlab>(&s->second)) {
      // Filled again within the same stage: it stays.
      if (!general->resident.empty() || !general->pending.empty()) continue;
    }
    for (auto& [layout, ids] : slab_layouts_) {
      if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end()) ids.erase(it);
    }
    slabs_.erase(s);
  }
  slabs_to_free.clear();
}

template <class K, class Hash>
bool SlabAllocator<K, Hash>::try_grow(GeneralSlab& slab, std::uint32_t needed,
                                      const MeshAllocatorSettings& settings) const {
  constexpr double U32_MAX = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  const std::uint64_t slot_size = slab.layout.slot_size();
  const std::uint64_t limit64 = slot_size == 0 ? 0 : settings.max_slab_bytes / slot_size;
  const std::uint32_t limit =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(limit64, std::numeric_limits<std::uint32_t>::max()));
  std::uint32_t cap = slab.slot_capacity;
  while (cap < needed) {
    const double grown = std::clamp(std::ceil(static_cast<double>(cap) * settings.slab_growth_factor), 0.0, U32_MAX);
    const std::uint32_t next = std::min(static_cast<std::uint32_t>(grown), limit);
    if (next == cap) return false;
    cap = next;
  }
  slab.slot_capacity = cap;
  return true;
}

template <class K, class Hash>
void SlabAllocator<K, Hash>::allocate(const K& key, std::uint64_t byte_len, const ElementLayout& layout,
                                      const MeshAllocatorSettings& settings,
                                      std::unordered_map<SlabId, std::uint32_t>& reallocations,
                                      IdSet& slabs_to_free) {
  free(key, slabs_to_free);
  const std::uint64_t element_size = std::max<std::uint64_t>(layout.element_size, 1);
  const auto element_count = static_cast<std::uint32_t>((byte_len + element_size - 1) / element_size);
  const std::uint32_t per_slot = std::max<std::uint32_t>(layout.elements_per_slot, 1);
  const std::uint32_t slot_count = (element_count + per_slot - 1) / per_slot;
  const std::uint32_t padding = slot_count * per_slot - element_count;
  const std::uint64_t slot_size = layout.slot_size();
  if (static_cast<std::uint64_t>(slot_count) * slot_size >=
      std::min(settings.max_slab_bytes, settings.large_threshold_bytes)) {
    allocate_large(key, layout);
    return;
  }

  std::optional<std::pair<SlabId, RangeAllocation>> place;
  if (auto listed = slab_layouts_.find(layout); listed != slab_layouts_.end()) {
    for (SlabId id : listed->second) {
      auto s = slabs_.find(id);
      GeneralSlab* general = s == slabs_.end() ? nullptr : std::get_if<GeneralSlab>(&s->second);
      if (!general) fw::fatal("internal error: entered unreachable code: Slab not found");
      const std::optional<RangeAllocation> range = general->ranges.allocate(slot_count);
      if (!range) continue;
      const std::uint32_t before = general->slot_capacity;
      const std::uint64_t needed = static_cast<std::uint64_t>(range->offset) + slot_count;
      if (needed > before) {
        if (!try_grow(*general, static_cast<std::uint32_t>(needed), settings)) {
          general->ranges.free(range->node);
          continue;
        }
        reallocations.try_emplace(id, before);
      }
      place.emplace(id, *range);
      break;
    }
  }

  if (!place) {
    const SlabId id = take_slab_id();
    const std::uint64_t rounded = round_up_to_class(slot_count);
    const std::uint64_t min_slots = slot_size == 0 ? 0 : (settings.min_slab_bytes + slot_size - 1) / slot_size;
    const std::uint64_t span_slots = slot_size == 0 ? 0 : (settings.max_slab_bytes + slot_size - 1) / slot_size;
    constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
    GeneralSlab slab{
        .ranges = RangeAllocator(static_cast<std::uint32_t>(std::min(std::max(span_slots, rounded), U32_MAX))),
        .layout = layout,
        .resident = {},
        .pending = {},
        .buffer = std::nullopt,
        .slot_capacity = static_cast<std::uint32_t>(std::min(std::max(min_slots, rounded), U32_MAX)),
    };
    const std::optional<RangeAllocation> range = slab.ranges.allocate(slot_count);
    if (!range) fw::fatal("Should have been able to allocate");
    slabs_.emplace(id, std::move(slab));
    slab_layouts_[layout].push_back(id);
    reallocations.insert_or_assign(id, 0u);
    place.emplace(id, *range);
  }

  auto& general = std::get<GeneralSlab>(slabs_.at(place->first));
  general.pending.insert_or_assign(key, SlabAllocation{place->second.node, place->second.offset, slot_count, padding});
  key_to_slab_.insert_or_assign(key, place->first);
}

template <class K, class Hash>
void SlabAllocator<K, Hash>::allocate_large(const K& key, const ElementLayout& layout) {
  const SlabId id = take_slab_id();
  key_to_slab_.insert_or_assign(key, id);
  slabs_.insert_or_assign(id, Slab{LargeSlab{.buffer = std::nullopt, .layout = layout, .byte_len = 0}});
}

template <class K, class Hash>
void SlabAllocator<K, Hash>::commit_reallocations(std::unordered_map<SlabId, std::uint32_t>& reallocations,
                                                  const RenderDevice& device, const RenderQueue& queue) {
  for (const auto& [id, old_capacity] : reallocations) {
    auto s = slabs_.find(id);
    if (s == slabs_.end()) continue;
    auto* general = std::get_if<GeneralSlab>(&s->second);
    if (!general) {
      FW_ERROR(slab_detail::LOG_TARGET, "Couldn't find slab {} to grow", id.value);
      continue;
    }
    std::optional<Buffer> old = std::exchange(general->buffer, std::nullopt);
    if (old) {
      for (const auto& [key, allocation] : general->resident) reallocated_keys.push_back(key);
    }
    general->buffer =
        slab_detail::create_general_buffer(device, name_, id, general->layout, general->slot_capacity, extra_usages_);
    if (old) {
      slab_detail::copy_on_gpu(device, queue, name_, *old, *general->buffer,
                               static_cast<std::uint64_t>(general->layout.elements_per_slot) * old_capacity *
                                   general->layout.element_size);
    }
  }
  reallocations.clear();
}

template <class K, class Hash>
void SlabAllocator<K, Hash>::copy_element_data(const K& key, std::uint64_t byte_len,
                                               const std::function<void(std::span<std::byte>)>& fill,
                                               const RenderDevice& device, const RenderQueue& queue) {
  auto k = key_to_slab_.find(key);
  if (k == key_to_slab_.end()) {
    FW_ERROR(slab_detail::LOG_TARGET, "Use-after-free: attempted to copy element data for an unallocated key");
    return;
  }
  auto s = slabs_.find(k->second);
  if (s == slabs_.end()) {
    FW_ERROR(slab_detail::LOG_TARGET, "Use-after-free: attempted to copy element data into a nonexistent slab");
    return;
  }
  if (auto* large = std::get_if<LargeSlab>(&s->second)) {
    large->buffer =
        slab_detail::create_large_buffer(device, name_, k->second, large->layout, byte_len, extra_usages_, fill);
    large->byte_len = byte_len;
    return;
  }
  auto& general = std::get<GeneralSlab>(s->second);
  auto p = general.pending.find(key);
  if (p == general.pending.end()) return;
  const SlabAllocation allocation = p->second;
  general.pending.erase(p);
  if (!general.buffer || allocation.slot_count == 0) return;
  const std::uint64_t slot_size = general.layout.slot_size();
  const std::uint64_t write_len = slot_size == 0 ? 0 : (byte_len + slot_size - 1) / slot_size * slot_size;
  if (write_len != 0) slab_detail::write_staged(queue, *general.buffer, slot_size * allocation.offset, write_len, fill);
  (void)device;
  general.resident.insert_or_assign(key, allocation);
}

template <class K, class Hash>
std::optional<SlabSlice> SlabAllocator<K, Hash>::slice(const K& key, SlabId id) const {
  auto s = slabs_.find(id);
  if (s == slabs_.end()) return std::nullopt;
  if (const auto* general = std::get_if<GeneralSlab>(&s->second)) {
    auto r = general->resident.find(key);
    if (r == general->resident.end() || !general->buffer) return std::nullopt;
    const std::uint32_t per_slot = general->layout.elements_per_slot;
    return SlabSlice{&*general->buffer, r->second.offset * per_slot,
                     (r->second.offset + r->second.slot_count) * per_slot - r->second.padding};
  }
  const auto& large = std::get<LargeSlab>(s->second);
  if (!large.buffer) return std::nullopt;
  const std::uint64_t element_size = std::max<std::uint64_t>(large.layout.element_size, 1);
  return SlabSlice{&*large.buffer, 0, static_cast<std::uint32_t>(large.byte_len / element_size)};
}

}  // namespace kelvo::render
