/*
 * Lets batching tests run on made-up entities whose answers are known in advance. A test fills an
 * InstanceTable, the batching code asks TableProvider about each entity, and the provider answers
 * from that table. The small key and entity builders at the end give the same values for the same
 * numbers, so expectations can be written with plain integers.
 */
#pragma once
// Phase items and a table-driven batch-data provider for the batching tests.

#include <optional>
#include <unordered_map>
#include <utility>

#include "fw/ecs/system_param.hpp"
#include "kelvo/render/batching/no_gpu_preprocessing.hpp"

namespace kelvo::render::testing {

struct BinnedItem : BinnedPhaseItem<PhaseBatchSetKey> {};
struct MergingItem : SortedPhaseItem {  // a transparent item
  // Lets neighbouring items merge into one batch; SeparateItem does not declare it, so tests can
  // cover both kinds.
  static constexpr bool MERGES_BATCHES = true;
  float distance = 0;
  float sort_key() const { return distance; }
};
struct SeparateItem : SortedPhaseItem {  // a transmissive item
  float distance = 0;
  float sort_key() const { return distance; }
};

// Render-world resource: the record (tagged with the entity's index) and
// compare data of every entity that has one.
struct InstanceTable {
  std::unordered_map<fw::Entity, std::uint32_t> tags;
  std::unordered_map<fw::Entity, std::uint32_t> compare;

  // The tag equals the entity's index, so a test can tell from a written record which entity it
  // came from. Adding an entity again without compare data keeps the compare data it had.
  void add(fw::Entity main, std::optional<std::uint32_t> compare_data = std::nullopt) {
    tags[main] = main.index();
    if (compare_data) compare[main] = *compare_data;
  }
};

struct TableProvider {
  using Param = fw::Res<InstanceTable>;
  using CompareData = std::uint32_t;

  // No entry means the entity has no instance data, which is a normal answer and not an error.
  static std::optional<MeshUniform> get_binned_batch_data(Param& table, fw::Entity main) {
    auto it = table->tags.find(main);
    if (it == table->tags.end()) return std::nullopt;
    MeshUniform m;
    m.tag = it->second;
    return m;
  }
  static std::optional<std::pair<MeshUniform, std::optional<std::uint32_t>>> get_batch_data(Param& table,
                                                                                               PhaseEntity e) {
    auto record = get_binned_batch_data(table, e.main);
    if (!record) return std::nullopt;
    auto c = table->compare.find(e.main);
    // The outer optional says whether there is a record at all, the inner one whether it can be
    // compared with its neighbours. An entity added without compare data gives a record and an
    // empty inner value.
    return std::pair{*record, c == table->compare.end() ? std::nullopt : std::optional<std::uint32_t>(c->second)};
  }
  // The GPU-driven path's questions: the input index is the entity's tag.
  static std::optional<std::uint32_t> get_binned_index(Param& table, fw::Entity main) {
    auto it = table->tags.find(main);
    return it == table->tags.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }
  static std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>> get_index_and_compare_data(
      Param& table, PhaseEntity e) {
    auto index = get_binned_index(table, e.main);
    if (!index) return std::nullopt;
    auto c = table->compare.find(e.main);
    return std::pair{*index, c == table->compare.end() ? std::nullopt : std::optional<std::uint32_t>(c->second)};
  }
};

inline fw::Entity main_entity(std::uint32_t i) { return fw::Entity::from_raw(i, 1); }
// The two halves share the index but are built with 7 and 1, so they are different entities and a
// mix-up shows in the results.
inline PhaseEntity pair(std::uint32_t i) { return {fw::Entity::from_raw(i, 7), main_entity(i)}; }
inline PhaseBatchSetKey set_key(std::uint64_t pipeline) {
  PhaseBatchSetKey k;
  k.pipeline = pipeline;
  return k;
}
inline PhaseBinKey bin_key(std::uint32_t i) { return {fw::UntypedAssetId(fw::TypeId(5), fw::AssetIndex{i, 0})}; }
inline const RetainedViewEntity VIEW{fw::Entity::from_raw(500, 1), std::nullopt, 0};

}  // namespace kelvo::render::testing
