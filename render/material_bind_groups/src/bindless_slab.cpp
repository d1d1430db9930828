/*
 * Places the resources of many materials into shared binding arrays and builds the one bind group
 * that exposes them. try_allocate gives each resource an array element and each plain-data range a
 * record, then writes those numbers into the slot's row of the index tables. free reads the same
 * row back to learn what to release, so the rows are the slab's one account of what a slot holds.
 * A dirty state carries work from step to step: NeedsReserve after an allocation, NeedsUpload once
 * prepare has reserved room or data changed in place, Clean after write_buffers. Prepare therefore
 * has to run before write_buffers.
 */
#include "kelvo/render/material_bind_groups/bindless_slab.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"

namespace kelvo::render {

namespace {

constexpr const char* TARGET = "volmar_render::material_bind_groups";
// Bounds the slots of one slab to 65536, numbered 0 to 65535.
constexpr std::uint32_t MAX_SLOTS = 0x10000;

// The number doubles as the key of samplers_ and textures_, and bind_group_entries walks these
// maps by the same numbers, so changing the enum's values affects both places.
std::uint8_t code(BindlessResourceKind k) { return static_cast<std::uint8_t>(k); }

// Fields that do not apply to the resource keep their defaults, so the defaulted equality compares
// just what identifies it. Plain data would get the default key, the same for all data, which is
// why callers skip data before asking for a key.
BindingResourceKey key_of(const OwnedBindingResource& r) {
  BindingResourceKey k;
  if (const auto* b = std::get_if<Buffer>(&r)) {
    k.tag = BindingResourceKey::Tag::Buffer;
    k.id = b->id.value();
  } else if (const auto* s = std::get_if<binding::ShaderBufferHandle>(&r)) {
    k.tag = BindingResourceKey::Tag::ShaderBuffer;
    k.asset = s->handle.id();
  } else if (const auto* t = std::get_if<binding::TextureViewResource>(&r)) {
    k.tag = BindingResourceKey::Tag::TextureView;
    k.id = t->view.id.value();
    // The dimension is part of the identity, so one view id bound under two dimensions gives two
    // keys.
    k.dimension = static_cast<std::uint8_t>(t->dimension);
  } else if (const auto* sm = std::get_if<binding::SamplerResource>(&r)) {
    k.tag = BindingResourceKey::Tag::Sampler;
    k.id = sm->sampler.id.value();
  }
  return k;
}

// The range is half-open: start 16 and end 48 give 32 bytes, and start equal to end gives an empty
// span. The span points into the group's data and must not outlive the group.
std::span<const std::byte> bytes_of(const UnpreparedBindGroup& group, const binding::Data& d) {
  if (d.start > d.end || d.end > group.data.size()) fw::fatal("Data range lies outside the bind group's data");
  return std::span<const std::byte>(group.data).subspan(d.start, d.end - d.start);
}

std::string index_text(BindlessIndex i) { return "BindlessIndex(" + std::to_string(i) + ")"; }

}  // namespace

// Must agree with equality: it mixes in the asset for shader buffers alone, which works because
// key_of leaves the asset at its default for the other tags. The id is shifted by 8 bits to make
// room for the dimension, so id 5 with dimension 2 is hashed as 5 * 256 + 2 = 1282.
std::size_t BindingResourceKeyHash::operator()(const BindingResourceKey& k) const noexcept {
  std::size_t h = static_cast<std::size_t>(k.tag) * 0x9E3779B97F4A7C15ull;
  h ^= std::hash<std::uint64_t>{}((std::uint64_t(k.id) << 8) | k.dimension) + (h << 6) + (h >> 2);
  if (k.tag == BindingResourceKey::Tag::ShaderBuffer) h ^= std::hash<fw::AssetId<ShaderBuffer>>{}(k.asset) + (h << 6);
  return h;
}

// Collects the keys of each array in a set, so a resource bound twice in one array counts once.
// The result follows the map's order, buffer positions before sampler and texture kinds, and does
// not say which array a count belongs to. A buffer at position 0 and two different views of one
// texture kind at positions 1 and 2 give {1, 2}.
std::vector<std::uint32_t> distinct_resources_per_array(const UnpreparedBindGroup& group) {
  // Arrays are told apart as the slab keys them: samplers and textures by
  // kind, buffers by position.
  std::map<std::pair<int, std::uint32_t>, std::unordered_set<BindingResourceKey, BindingResourceKeyHash>> arrays;
  for (const OwnedBinding& b : group.bindings) {
    if (std::holds_alternative<binding::Data>(b.resource)) continue;
    std::pair<int, std::uint32_t> array{0, b.binding};
    if (const auto* t = std::get_if<binding::TextureViewResource>(&b.resource))
      array = {1, code(texture_kind_of(t->dimension))};
    else if (const auto* s = std::get_if<binding::SamplerResource>(&b.resource))
      array = {1, code(sampler_kind_of(s->type))};
    arrays[array].insert(key_of(b.resource));
  }
  std::vector<std::uint32_t> out;
  for (const auto& [array, keys] : arrays) out.push_back(static_cast<std::uint32_t>(keys.size()));
  return out;
}

// Creates the arrays, data buffers and tables empty; later calls fill them but add no new ones.
// Each buffer, shader buffer and data buffer position needs a spec with the same bindless index,
// and a data buffer's spec also needs a size; otherwise the program stops.
BindlessSlab::BindlessSlab(const MaterialBindlessDescriptor& descriptor) {
  auto spec_for = [&](BindlessIndex i) -> const BindlessBufferSpec& {
    for (const BindlessBufferSpec& s : descriptor.buffers)
      if (s.bindless_index == i) return s;
    fw::fatal("Bindless buffer descriptor matching that bindless index should be present");
  };
  for (BindlessIndex i = 0; i < descriptor.resources.size(); ++i) {
    const BindlessResourceKind kind = descriptor.resources[i];
    if (kind == BindlessResourceKind::None) continue;
    if (kind == BindlessResourceKind::Buffer || kind == BindlessResourceKind::ShaderBuffer) {
      BindlessBindingArray a;
      a.binding_number = spec_for(i).binding_number;
      a.kind = kind;
      (kind == BindlessResourceKind::Buffer ? buffers_ : shader_buffers_)[i] = std::move(a);
    } else if (is_sampler_kind(kind) || is_texture_kind(kind)) {
      // Positions of the same kind share one array. A second position of that kind replaces the
      // array with an identical one, which loses nothing because nothing has been allocated yet.
      BindlessBindingArray a;
      a.binding_number = bindless_binding_number(kind);
      a.kind = kind;
      (is_sampler_kind(kind) ? samplers_ : textures_)[code(kind)] = std::move(a);
    } else if (kind == BindlessResourceKind::DataBuffer) {
      const BindlessBufferSpec& spec = spec_for(i);
      if (!spec.size) fw::fatal("Data buffers should have a size");
      BindlessDataBuffer d;
      d.binding_number = spec.binding_number;
      d.element_size = static_cast<std::uint32_t>(*spec.size);
      d.dirty = BindlessDirty::NeedsUpload;
      data_buffers_[i] = std::move(d);
    }
  }
  // The tables keep the descriptor's order, and table_value searches them by binary search, so the
  // descriptor must list them by ascending first index.
  for (const BindlessIndexTableSpec& t : descriptor.index_tables) index_tables_.push_back(BindlessIndexTable::create(t));
}

// Picks the array by position for buffers and by kind for textures and samplers, where the
// position plays no part. Null means the descriptor declared no such array, or that the resource
// is plain data.
BindlessBindingArray* BindlessSlab::array_for(const OwnedBindingResource& r, BindlessIndex i) {
  if (std::holds_alternative<Buffer>(r)) {
    auto it = buffers_.find(i);
    return it == buffers_.end() ? nullptr : &it->second;
  }
  if (std::holds_alternative<binding::ShaderBufferHandle>(r)) {
    auto it = shader_buffers_.find(i);
    return it == shader_buffers_.end() ? nullptr : &it->second;
  }
  if (const auto* t = std::get_if<binding::TextureViewResource>(&r)) {
    auto it = textures_.find(code(texture_kind_of(t->dimension)));
    return it == textures_.end() ? nullptr : &it->second;
  }
  if (const auto* s = std::get_if<binding::SamplerResource>(&r)) {
    auto it = samplers_.find(code(sampler_kind_of(s->type)));
    return it == samplers_.end() ? nullptr : &it->second;
  }
  return nullptr;
}

// All refusals come before the first change to the slab, so a returned group leaves the slab as it
// was and can be offered to another one. After that point a mismatch with the descriptor stops the
// program rather than leaving a half-filled slot.
std::variant<std::uint32_t, UnpreparedBindGroup> BindlessSlab::try_allocate(UnpreparedBindGroup group,
                                                                            std::uint32_t capacity) {
  // 1. What is already here, and how many new resources are needed.
  std::unordered_map<BindlessIndex, std::uint32_t> present;
  // An upper bound: a new resource bound at two positions of one array adds two here but takes one
  // element below. Plain data adds nothing.
  std::uint32_t needed = 0;
  for (const OwnedBinding& b : group.bindings) {
    if (std::holds_alternative<binding::Data>(b.resource)) continue;
    BindlessBindingArray* array = array_for(b.resource, b.binding);
    if (!array) {
      if (std::holds_alternative<Buffer>(b.resource)) {
        FW_ERROR(TARGET, "Binding array wasn't present for buffer at index {}", index_text(b.binding));
        return group;
      }
      if (std::holds_alternative<binding::ShaderBufferHandle>(b.resource)) {
        FW_ERROR(TARGET, "Binding array wasn't present for shader buffer at index {}", index_text(b.binding));
        return group;
      }
      if (std::holds_alternative<binding::TextureViewResource>(b.resource)) fw::fatal("Missing binding array for texture");
      fw::fatal("Missing binding array for sampler");
    }
    if (auto it = array->resource_to_slot.find(key_of(b.resource)); it != array->resource_to_slot.end())
      present[b.binding] = it->second;
    else
      ++needed;
  }
  // 2. Capacity; an empty slab takes anything.
  if (allocated_resource_count_ != 0 && std::uint64_t(allocated_resource_count_) + needed > capacity) {
    // With a capacity of 2048 and 2047 resources held, a material needing one new resource still
    // fits and one needing two is turned away. A material whose resources are all here already
    // needs zero and fits a full slab.
    FW_TRACE(TARGET, "Slab is full, can't allocate");
    return group;
  }
  // 3. Slot.
  std::uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    if (live_allocation_count_ >= MAX_SLOTS) {
      FW_TRACE(TARGET, "Slab material bind group slot would overflow, can't allocate");
      return group;
    }
    // With no freed slot waiting, the live slots are exactly 0 to count - 1, so the count is the
    // next unused number. This holds as long as free returns each slot once.
    slot = live_allocation_count_;
  }
  ++live_allocation_count_;
  // 4. Insertion.
  std::vector<std::pair<BindlessIndex, std::uint32_t>> allocated;
  for (const OwnedBinding& b : group.bindings) {
    if (const auto* data = std::get_if<binding::Data>(&b.resource)) {
      // present holds positions of non-data resources, so a hit means the group uses one position
      // both for plain data and for something else.
      if (present.count(b.binding)) fw::fatal("Data buffers can't be deduplicated");
      auto it = data_buffers_.find(b.binding);
      if (it == data_buffers_.end()) fw::fatal("Data buffer binding array should exist");
      BindlessDataBuffer& d = it->second;
      std::uint32_t record;
      if (!d.free_slots.empty()) {
        record = d.free_slots.back();
        d.free_slots.pop_back();
      } else {
        // The same reasoning as for slots: len plus the number of free records equals the records
        // ever handed out, so with no free record len is the first unused one.
        record = d.len;
      }
      const std::span<const std::byte> bytes = bytes_of(group, *data);
      if (bytes.size() != d.element_size)
        fw::fatal("Plain data of " + std::to_string(bytes.size()) + " bytes does not fit a record of " +
                  std::to_string(d.element_size));
      // Records are packed without gaps. With an element size of 48, record 2 occupies bytes 96 to
      // 143 and the buffer must hold at least 144.
      const std::size_t end = std::size_t(record + 1) * d.element_size;
      if (d.buffer.values.size() < end) d.buffer.values.resize(end, std::byte{0});
      if (!bytes.empty()) std::memcpy(d.buffer.values.data() + std::size_t(record) * d.element_size, bytes.data(), bytes.size());
      ++d.len;
      d.dirty = BindlessDirty::NeedsReserve;
      allocated.emplace_back(b.binding, record);
      continue;
    }
    BindlessBindingArray* array = array_for(b.resource, b.binding);
    if (!array) {
      if (std::holds_alternative<Buffer>(b.resource)) fw::fatal("Buffer binding array should exist");
      if (std::holds_alternative<binding::ShaderBufferHandle>(b.resource)) fw::fatal("Shader buffer binding array should exist");
      if (std::holds_alternative<binding::TextureViewResource>(b.resource)) fw::fatal("Texture array should exist");
      fw::fatal("Sampler should exist");
    }
    const BindingResourceKey key = key_of(b.resource);
    std::uint32_t element;
    // Looked up again instead of relying on present, because an earlier binding of this same group
    // may have just added the resource.
    if (auto it = array->resource_to_slot.find(key); it != array->resource_to_slot.end()) {
      element = it->second;
      if (!array->bindings[element]) fw::fatal("A slot in the resource_to_slot map should have a value");
      ++array->bindings[element]->ref_count;
    } else {
      if (!array->free_slots.empty()) {
        element = array->free_slots.back();
        array->free_slots.pop_back();
      } else {
        // No free element means that the array has no holes, so the new element goes at its end.
        element = static_cast<std::uint32_t>(array->bindings.size());
      }
      array->resource_to_slot.emplace(key, element);
      if (array->bindings.size() <= element) array->bindings.resize(element + 1);
      array->bindings[element] = std::visit(
          [](const auto& r) -> BindlessBinding {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, binding::Data>) {
              fw::fatal("plain data has no binding array");
            } else {
              return BindlessBinding{r, 1};
            }
          },
          b.resource);
      ++array->len;
      // Counted once per new element: a resource bound at two positions of
      // one array is one resource.
      ++allocated_resource_count_;
    }
    allocated.emplace_back(b.binding, element);
  }
  // 5. The slot's row of every index table.
  for (BindlessIndexTable& t : index_tables_) {
    // Rows lie one after another by slot. In a table with first 4 and rows of 6 values, position 5
    // of slot 2 is stored at 2 * 6 + 1 = 13. Each table takes the positions in its own range and
    // ignores the others.
    const std::uint32_t row = t.row_length();
    const std::size_t end = std::size_t(slot + 1) * row;
    if (t.buffer.values.size() < end) t.buffer.values.resize(end, 0u);
    for (const auto& [i, value] : allocated)
      if (i >= t.first && i < t.end) t.buffer.values[std::size_t(slot) * row + (i - t.first)] = value;
    t.dirty = BindlessDirty::NeedsReserve;
  }
  // Dropped even if no resource was new, since the tables may have grown and the next prepare may
  // give them another GPU buffer.
  bind_group_.reset();
  return slot;
}

// Finds the last table that starts at or before the index, then checks that the index lies below
// its end. With tables starting at 0 and 32, index 40 leads to the second and index 10 to the
// first. The value is whatever the row holds and does not tell whether the slot is in use.
std::optional<std::uint32_t> BindlessSlab::table_value(std::uint32_t slot, BindlessIndex index) const {
  auto it = std::upper_bound(index_tables_.begin(), index_tables_.end(), index,
                             [](BindlessIndex i, const BindlessIndexTable& t) { return i < t.first; });
  if (it == index_tables_.begin()) return std::nullopt;
  const BindlessIndexTable& t = *std::prev(it);
  if (index >= t.end) return std::nullopt;
  const std::size_t at = std::size_t(slot) * t.row_length() + (index - t.first);
  if (at >= t.buffer.values.size()) return std::nullopt;
  return t.buffer.values[at];
}

// Walks the descriptor's positions and looks up each one's element in the slot's row, so the
// caller needs no copy of the material's bindings. The slot must be live and the descriptor the
// one the slab was built from.
void BindlessSlab::free(std::uint32_t slot, const MaterialBindlessDescriptor& descriptor) {
  for (BindlessIndex i = 0; i < descriptor.resources.size(); ++i) {
    const std::optional<std::uint32_t> element = table_value(slot, i);
    if (!element) continue;
    const BindlessResourceKind kind = descriptor.resources[i];
    if (kind == BindlessResourceKind::None) continue;
    if (kind == BindlessResourceKind::DataBuffer) {
      auto it = data_buffers_.find(i);
      if (it == data_buffers_.end()) fw::fatal("Data buffer should exist with that bindless index");
      // The old bytes stay in the record. The next owner overwrites all of them, because
      // try_allocate insists on data of exactly one record's size.
      it->second.free_slots.push_back(*element);
      --it->second.len;
      continue;
    }
    BindlessBindingArray* array = nullptr;
    if (kind == BindlessResourceKind::Buffer) {
      auto it = buffers_.find(i);
      if (it == buffers_.end()) fw::fatal("Buffer should exist with that bindless index");
      array = &it->second;
    } else if (kind == BindlessResourceKind::ShaderBuffer) {
      auto it = shader_buffers_.find(i);
      if (it == shader_buffers_.end()) fw::fatal("Shader buffer should exist with that bindless index");
      array = &it->second;
    } else if (is_sampler_kind(kind)) {
      auto it = samplers_.find(code(kind));
      if (it == samplers_.end()) fw::fatal("Sampler array should exist");
      array = &it->second;
    } else {
      auto it = textures_.find(code(kind));
      if (it == textures_.end()) fw::fatal("Texture array should exist");
      array = &it->second;
    }
    if (*element >= array->bindings.size() || !array->bindings[*element])
      fw::fatal("Attempted to free an already-freed binding");
    BindlessBinding& b = *array->bindings[*element];
    // References count bindings, not materials: a material with one view at two positions added
    // two, and this loop passes both positions and takes both away.
    if (--b.ref_count == 0) {
      // The key has to go together with the element. If it stayed, a later allocation of the same
      // resource would find an empty element and stop the program. The map is keyed by resource,
      // so finding the element's entry takes a scan.
      std::erase_if(array->resource_to_slot, [&](const auto& kv) { return kv.second == *element; });
      // Leaves a hole instead of moving later elements down, because other slots' rows refer to
      // those elements by number. bind_group_entries puts a fallback in the hole.
      array->bindings[*element].reset();
      array->free_slots.push_back(*element);
      --array->len;
      --allocated_resource_count_;
    }
  }
  bind_group_.reset();
  // The slot's row is not cleared; it keeps its old numbers until an allocation reuses the slot.
  free_slots_.push_back(slot);
  --live_allocation_count_;
}

// Works in two passes, first comparing the resources and then writing the data, so a false result
// means that nothing was changed. Bindings outside the tables' ranges take no part in either pass.
bool BindlessSlab::try_update_in_place(std::uint32_t slot, const UnpreparedBindGroup& group) {
  if (index_tables_.empty()) return true;
  for (const BindlessIndexTable& t : index_tables_) {
    for (const OwnedBinding& b : group.bindings) {
      if (b.binding < t.first || b.binding >= t.end) continue;
      if (std::holds_alternative<binding::Data>(b.resource)) continue;
      // A shader buffer inside a table's range rules out the in-place path, even if its handle is
      // the same as before.
      if (std::holds_alternative<binding::ShaderBufferHandle>(b.resource)) return false;
      const std::optional<std::uint32_t> e = table_value(slot, b.binding);
      BindlessBindingArray* array = array_for(b.resource, b.binding);
      if (!e || !array || *e >= array->bindings.size() || !array->bindings[*e]) return false;
      const BindlessBinding& held = *array->bindings[*e];
      BindingResourceKey now = key_of(b.resource);
      BindingResourceKey was;
      // Wrapping the held resource in the variant again lets key_of build both sides, so the
      // comparison uses the same identity as deduplication does.
      std::visit([&](const auto& r) { was = key_of(OwnedBindingResource(r)); }, held.resource);
      if (!(now == was)) return false;
    }
  }
  for (const BindlessIndexTable& t : index_tables_) {
    for (const OwnedBinding& b : group.bindings) {
      const auto* data = std::get_if<binding::Data>(&b.resource);
      if (!data || b.binding < t.first || b.binding >= t.end) continue;
      auto it = data_buffers_.find(b.binding);
      if (it == data_buffers_.end()) fw::fatal("Data buffer should exist if we're in the fast path");
      BindlessDataBuffer& d = it->second;
      const std::span<const std::byte> bytes = bytes_of(group, *data);
      if (bytes.size() != d.element_size)
        fw::fatal("Plain data of " + std::to_string(bytes.size()) + " bytes does not fit a record of " +
                  std::to_string(d.element_size));
      const std::uint32_t record = table_value(slot, b.binding).value_or(0);
      const std::size_t end = std::size_t(record + 1) * d.element_size;
      if (d.buffer.values.size() < end) d.buffer.values.resize(end, std::byte{0});
      if (!bytes.empty()) std::memcpy(d.buffer.values.data() + std::size_t(record) * d.element_size, bytes.data(), bytes.size());
      // Raises Clean alone. Lowering NeedsReserve to NeedsUpload would make prepare skip the room
      // that an earlier allocation in the same frame still needs.
      if (d.dirty == BindlessDirty::Clean) d.dirty = BindlessDirty::NeedsUpload;
    }
  }
  return true;
}

// Reserving comes before building because the entries refer to the GPU buffers of the tables and
// data. A reserve cannot leave an older bind group pointing at a replaced buffer: NeedsReserve is
// set in try_allocate, which drops the bind group too.
void BindlessSlab::prepare(const BindlessPrepareContext& ctx) {
  // 1. A changed shader buffer this slab binds drops the bind group.
  if (!ctx.changed_shader_buffers.empty() && bind_group_ && !shader_buffers_.empty()) {
    // The bind group holds the GPU buffers that the handles resolved to when it was built, so a
    // changed asset calls for resolving them again.
    bool hit = false;
    for (const auto& [i, array] : shader_buffers_)
      for (const auto& [key, element] : array.resource_to_slot) hit = hit || ctx.changed_shader_buffers.count(key.asset);
    if (hit) bind_group_.reset();
  }
  // 2. GPU room for grown tables and data.
  for (BindlessIndexTable& t : index_tables_) {
    if (t.dirty != BindlessDirty::NeedsReserve) continue;
    t.buffer.reserve(t.buffer.values.size(), ctx.device);
    t.dirty = BindlessDirty::NeedsUpload;
  }
  for (auto& [i, d] : data_buffers_) {
    if (d.dirty != BindlessDirty::NeedsReserve) continue;
    d.buffer.reserve(d.buffer.values.size(), ctx.device);
    d.dirty = BindlessDirty::NeedsUpload;
  }
  if (bind_group_) return;
  std::vector<gpu_api::BindGroupEntry> entries = bind_group_entries(ctx);
  // The descriptor below keeps a pointer into this local, which therefore has to live until
  // create_bind_group returns.
  const BindGroupLayout layout = ctx.pipeline_cache.get_bind_group_layout(ctx.layout);
  gpu_api::BindGroupDescriptor d;
  d.label = ctx.label;
  d.layout = &layout.object;
  d.entries = std::move(entries);
  bind_group_ = ctx.device.create_bind_group(d);
}

// Lists each array in element order with fallbacks in the holes, so the numbers stored in the
// index tables match positions in the bound arrays. The tables need their GPU buffers by now,
// which is why prepare reserves first.
std::vector<gpu_api::BindGroupEntry> BindlessSlab::bind_group_entries(const BindlessPrepareContext& ctx) const {
  const bool pad = (ctx.device.device.features().native & gpu_core::feature::PARTIALLY_BOUND_BINDING_ARRAY) == 0;
  auto padded = [&](auto& list, const auto& fallback) {
    if (!pad) return;
    // Refused at allocation: an array longer than the layout's count.
    if (list.size() > ctx.slab_capacity) fw::fatal("a bindless binding array holds more elements than the slab capacity");
    // Fills the tail up to the layout's count: 3 elements with a capacity of 2048 gain 2045
    // fallbacks. With partially bound arrays available, the list keeps its own length.
    list.resize(ctx.slab_capacity, fallback);
  };
  auto occurs = [&](BindlessResourceKind k) {
    return std::find(ctx.descriptor.resources.begin(), ctx.descriptor.resources.end(), k) != ctx.descriptor.resources.end();
  };
  std::vector<gpu_api::BindGroupEntry> entries;
  for (const BindlessIndexTable& t : index_tables_) {
    if (!t.buffer.buffer()) fw::fatal("Bindings buffer must exist");
    entries.push_back({t.binding_number, {gpu_api::BufferBinding{&t.buffer.buffer()->object, 0, std::nullopt}}});
  }
  // The order must follow the kinds numbered 3, 4 and 5, because the loop below picks by k - 3;
  // kind 4 gets the non-filtering sampler.
  const Sampler* fallback_samplers[3] = {&ctx.fallback_samplers.filtering, &ctx.fallback_samplers.non_filtering,
                                         &ctx.fallback_samplers.comparison};
  for (std::uint8_t k = 3; k <= 5; ++k) {
    const auto kind = static_cast<BindlessResourceKind>(k);
    if (!occurs(kind)) continue;
    const Sampler* fallback = fallback_samplers[k - 3];
    std::vector<const Sampler*> list;
    if (auto it = samplers_.find(k); it != samplers_.end()) {
      for (const auto& b : it->second.bindings)
        list.push_back(b ? &std::get<binding::SamplerResource>(b->resource).sampler : fallback);
    } else {
      list.push_back(fallback);
    }
    std::vector<const gpu_api::Sampler*> objects;
    for (const Sampler* s : list) objects.push_back(&s->object);
    padded(objects, &fallback->object);
    entries.push_back({bindless_binding_number(kind), {std::move(objects)}});
  }
  for (std::uint8_t k = 6; k <= 11; ++k) {
    const auto kind = static_cast<BindlessResourceKind>(k);
    if (!occurs(kind)) continue;
    const FallbackImage& f = ctx.fallback_image;
    const GpuImage* image = &f.d2;
    // The fallback has to have the same view dimension as the array whose holes it fills.
    switch (dimension_of(kind)) {
      case gpu_core::TextureViewDimension::D1: image = &f.d1; break;
      case gpu_core::TextureViewDimension::D2: image = &f.d2; break;
      case gpu_core::TextureViewDimension::D2Array: image = &f.d2_array; break;
      case gpu_core::TextureViewDimension::Cube: image = &f.cube; break;
      case gpu_core::TextureViewDimension::CubeArray: image = &f.cube_array; break;
      case gpu_core::TextureViewDimension::D3: image = &f.d3; break;
    }
    const gpu_api::TextureView* fallback = &image->texture_view.object;
    std::vector<const gpu_api::TextureView*> views;
    if (auto it = textures_.find(k); it != textures_.end()) {
      for (const auto& b : it->second.bindings)
        views.push_back(b ? &std::get<binding::TextureViewResource>(b->resource).view.object : fallback);
    } else {
      views.push_back(fallback);
    }
    padded(views, fallback);
    entries.push_back({bindless_binding_number(kind), {std::move(views)}});
  }
  for (const BindlessBufferSpec& spec : ctx.descriptor.buffers) {
    const bool is_buffer = buffers_.count(spec.bindless_index) != 0;
    const bool is_shader_buffer = !is_buffer && shader_buffers_.count(spec.bindless_index) != 0;
    // The specs also cover plain-data buffers, which are passed over here and added at the end.
    if (!is_buffer && !is_shader_buffer) continue;
    // Required for each buffer position, even when its array has no hole to fill.
    auto fb = ctx.fallback_buffers.find(spec.bindless_index);
    if (fb == ctx.fallback_buffers.end()) fw::fatal("Fallback buffer should exist");
    const Buffer& fallback = fb->second;
    std::vector<gpu_api::BufferBinding> list;
    std::uint32_t binding_number = 0;
    if (is_buffer) {
      const BindlessBindingArray& a = buffers_.at(spec.bindless_index);
      binding_number = a.binding_number;
      for (const auto& b : a.bindings)
        list.push_back({b ? &std::get<Buffer>(b->resource).object : &fallback.object, 0, std::nullopt});
    } else {
      const BindlessBindingArray& a = shader_buffers_.at(spec.bindless_index);
      binding_number = a.binding_number;
      // The slab stores handles for shader buffers and turns them into GPU buffers here, at build
      // time. Holes are passed on as empty entries so that later elements keep their numbers.
      std::vector<std::optional<fw::Handle<ShaderBuffer>>> slots;
      for (const auto& b : a.bindings) {
        if (b)
          slots.push_back(std::get<binding::ShaderBufferHandle>(b->resource).handle);
        else
          slots.push_back(std::nullopt);
      }
      list = resolve_bindless_buffer_bindings(slots, ctx.shader_buffers, fallback);
    }
    padded(list, gpu_api::BufferBinding{&fallback.object, 0, std::nullopt});
    entries.push_back({binding_number, {std::move(list)}});
  }
  std::vector<BindlessDataBinding> data;
  // The map's iteration order is unspecified, which does no harm because each entry carries its
  // own binding number.
  for (const auto& [i, d] : data_buffers_) data.push_back({d.binding_number, &d.buffer.buffer()});
  for (auto& e : data_buffer_bindings(data)) entries.push_back(std::move(e));
  return entries;
}

// Meant to follow prepare, which has by then moved NeedsReserve on to NeedsUpload. Clean buffers
// are skipped, so a slab without changes uploads nothing.
void BindlessSlab::write_buffers(const RenderDevice& device, const RenderQueue& queue) {
  for (BindlessIndexTable& t : index_tables_) {
    if (t.dirty == BindlessDirty::Clean) continue;
    t.buffer.write_buffer(device, queue);
    t.dirty = BindlessDirty::Clean;
  }
  // Data changed by try_update_in_place reaches the GPU here, while the existing bind group stays
  // in use.
  for (auto& [i, d] : data_buffers_) {
    if (d.dirty == BindlessDirty::Clean) continue;
    d.buffer.write_buffer(device, queue);
    d.dirty = BindlessDirty::Clean;
  }
}

}  // namespace kelvo::render
