/*
 * Stores the entities of render bins and the draw indices of unbatchable ones. Entity lists are
 * unordered: a removal moves the last entry into the gap and reports what moved, so that callers
 * holding positions can correct them. Unbatchable indices are kept as a compact run while they
 * stay consecutive and become a full list otherwise. The GPU-side buffers share one entry list
 * among the bins of a batch set, with a metadata record per bin that counts its instances.
 */
#include "kelvo/render/render_phase/render_bin.hpp"

#include <string>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"

namespace kelvo::render {

namespace {
constexpr const char* LOG_TARGET = "volmar_render::render_phase";
}

RenderBin RenderBin::from_entity(fw::Entity entity, std::uint32_t input_uniform_index) {
  RenderBin bin;
  bin.insert(entity, input_uniform_index);
  return bin;
}

// Scans the whole bin so that an entity already present gets its index replaced instead of a
// second entry.
void RenderBin::insert(fw::Entity entity, std::uint32_t input_uniform_index) {
  for (Entry& e : entries_) {
    if (e.first == entity) {
      e.second = input_uniform_index;
      return;
    }
  }
  entries_.emplace_back(entity, input_uniform_index);
}

// Finds the position by a linear scan. The moved entity is not reported, so this suits callers
// that keep no positions.
bool RenderBin::remove(fw::Entity entity) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first != entity) continue;
    (void)remove_at(static_cast<std::uint32_t>(i), entity);
    return true;
  }
  return false;
}

// Appends without looking for a duplicate; the caller must know that the entity is absent. The
// returned position stays right until a removal moves this entry.
std::uint32_t RenderBin::push(fw::Entity entity, std::uint32_t input_uniform_index) {
  entries_.emplace_back(entity, input_uniform_index);
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

// A remembered position goes stale if a move was not recorded, so the entity is compared as well
// as the range, before anything is changed.
void RenderBin::check_position(std::uint32_t position, fw::Entity entity) const {
  if (position >= entries_.size()) {
    fw::fatal("Render bin position " + std::to_string(position) + " is outside the bin's " +
              std::to_string(entries_.size()) + " entities");
  }
  if (entries_[position].first != entity) {
    fw::fatal("Render bin position " + std::to_string(position) + " holds " + fw::to_string(entries_[position].first) +
              ", not " + fw::to_string(entity));
  }
}

void RenderBin::set_index_at(std::uint32_t position, fw::Entity entity, std::uint32_t input_uniform_index) {
  check_position(position, entity);
  entries_[position].second = input_uniform_index;
}

// Returns the entity now standing at the given position, whose recorded position the caller must
// update, or nothing when the last entry was removed. Removing position 0 of A, B, C leaves C, B
// and returns C.
std::optional<fw::Entity> RenderBin::remove_at(std::uint32_t position, fw::Entity entity) {
  check_position(position, entity);
  std::optional<fw::Entity> moved;
  if (position + 1 != entries_.size()) {
    entries_[position] = entries_.back();
    moved = entries_[position].first;
  }
  entries_.pop_back();
  return moved;
}

// The first entry picks the form: a dynamic offset starts a dense list, while no extra index or an
// indirect range starts a run of length one.
void UnbatchableBinnedEntityIndexSet::add(const UnbatchableEntityIndices& e) {
  using Kind = ExtraDrawIndex::Kind;
  if (std::holds_alternative<std::monostate>(state_)) {
    if (e.extra_index.kind == Kind::DynamicOffset) {
      state_ = Dense{e};
    } else {
      std::optional<std::uint32_t> first;
      if (e.extra_index.kind == Kind::IndirectParametersRange) first = e.extra_index.start;
      state_ = Sparse{e.instance_index, e.instance_index + 1, first};
    }
    return;
  }
  if (auto* run = std::get_if<Sparse>(&state_)) {
    const bool next_instance = e.instance_index == run->end;
    // Both numbers must advance in step. A run over instances 10 to 12, end excluded, with first
    // indirect index 40 accepts only instance 12 with indirect start 42; a run without indirect
    // parameters accepts only entries without an extra index.
    const bool continues =
        next_instance &&
        ((!run->first_indirect && e.extra_index.kind == Kind::None) ||
         (run->first_indirect && e.extra_index.kind == Kind::IndirectParametersRange &&
          e.extra_index.start == *run->first_indirect + (run->end - run->start)));
    if (continues) {
      ++run->end;
      return;
    }
    FW_WARN(LOG_TARGET,
            "Unbatchable binned entity index set was demoted from sparse to dense. This is a bug in the renderer. "
            "Please report it.");
    Dense list;
    list.reserve(run->end - run->start + 1);
    // Expands the run into the entries it stood for before the new one is appended, so positions
    // seen through indices_at stay the same.
    for (std::uint32_t k = 0; k < run->end - run->start; ++k) {
      ExtraDrawIndex extra;
      if (run->first_indirect) extra = ExtraDrawIndex::indirect(std::nullopt, *run->first_indirect + k, *run->first_indirect + k + 1);
      list.push_back(UnbatchableEntityIndices{run->start + k, extra});
    }
    list.push_back(e);
    state_ = std::move(list);
    return;
  }
  std::get<Dense>(state_).push_back(e);
}

void UnbatchableBinnedEntityIndexSet::clear() {
  if (auto* list = std::get_if<Dense>(&state_)) {
    // A dense set stays dense after clearing, so later entries are appended to the list even when
    // they are consecutive. Only a run returns to the empty state, where the form is chosen again.
    list->clear();
  } else {
    state_ = std::monostate{};
  }
}

// Rebuilds the i-th entry from the run, or copies it from the list; an index past the end, or an
// empty set, gives nothing.
std::optional<UnbatchableEntityIndices> UnbatchableBinnedEntityIndexSet::indices_at(std::size_t i) const {
  if (const auto* run = std::get_if<Sparse>(&state_)) {
    if (i >= run->end - run->start) return std::nullopt;
    // The bounds check above has shown that i fits in 32 bits.
    const auto k = static_cast<std::uint32_t>(i);
    ExtraDrawIndex extra;
    if (run->first_indirect) extra = ExtraDrawIndex::indirect(std::nullopt, *run->first_indirect + k, *run->first_indirect + k + 1);
    return UnbatchableEntityIndices{run->start + k, extra};
  }
  if (const auto* list = std::get_if<Dense>(&state_)) {
    if (i >= list->size()) return std::nullopt;
    return (*list)[i];
  }
  return std::nullopt;
}

RenderBinGpuBuffers::RenderBinGpuBuffers()
    : render_bin_entries(gpu_core::buffer_usage::STORAGE, "render bin entry buffer"),
      bin_metadata(gpu_core::buffer_usage::STORAGE, "bin metadata buffer"),
      bin_index_to_bin_metadata_index(gpu_core::buffer_usage::STORAGE, "bin-index-to-bin-metadata-index buffer"),
      fan_buffer(4, gpu_core::buffer_usage::STORAGE, "fan buffer") {}

// Two lookups are needed because slots keep their numbers while metadata records move to stay
// packed. The reference must not be held across a change to the metadata list.
BinMetadata& RenderBinGpuBuffers::metadata_of_slot(std::uint32_t bin_index) {
  auto& slots = bin_index_to_bin_metadata_index.values;
  if (bin_index >= slots.size()) {
    fw::fatal("Bin index " + std::to_string(bin_index) + " is outside the " + std::to_string(slots.size()) +
              " bin slots");
  }
  const std::uint32_t m = slots[bin_index];
  if (m >= bin_metadata.values.size()) {
    fw::fatal("Bin metadata index " + std::to_string(m) + " of bin " + std::to_string(bin_index) +
              " is outside the " + std::to_string(bin_metadata.values.size()) + " bin metadata records");
  }
  return bin_metadata.values[m];
}

std::uint32_t RenderBinGpuBuffers::insert_entity(BinEntityTable& table, fw::Entity entity,
                                                 std::uint32_t input_uniform_index, std::uint32_t bin_index) {
  BinMetadata& metadata = metadata_of_slot(bin_index);
  // Taken before the push, so it is the index that the new entry will get.
  const auto position = static_cast<std::uint32_t>(render_bin_entries.values.size());
  if (!table.emplace(entity, position).second) {
    fw::fatal("Binning main entity " + fw::to_string(entity) + " when it was already binned. This should never happen.");
  }
  render_bin_entries.values.push_back(GpuRenderBinnedMeshInstance{input_uniform_index, bin_index});
  ++metadata.instance_count;
  return position;
}

// Only the table, the count and the entry list change here. The caller has to correct the position
// of the displaced entity and retire the bin if it became empty.
RemovedBinEntry RenderBinGpuBuffers::remove_entity(BinEntityTable& table, std::uint32_t bin_index, fw::Entity entity) {
  auto it = table.find(entity);
  if (it == table.end()) fw::fatal("Entity not in bin");
  const std::uint32_t position = it->second;
  table.erase(it);
  BinMetadata& metadata = metadata_of_slot(bin_index);
  auto& entries = render_bin_entries.values;
  if (position >= entries.size()) {
    fw::fatal("Render bin entry " + std::to_string(position) + " is outside the " + std::to_string(entries.size()) +
              " entries");
  }
  --metadata.instance_count;
  RemovedBinEntry out;
  out.position = position;
  // When the removed entry is the last one nothing moves and displaced keeps its initial value.
  // Otherwise moved carries the bin index of the shifted entry, which may differ from the bin
  // being emptied.
  if (position + 1 != entries.size()) {
    entries[position] = entries.back();
    out.displaced = true;
    out.moved = entries[position];
  }
  entries.pop_back();
  out.new_length = static_cast<std::uint32_t>(entries.size());
  return out;
}

}  // namespace kelvo::render
