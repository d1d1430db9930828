#pragma once
// The binned render phase: one view's retained list of what it draws for one
// phase-item type. Entities are filed first by a batch-set key (the state
// that forces a new draw call) and then by a bin key (the mesh). The bins
// persist from frame to frame: queueing adds an entity when it becomes
// visible or changes and removes it when it stops being drawn or changes
// again; only the batch sets (this frame's draw calls) are rebuilt.
//
// The bin maps are insertion-ordered (a dense list beside a hash index,
// swap removal); the phase's sort puts them into ascending key order once a
// frame, so batch building and drawing follow the keys.
//
// Threads: a render-world resource, used by one system at a time; no locks.
// Cost: add and remove are a constant number of hash probes and swap
// removals (a batched entity's placement keeps its position in its bin, so
// its bin is not searched); multi-draw slots are stable while their bin lives and reused
// last-freed first. Failures: broken internal invariants ("Bin key not
// present", "Bin not present", an out-of-range slot or metadata index) stop
// the program; bad requests (an unknown entity, a double remove) end quietly.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "fw/asset/asset_id.hpp"
#include "fw/core/hash.hpp"
#include "fw/core/index_map.hpp"
#include "fw/ecs/entity.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/render_phase/render_bin.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::render {

enum class GpuPreprocessingLevel : std::uint8_t { Off = 0, PreprocessOnly = 1, PreprocessAndCull = 2 };
enum class BinKind : std::uint8_t { MultiDraw = 0, Batched = 1, Unbatched = 2, NonMeshItem = 3 };

// The state that forces a new draw call. Ordered field by field, an absent
// optional before any present one.
struct PhaseBatchSetKey {
  std::uint64_t pipeline = 0;
  DrawFunctionIndex draw_function = 0;
  std::optional<std::uint32_t> material_bind_group_index;
  std::uint32_t vertex_slab = 0;
  std::optional<std::uint32_t> index_slab;
  std::optional<std::uint32_t> second_extra_slab;
  std::optional<std::uint32_t> third_extra_slab;

  friend bool operator==(const PhaseBatchSetKey&, const PhaseBatchSetKey&) = default;
  friend std::strong_ordering operator<=>(const PhaseBatchSetKey&, const PhaseBatchSetKey&) = default;
  std::size_t hash() const noexcept;
};

// The batch-set key of the opaque 3D item: the lightmap slab compared last.
struct OpaquePhaseBatchSetKey {
  PhaseBatchSetKey base;
  std::optional<std::uint32_t> lightmap_slab;

  std::uint64_t pipeline_id() const noexcept { return base.pipeline; }
  friend bool operator==(const OpaquePhaseBatchSetKey&, const OpaquePhaseBatchSetKey&) = default;
  friend std::strong_ordering operator<=>(const OpaquePhaseBatchSetKey&, const OpaquePhaseBatchSetKey&) = default;
  std::size_t hash() const noexcept;
};

// The pipeline and draw function of either key form.
inline std::uint64_t key_pipeline(const PhaseBatchSetKey& k) noexcept { return k.pipeline; }
inline std::uint64_t key_pipeline(const OpaquePhaseBatchSetKey& k) noexcept { return k.base.pipeline; }
inline DrawFunctionIndex key_draw_function(const PhaseBatchSetKey& k) noexcept { return k.draw_function; }
inline DrawFunctionIndex key_draw_function(const OpaquePhaseBatchSetKey& k) noexcept { return k.base.draw_function; }

// The mesh's asset id, ordered as asset ids are.
struct PhaseBinKey {
  fw::UntypedAssetId asset_id;
  friend bool operator==(const PhaseBinKey&, const PhaseBinKey&) = default;
  friend std::strong_ordering operator<=>(const PhaseBinKey&, const PhaseBinKey&) = default;
};

}  // namespace kelvo::render

template <>
struct std::hash<kelvo::render::PhaseBatchSetKey> {
  std::size_t operator()(const kelvo::render::PhaseBatchSetKey& k) const noexcept { return k.hash(); }
};
template <>
struct std::hash<kelvo::render::OpaquePhaseBatchSetKey> {
  std::size_t operator()(const kelvo::render::OpaquePhaseBatchSetKey& k) const noexcept { return k.hash(); }
};
template <>
struct std::hash<kelvo::render::PhaseBinKey> {
  std::size_t operator()(const kelvo::render::PhaseBinKey& k) const noexcept {
    return std::hash<fw::UntypedAssetId>{}(k.asset_id);
  }
};

namespace kelvo::render {

// A phase item's entities: its render-world entity and its main-world one.
struct PhaseEntity {
  fw::Entity render;
  fw::Entity main;
  friend bool operator==(const PhaseEntity&, const PhaseEntity&) = default;
};

// One draw call of a batched bin: its representative entities, its instance
// range and its extra index.
struct PhaseBatch {
  PhaseEntity representative;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  ExtraDrawIndex extra_index;
  friend bool operator==(const PhaseBatch&, const PhaseBatch&) = default;
};

// The indirect draws of one batch set, built by the GPU batch-set building.
// The three first indices name where a cached multi-draw set's GPU-written
// work items, draw slots and output records start (0 for other sets).
struct PhaseIndirectBatchSet {
  PhaseBinKey first_bin;
  PhaseBatch first_batch;
  std::uint32_t batch_count = 0;
  std::uint32_t index = 0;
  std::uint32_t first_work_item_index = 0;
  std::uint32_t first_indirect_parameters_index = 0;
  std::uint32_t first_output_index = 0;
};

// The batches of one bin; one batch is held without a separate allocation.
class PhaseBatchList {
public:
  void push_back(const PhaseBatch& b) {
    if (size_ == 0) {
      first_ = b;
    } else {
      rest_.push_back(b);
    }
    ++size_;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const PhaseBatch& operator[](std::size_t i) const { return i == 0 ? first_ : rest_[i - 1]; }
  PhaseBatch& back() { return size_ == 1 ? first_ : rest_.back(); }

private:
  PhaseBatch first_;
  std::vector<PhaseBatch> rest_;
  std::size_t size_ = 0;
};

// This frame's draw calls, in the form the phase was created with.
struct PhaseBatchSets {
  using DynamicUniform = std::vector<PhaseBatchList>;
  using Direct = std::vector<PhaseBatch>;
  using IndirectMultiDraw = std::vector<PhaseIndirectBatchSet>;
  std::variant<DynamicUniform, Direct, IndirectMultiDraw> sets;

  static PhaseBatchSets for_level(GpuPreprocessingLevel level);
  void clear();
};

// A bin whose entities each draw on their own.
struct UnbatchableBin {
  EntityIndexMap<fw::Entity> entities;  // main-world -> render-world entity
  UnbatchableBinnedEntityIndexSet buffer_indices;
};

// A bin of items that are not meshes.
struct NonMeshBin {
  EntityIndexMap<fw::Entity> entities;
};

// The multi-draw bins of one batch set, with their GPU bookkeeping.
struct BinnedRenderPhaseBins {
  RenderBinGpuBuffers gpu;
  std::vector<std::optional<BinEntityTable>> slots;  // position = slot index
  std::vector<std::uint32_t> free_slots;              // last freed first
  std::vector<std::uint32_t> offset_to_bin;           // slot per indirect-parameters offset
  std::vector<fw::Entity> entry_entities;             // parallel to the render bin entries
  std::unordered_map<PhaseBinKey, std::uint32_t> key_to_slot;
  std::uint32_t instance_count = 0;

  // Finds or allocates the bin's slot and adds the entity to it.
  void slot_for_key(const PhaseBinKey& key, fw::Entity main, std::uint32_t input_uniform_index);
  const std::uint32_t* find_key(const PhaseBinKey& key) const;
  // Takes the entity out of the bin at `key`; releases the bin when it
  // empties. True when no bin of the batch set is live any more.
  bool remove(const PhaseBinKey& key, fw::Entity main);
  bool is_empty() const noexcept { return free_slots.size() == slots.size(); }
  // The live table of a slot; fatal for a free or out-of-range slot.
  BinEntityTable& table(std::uint32_t slot, const char* message);
};

template <class BatchSetKey>
struct CachedBinPlacement {
  BatchSetKey batch_set_key;
  PhaseBinKey bin_key;
  BinKind kind = BinKind::Batched;
  // A batched entity's position in its RenderBin (0 for the other kinds).
  std::uint32_t position = 0;
};

// The fields every binned phase item has, as handed to its draw function.
template <class BatchSetKeyT>
struct BinnedPhaseItem {
  using BatchSetKey = BatchSetKeyT;
  BatchSetKey batch_set_key;
  PhaseBinKey bin_key;
  PhaseEntity representative;
  std::uint32_t batch_start = 0;
  std::uint32_t batch_end = 0;
  ExtraDrawIndex extra_index;

  PhaseEntity entity() const noexcept { return representative; }
  std::uint64_t cached_pipeline() const noexcept { return key_pipeline(batch_set_key); }
  DrawFunctionIndex draw_function() const noexcept { return key_draw_function(batch_set_key); }
};

template <class BatchSetKey>
class BinnedRenderPhase {
public:
  using KeyPair = std::pair<BatchSetKey, PhaseBinKey>;
  using Placement = CachedBinPlacement<BatchSetKey>;

  PhaseBatchSets batch_sets;
  fw::IndexMap<BatchSetKey, BinnedRenderPhaseBins> multidraw_bins;
  fw::IndexMap<KeyPair, RenderBin> batched_bins;
  fw::IndexMap<KeyPair, UnbatchableBin> unbatched_bins;
  fw::IndexMap<KeyPair, NonMeshBin> non_mesh_bins;
  EntityHashMap<std::optional<Placement>> cached_placements;
  GpuPreprocessingLevel gpu_preprocessing = GpuPreprocessingLevel::Off;

  explicit BinnedRenderPhase(GpuPreprocessingLevel level)
      : batch_sets(PhaseBatchSets::for_level(level)), gpu_preprocessing(level) {}

  // Files the entity and records its placement. A caller moving an entity
  // to another bin removes it first: add never takes it out of a bin.
  void add(const BatchSetKey& batch_set_key, const PhaseBinKey& bin_key, PhaseEntity entity,
           std::uint32_t input_uniform_index, BinKind kind) {
    if (kind == BinKind::MultiDraw && gpu_preprocessing == GpuPreprocessingLevel::PreprocessOnly) kind = BinKind::Batched;
    std::optional<Placement>& placed = cached_placements[entity.main];
    std::uint32_t position = 0;
    switch (kind) {
      case BinKind::MultiDraw: {
        auto [at, inserted] = multidraw_bins.try_emplace(batch_set_key);
        (void)inserted;
        multidraw_bins.at_index(at).second.slot_for_key(bin_key, entity.main, input_uniform_index);
        break;
      }
      case BinKind::Batched: {
        const KeyPair pair{batch_set_key, bin_key};
        if (RenderBin* bin = batched_bins.get(pair)) {
          // Already filed here: a new index in place.
          if (placed && placed->kind == BinKind::Batched && placed->batch_set_key == batch_set_key &&
              placed->bin_key == bin_key) {
            position = placed->position;
            bin->set_index_at(position, entity.main, input_uniform_index);
          } else {
            position = bin->push(entity.main, input_uniform_index);
          }
        } else {
          batched_bins.insert_or_assign(pair, RenderBin::from_entity(entity.main, input_uniform_index));
        }
        break;
      }
      case BinKind::Unbatched: {
        auto [at, inserted] = unbatched_bins.try_emplace(KeyPair{batch_set_key, bin_key});
        (void)inserted;
        unbatched_bins.at_index(at).second.entities.insert_or_assign(entity.main, entity.render);
        break;
      }
      case BinKind::NonMeshItem: {
        auto [at, inserted] = non_mesh_bins.try_emplace(KeyPair{batch_set_key, bin_key});
        (void)inserted;
        non_mesh_bins.at_index(at).second.entities.insert_or_assign(entity.main, entity.render);
        break;
      }
    }
    placed = Placement{batch_set_key, bin_key, kind, position};
  }

  // The phase knows the entity but holds it in no bin.
  void record_without_bin(fw::Entity main) { cached_placements[main] = std::nullopt; }

  // Takes the entity out of the bin its placement names; what empties is
  // released. Unknown entities change nothing.
  void remove(fw::Entity main) {
    auto it = cached_placements.find(main);
    if (it == cached_placements.end()) return;
    const std::optional<Placement> placement = it->second;
    cached_placements.erase(it);
    if (!placement) return;
    const KeyPair pair{placement->batch_set_key, placement->bin_key};
    switch (placement->kind) {
      case BinKind::Batched: {
        RenderBin* bin = batched_bins.get(pair);
        if (!bin) return;
        const auto last = static_cast<std::uint32_t>(bin->size() - 1);
        if (const std::optional<fw::Entity> moved = bin->remove_at(placement->position, main)) {
          // The bin's last entity now sits where this one was. Only a
          // placement that names this bin is moved: an entity filed again
          // elsewhere without being removed leaves a stale entry behind.
          auto m = cached_placements.find(*moved);
          if (m != cached_placements.end() && m->second && m->second->kind == BinKind::Batched &&
              m->second->position == last && m->second->batch_set_key == pair.first && m->second->bin_key == pair.second) {
            m->second->position = placement->position;
          }
        }
        if (bin->is_empty()) batched_bins.swap_remove(pair);
        return;
      }
      case BinKind::Unbatched: remove_from(unbatched_bins, pair, main); return;
      case BinKind::NonMeshItem: remove_from(non_mesh_bins, pair, main); return;
      case BinKind::MultiDraw: {
        BinnedRenderPhaseBins* bins = multidraw_bins.get(placement->batch_set_key);
        if (!bins) return;
        if (bins->remove(placement->bin_key, main)) multidraw_bins.swap_remove(placement->batch_set_key);
        return;
      }
    }
  }

  // Empties this frame's batch sets and the unbatched index sets; bins and
  // placements stay.
  void prepare_for_new_frame() {
    batch_sets.clear();
    for (auto& [key, bin] : unbatched_bins) bin.buffer_indices.clear();
  }

  // Ascending key order in the four bin maps. Bins persist from frame to
  // frame, so a map is mostly in order already and is then left alone: the
  // sort would still take a scratch buffer from the heap, move every bin
  // through it and rebuild the map's index, for each phase of each view
  // every frame.
  void sort_bins() {
    sort_unless_ascending(multidraw_bins);
    sort_unless_ascending(batched_bins);
    sort_unless_ascending(unbatched_bins);
    sort_unless_ascending(non_mesh_bins);
  }

  bool is_empty() const noexcept {
    return multidraw_bins.empty() && batched_bins.empty() && unbatched_bins.empty() && non_mesh_bins.empty();
  }

  // Draws the phase: the batch sets, then the unbatched bins, then the
  // non-mesh bins, each pass under the exclusive lock of P's registry. Items
  // whose draw function is not registered are skipped; the first failing
  // draw ends the phase and is returned.
  template <class P>
  DrawResult render(TrackedRenderPass& pass, fw::World& world, fw::Entity view) const;

private:
  template <class Map>
  static void sort_unless_ascending(Map& map) {
    const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(map.begin(), map.end(), before)) map.sort_keys();
  }
  template <class Map>
  static void remove_from(Map& map, const KeyPair& pair, fw::Entity main) {
    auto* bin = map.get(pair);
    if (!bin) return;
    bin->entities.swap_remove(main);
    if (bin->entities.empty()) map.swap_remove(pair);
  }
};

// Whether indirect batch sets may be drawn with their GPU-written counts:
// the device has the multi-draw-indirect-count feature and the back end is
// not Direct3D 12. False in a world without a render device.
bool count_buffer_multi_draw_supported(const fw::World& world);

template <class BatchSetKey>
template <class P>
DrawResult BinnedRenderPhase<BatchSetKey>::render(TrackedRenderPass& pass, fw::World& world, fw::Entity view) const {
  static_assert(std::is_same_v<typename P::BatchSetKey, BatchSetKey>, "the item's batch-set key is the phase's");
  const DrawFunctions<P>& registry = world.resource<DrawFunctions<P>>();
  { registry.write()->prepare_all(world); }

  P item{};
  auto draw = [&](auto& functions) -> DrawResult {
    DrawFunction<P>* f = functions->get(item.draw_function());
    if (!f) return {};
    return f->draw(world, pass, view, item);
  };
  auto fill = [&](const BatchSetKey& set, const PhaseBinKey& bin, PhaseEntity representative, std::uint32_t start,
                  std::uint32_t end, const ExtraDrawIndex& extra) {
    item.batch_set_key = set;
    item.bin_key = bin;
    item.representative = representative;
    item.batch_start = start;
    item.batch_end = end;
    item.extra_index = extra;
  };

  {
    auto functions = registry.write();
    const bool count_buffer = count_buffer_multi_draw_supported(world);
    if (const auto* lists = std::get_if<PhaseBatchSets::DynamicUniform>(&batch_sets.sets)) {
      const std::size_t n = std::min(lists->size(), batched_bins.size());
      for (std::size_t i = 0; i < n; ++i) {
        const auto& [keys, bin] = batched_bins.at_index(i);
        const PhaseBatchList& list = (*lists)[i];
        for (std::size_t b = 0; b < list.size(); ++b) {
          const PhaseBatch& batch = list[b];
          fill(keys.first, keys.second, batch.representative, batch.start, batch.end, batch.extra_index);
          if (auto r = draw(functions); !r) return r;
        }
      }
    } else if (const auto* direct = std::get_if<PhaseBatchSets::Direct>(&batch_sets.sets)) {
      const std::size_t n = std::min(direct->size(), batched_bins.size());
      for (std::size_t i = 0; i < n; ++i) {
        const auto& keys = batched_bins.at_index(i).first;
        const PhaseBatch& batch = (*direct)[i];
        fill(keys.first, keys.second, batch.representative, batch.start, batch.end, batch.extra_index);
        if (auto r = draw(functions); !r) return r;
      }
    } else {
      const auto& sets = std::get<PhaseBatchSets::IndirectMultiDraw>(batch_sets.sets);
      const std::size_t n = std::min(sets.size(), multidraw_bins.size() + batched_bins.size());
      for (std::size_t i = 0; i < n; ++i) {
        const BatchSetKey& key = i < multidraw_bins.size() ? multidraw_bins.at_index(i).first
                                                           : batched_bins.at_index(i - multidraw_bins.size()).first.first;
        const PhaseIndirectBatchSet& set = sets[i];
        ExtraDrawIndex extra = set.first_batch.extra_index;
        if (extra.kind == ExtraDrawIndex::Kind::IndirectParametersRange) {
          extra = ExtraDrawIndex::indirect(count_buffer ? std::optional<std::uint32_t>(set.index) : std::nullopt,
                                           set.first_batch.extra_index.start,
                                           set.first_batch.extra_index.start + set.batch_count);
        }
        fill(key, set.first_bin, set.first_batch.representative, set.first_batch.start, set.first_batch.end, extra);
        if (auto r = draw(functions); !r) return r;
      }
    }
  }

  {
    auto functions = registry.write();
    for (const auto& [keys, bin] : unbatched_bins) {
      std::size_t i = 0;
      for (const auto& [main, render_entity] : bin.entities) {
        const std::size_t at = i++;
        if (bin.buffer_indices.is_empty_state()) continue;
        const std::optional<UnbatchableEntityIndices> indices = bin.buffer_indices.indices_at(at);
        if (!indices) {
          fw::fatal("Unbatched entity " + std::to_string(at) + " of a bin of " + std::to_string(bin.entities.size()) +
                    " has no instance index");
        }
        fill(keys.first, keys.second, PhaseEntity{render_entity, main}, indices->instance_index,
             indices->instance_index + 1, indices->extra_index);
        if (auto r = draw(functions); !r) return r;
      }
    }
  }

  {
    auto functions = registry.write();
    for (const auto& [keys, bin] : non_mesh_bins) {
      for (const auto& [main, render_entity] : bin.entities) {
        fill(keys.first, keys.second, PhaseEntity{render_entity, main}, 0, 1, ExtraDrawIndex::none());
        if (auto r = draw(functions); !r) return r;
      }
    }
  }
  return {};
}

// Render-world resource, one per binned phase item P: each view's phase.
template <class P>
struct ViewBinnedRenderPhases {
  std::unordered_map<RetainedViewEntity, BinnedRenderPhase<typename P::BatchSetKey>, RetainedViewEntityHash> phases;

  // Readies the view's phase for a new frame, creating it with `level` on
  // first use; an existing phase keeps the level it was made with.
  BinnedRenderPhase<typename P::BatchSetKey>& prepare_for_new_frame(const RetainedViewEntity& view,
                                                                     GpuPreprocessingLevel level) {
    auto it = phases.find(view);
    if (it != phases.end()) {
      it->second.prepare_for_new_frame();
      return it->second;
    }
    return phases.emplace(view, BinnedRenderPhase<typename P::BatchSetKey>(level)).first->second;
  }
  BinnedRenderPhase<typename P::BatchSetKey>* get(const RetainedViewEntity& view) {
    auto it = phases.find(view);
    return it == phases.end() ? nullptr : &it->second;
  }
  bool contains(const RetainedViewEntity& view) const { return phases.contains(view); }
  bool empty() const noexcept { return phases.empty(); }
  // Drops the view's phase with its bins.
  void remove(const RetainedViewEntity& view) { phases.erase(view); }
  // Keeps only the phases of views that pass `keep`.
  template <class F>
  void retain(F&& keep) {
    std::erase_if(phases, [&](const auto& entry) { return !keep(entry.first); });
  }
};

}  // namespace kelvo::render
