#pragma once
// The building blocks a binned render phase keeps per bin and per batch set:
// the CPU-side bin of batchable entities (RenderBin), the compact index set
// of a bin's unbatchable entities, and the GPU bookkeeping of multi-draw
// bins (RenderBinGpuBuffers) that the GPU preprocessing passes read to turn
// retained bins into work items without rebuilding them every frame.
//
// Threads: owned by one render-world resource; no locks. Cost: every insert
// and remove by position is a swap removal or an append; the GPU
// bookkeeping's are a constant number of hash probes and swap removals.
// Failures: an entity binned twice, an entity missing from its bin and a bin
// or metadata index outside its vector stop the program (callers keep them
// consistent; the checks keep a broken caller from writing past a vector).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "fw/core/index_map.hpp"
#include "fw/ecs/entity.hpp"
#include "kelvo/render/render_resource/buffer_vec.hpp"

namespace kelvo::render {

// Maps keyed by an entity hash its 64-bit value with one multiplication.
struct EntityHash {
  std::size_t operator()(fw::Entity e) const noexcept {
    return static_cast<std::size_t>(e.to_bits() * 0x9E3779B97F4A7C15ull);
  }
};

template <class V>
using EntityHashMap = std::unordered_map<fw::Entity, V, EntityHash>;
template <class V>
using EntityIndexMap = fw::IndexMap<fw::Entity, V, EntityHash>;

// The extra index of one draw: none, a dynamic uniform offset, or a range of
// indirect-parameter records with an optional batch-set index.
struct ExtraDrawIndex {
  enum class Kind : std::uint8_t { None = 0, DynamicOffset = 1, IndirectParametersRange = 2 };
  Kind kind = Kind::None;
  std::uint32_t dynamic_offset = 0;
  std::optional<std::uint32_t> batch_set_index;
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  static ExtraDrawIndex none() { return {}; }
  static ExtraDrawIndex offset(std::uint32_t o) { return {Kind::DynamicOffset, o, std::nullopt, 0, 0}; }
  static ExtraDrawIndex indirect(std::optional<std::uint32_t> batch_set, std::uint32_t start, std::uint32_t end) {
    return {Kind::IndirectParametersRange, 0, batch_set, start, end};
  }
  // A dynamic offset, or none.
  static ExtraDrawIndex maybe_offset(std::optional<std::uint32_t> o) { return o ? offset(*o) : none(); }
  friend bool operator==(const ExtraDrawIndex&, const ExtraDrawIndex&) = default;
};

// One unbatchable entity's instance index and extra index.
struct UnbatchableEntityIndices {
  std::uint32_t instance_index = 0;
  ExtraDrawIndex extra_index;
  friend bool operator==(const UnbatchableEntityIndices&, const UnbatchableEntityIndices&) = default;
};

// Insertion-ordered main-world entity -> input uniform index, kept flat: one
// vector of entries and no hash index. The binned phase keeps each entity's
// position in its placement, so filing and re-filing an entity touch its
// entry and the bin's last one, not a per-bin table (re-binning a thousand
// of 100,000 entities a frame was bound by those tables' cache misses).
// Callers without a position use the by-entity forms, which search the bin.
class RenderBin {
public:
  using Entry = std::pair<fw::Entity, std::uint32_t>;

  static RenderBin from_entity(fw::Entity entity, std::uint32_t input_uniform_index);
  // At the end, or a new index for an entity already present (not moved).
  // Searches the bin: O(size).
  void insert(fw::Entity entity, std::uint32_t input_uniform_index);
  // The last entity takes the removed one's place; whether it was present.
  // Searches the bin: O(size).
  bool remove(fw::Entity entity);

  // Appends an entity the caller knows is absent; returns its position.
  std::uint32_t push(fw::Entity entity, std::uint32_t input_uniform_index);
  // A new input index for the entry at `position`, which must hold `entity`
  // (fatal otherwise, as for every position form).
  void set_index_at(std::uint32_t position, fw::Entity entity, std::uint32_t input_uniform_index);
  // Removes the entry at `position`, which must hold `entity`; the last
  // entry moves into its place and is returned (none when the removed entry
  // was the last).
  std::optional<fw::Entity> remove_at(std::uint32_t position, fw::Entity entity);

  bool is_empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  const std::vector<Entry>& entities() const noexcept { return entries_; }

private:
  void check_position(std::uint32_t position, fw::Entity entity) const;
  std::vector<Entry> entries_;
};

// The instance indices of a bin's unbatchable entities: empty; a sparse run
// of instance indices without dynamic offsets (with, when present,
// consecutive indirect-parameter indices from `first_indirect`); or a dense
// list, one entry per entity in insertion order.
class UnbatchableBinnedEntityIndexSet {
public:
  struct Sparse {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::optional<std::uint32_t> first_indirect;
    friend bool operator==(const Sparse&, const Sparse&) = default;
  };
  using Dense = std::vector<UnbatchableEntityIndices>;

  bool is_empty_state() const noexcept { return state_.index() == 0; }
  const Sparse* sparse() const noexcept { return std::get_if<Sparse>(&state_); }
  const Dense* dense() const noexcept { return std::get_if<Dense>(&state_); }

  // A sparse run grows while the entry continues it with the same kind of
  // extra index; otherwise the run is expanded into a dense list (with one
  // warning, since the renderer should never do that).
  void add(const UnbatchableEntityIndices& indices);
  // Empty stays empty, sparse becomes empty, dense keeps its storage.
  void clear();
  // The indices of the i-th entity; none for the empty state or past the
  // end of the run or list.
  std::optional<UnbatchableEntityIndices> indices_at(std::size_t i) const;

private:
  std::variant<std::monostate, Sparse, Dense> state_;
};

// One binned entity, as the GPU passes read it.
struct GpuRenderBinnedMeshInstance {
  std::uint32_t input_uniform_index = 0;
  std::uint32_t bin_index = 0;
  friend bool operator==(const GpuRenderBinnedMeshInstance&, const GpuRenderBinnedMeshInstance&) = default;
};
static_assert(sizeof(GpuRenderBinnedMeshInstance) == 8);

// One live bin of a multi-draw batch set.
struct BinMetadata {
  std::uint32_t indirect_parameters_offset = 0;
  std::uint32_t bin_index = 0;
  std::uint32_t instance_count = 0;
  friend bool operator==(const BinMetadata&, const BinMetadata&) = default;
};
static_assert(sizeof(BinMetadata) == 12);

// Main-world entity -> position of its entry in the render bin entries.
using BinEntityTable = EntityHashMap<std::uint32_t>;

inline constexpr std::uint32_t FREE_BIN_SLOT = 0xFFFFFFFFu;

// What RenderBinGpuBuffers::remove_entity did.
struct RemovedBinEntry {
  bool displaced = false;       // another entry moved into `position`
  std::uint32_t new_length = 0;  // of the render bin entries
  GpuRenderBinnedMeshInstance moved;
  std::uint32_t position = 0;
};

// The GPU bookkeeping of one multi-draw batch set.
struct RenderBinGpuBuffers {
  RawBufferVec<GpuRenderBinnedMeshInstance> render_bin_entries;
  RawBufferVec<BinMetadata> bin_metadata;
  RawBufferVec<std::uint32_t> bin_index_to_bin_metadata_index;
  // Words written only by the GPU (one per 256-bin chunk); the CPU keeps
  // their number and sizes the buffer from it when the set gets its jobs.
  std::uint32_t fan_buffer_length = 0;
  GpuOnlyBufferVec fan_buffer;

  RenderBinGpuBuffers();

  // Appends the entity's entry and counts it in the bin's metadata; returns
  // its position. Fatal when the entity is already in `table`.
  std::uint32_t insert_entity(BinEntityTable& table, fw::Entity entity, std::uint32_t input_uniform_index,
                              std::uint32_t bin_index);
  // Takes the entity out of `table` and its entry out of the entries (the
  // last entry moving into its place). Fatal "Entity not in bin" when absent.
  RemovedBinEntry remove_entity(BinEntityTable& table, std::uint32_t bin_index, fw::Entity entity);

  // The metadata record of a slot; fatal when the slot or its metadata index
  // lies outside the vectors.
  BinMetadata& metadata_of_slot(std::uint32_t bin_index);
};

}  // namespace kelvo::render
