/*
 * Keeps the bins of a multi-draw batch set in step between CPU tables and the value lists of the
 * GPU buffers, and supplies key hashes, failure text and the batch-set storage choice. A live bin
 * keeps its slot number, while its metadata record, its indirect parameters offset and its entity
 * entries sit in packed lists where the last element fills a gap. Insertion and removal therefore
 * repair the indices of whatever moved, and an index found out of step stops the program.
 */
#include "kelvo/render/render_phase/binned_render_phase.hpp"

#include <string>

#include "fw/core/fatal.hpp"
#include "fw/core/text.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

namespace {

// Bit 32 marks a present value, so a present 0 is mixed in as 4294967296 and an absent value as 0.
std::uint64_t hash_optional(std::uint64_t h, const std::optional<std::uint32_t>& v) {
  return fw::detail::hash_combine(h, v ? (std::uint64_t{1} << 32) | *v : 0);
}

}  // namespace

std::size_t PhaseBatchSetKey::hash() const noexcept {
  std::uint64_t h = fw::detail::fixed_hash_u64(pipeline);
  h = fw::detail::hash_combine(h, draw_function);
  h = hash_optional(h, material_bind_group_index);
  h = fw::detail::hash_combine(h, vertex_slab);
  h = hash_optional(h, index_slab);
  h = hash_optional(h, second_extra_slab);
  h = hash_optional(h, third_extra_slab);
  return static_cast<std::size_t>(h);
}

std::size_t OpaquePhaseBatchSetKey::hash() const noexcept {
  return static_cast<std::size_t>(hash_optional(base.hash(), lightmap_slab));
}

void fw_debug(std::string& out, const DrawFailure& failure) {
  switch (failure.kind) {
    case DrawFailure::Kind::RenderCommandFailure:
      out += "RenderCommandFailure(";
      fw::write_quoted(out, failure.message);
      out += ")";
      return;
    case DrawFailure::Kind::InvalidViewQuery: out += "InvalidViewQuery"; return;
    case DrawFailure::Kind::ViewEntityNotFound: out += "ViewEntityNotFound"; return;
  }
}

std::string debug_string(const DrawFailure& failure) {
  std::string out;
  fw_debug(out, failure);
  return out;
}

// The level fixes which list type the variant holds, so readers have to ask for the matching
// alternative.
PhaseBatchSets PhaseBatchSets::for_level(GpuPreprocessingLevel level) {
  PhaseBatchSets out;
  switch (level) {
    case GpuPreprocessingLevel::Off: out.sets.emplace<DynamicUniform>(); break;
    case GpuPreprocessingLevel::PreprocessOnly: out.sets.emplace<Direct>(); break;
    case GpuPreprocessingLevel::PreprocessAndCull: out.sets.emplace<IndirectMultiDraw>(); break;
  }
  return out;
}

// Only the active list is emptied; the alternative picked by for_level stays in place.
void PhaseBatchSets::clear() {
  std::visit([](auto& list) { list.clear(); }, sets);
}

BinEntityTable& BinnedRenderPhaseBins::table(std::uint32_t slot, const char* message) {
  if (slot >= slots.size() || !slots[slot]) fw::fatal(message);
  return *slots[slot];
}

const std::uint32_t* BinnedRenderPhaseBins::find_key(const PhaseBinKey& key) const {
  auto it = key_to_slot.find(key);
  return it == key_to_slot.end() ? nullptr : &it->second;
}

// The entity must not be in the bin yet, because gpu.insert_entity stops the program on a
// duplicate.
void BinnedRenderPhaseBins::slot_for_key(const PhaseBinKey& key, fw::Entity main, std::uint32_t input_uniform_index) {
  std::uint32_t slot;
  if (const std::uint32_t* found = find_key(key)) {
    slot = *found;
  } else {
    if (!free_slots.empty()) {
      // Reuse is last freed, first taken, which keeps the slot list from growing while a gap
      // exists.
      slot = free_slots.back();
      free_slots.pop_back();
    } else {
      slot = static_cast<std::uint32_t>(slots.size());
    }
    if (slot == slots.size()) {
      slots.emplace_back(BinEntityTable{});
    } else {
      if (slot > slots.size()) fw::fatal("Free bin slot " + std::to_string(slot) + " is outside the bin slots");
      slots[slot] = BinEntityTable{};
    }
    key_to_slot.emplace(key, slot);
    const auto offset = static_cast<std::uint32_t>(offset_to_bin.size());
    offset_to_bin.push_back(slot);
    auto& metadata = gpu.bin_metadata.values;
    auto& slot_to_metadata = gpu.bin_index_to_bin_metadata_index.values;
    const auto m = static_cast<std::uint32_t>(metadata.size());
    // The record starts at zero instances. It and the slot mapping must exist before
    // gpu.insert_entity, which finds the record through that mapping and counts the entity.
    metadata.push_back(BinMetadata{offset, slot, 0});
    if (slot == slot_to_metadata.size()) {
      slot_to_metadata.push_back(m);
    } else if (slot < slot_to_metadata.size()) {
      slot_to_metadata[slot] = m;
    } else {
      fw::fatal("Bin slot " + std::to_string(slot) + " is outside the bin-index-to-bin-metadata-index buffer");
    }
    // One fan word per started chunk of 256 slot indices.
    if ((slot + 255) / 256 == gpu.fan_buffer_length) ++gpu.fan_buffer_length;
  }
  const std::uint32_t position = gpu.insert_entity(table(slot, "Bin not present"), main, input_uniform_index, slot);
  ++instance_count;
  entry_entities.push_back(main);
  // entry_entities names the entity behind the GPU entry at the same position, so both lists must
  // grow together.
  if (entry_entities.size() != std::size_t{position} + 1) fw::fatal("Binned entity list out of step with its entries");
}

bool BinnedRenderPhaseBins::remove(const PhaseBinKey& key, fw::Entity main) {
  const std::uint32_t* found = find_key(key);
  if (!found) fw::fatal("Bin key not present");
  // Copied because erasing the key below destroys the map entry that found points into.
  const std::uint32_t slot = *found;
  BinEntityTable& bin = table(slot, "Bin not present");
  const RemovedBinEntry removed = gpu.remove_entity(bin, slot, main);
  if (removed.displaced) {
    if (entry_entities.empty()) fw::fatal("If an entity was displaced, the list of mesh instances must be nonempty");
    const fw::Entity moved = entry_entities.back();
    entry_entities.pop_back();
    if (removed.position >= entry_entities.size()) fw::fatal("Displaced entry outside the binned entity list");
    entry_entities[removed.position] = moved;
    // The entry that filled the gap can belong to another bin, so its own bin_index selects the
    // table whose position is corrected.
    table(removed.moved.bin_index, "Bin not present")[moved] = removed.position;
  } else if (!entry_entities.empty()) {
    entry_entities.pop_back();
  }
  --instance_count;

  // An emptied bin gives up its key, slot, metadata record and offset together; the slot itself
  // stays in the list as a free one.
  if (bin.empty()) {
    key_to_slot.erase(key);
    free_slots.push_back(slot);
    slots[slot].reset();
    auto& slot_to_metadata = gpu.bin_index_to_bin_metadata_index.values;
    auto& metadata = gpu.bin_metadata.values;
    const std::uint32_t m = slot_to_metadata[slot];
    if (m >= metadata.size()) fw::fatal("Bin metadata index " + std::to_string(m) + " is outside the bin metadata");
    slot_to_metadata[slot] = FREE_BIN_SLOT;
    const std::uint32_t offset = metadata[m].indirect_parameters_offset;
    if (m + 1 != metadata.size()) {
      metadata[m] = metadata.back();
      const std::uint32_t moved_slot = metadata[m].bin_index;
      if (moved_slot >= slot_to_metadata.size()) fw::fatal("Moved bin slot is outside the bin slots");
      slot_to_metadata[moved_slot] = m;
    }
    metadata.pop_back();
    if (offset >= offset_to_bin.size()) fw::fatal("Indirect parameters offset is outside the bin offsets");
    // Metadata must be repaired first, since this step looks up a record by slot. With slots 0, 1,
    // 2 at offsets 0, 1, 2, emptying slot 0 moves slot 2 to offset 0 and leaves offset_to_bin as
    // 2, 1.
    if (offset + 1 != offset_to_bin.size()) {
      offset_to_bin[offset] = offset_to_bin.back();
      gpu.metadata_of_slot(offset_to_bin[offset]).indirect_parameters_offset = offset;
    }
    offset_to_bin.pop_back();
  }
  // True tells the caller that the whole batch set has no bins left.
  return is_empty();
}

// Needs a render device with the native count feature and a backend other than Dx12; without a
// device the answer is false.
bool count_buffer_multi_draw_supported(const fw::World& world) {
  const auto* device = world.get_resource<RenderDevice>();
  if (!device) return false;
  if ((device->device.features().native & gpu_core::feature::MULTI_DRAW_INDIRECT_COUNT) == 0) return false;
  return device->device.adapter_info().backend != gpu_core::BackendKind::Dx12;
}

}  // namespace kelvo::render
