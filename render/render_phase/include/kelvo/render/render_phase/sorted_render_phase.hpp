#pragma once
// The sorted render phase: one view's items of one sorted phase-item type
// (transmissive, transparent), kept in an insertion-ordered map from the
// item's entities to the item and sorted by the item type's sort key before
// the passes draw. The first item of a batch draws the whole batch; the
// items it covers are not drawn on their own.
//
// Threads: a render-world resource, one system at a time; drawing holds the
// exclusive lock of the item type's DrawFunctions. Failures: a range outside
// the items, and an item whose draw function is not registered, stop the
// program; the first failing draw ends the range and is returned.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "fw/core/fatal.hpp"
#include "fw/core/index_map.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::render {

struct PhaseEntityHash {
  std::size_t operator()(const PhaseEntity& e) const noexcept {
    return static_cast<std::size_t>((e.render.to_bits() * 0x9E3779B97F4A7C15ull) ^ e.main.to_bits());
  }
};

// The fields every sorted phase item has; the item type adds its sort key
// (`sort_key()`, compared with operator<) and what its queueing records.
struct SortedPhaseItem {
  PhaseEntity entity_pair;
  std::uint64_t pipeline = 0;
  DrawFunctionIndex draw_function_index = 0;
  std::uint32_t batch_start = 0;
  std::uint32_t batch_end = 1;
  ExtraDrawIndex extra_index;
  bool indexed = false;

  PhaseEntity entity() const noexcept { return entity_pair; }
  std::uint64_t cached_pipeline() const noexcept { return pipeline; }
  DrawFunctionIndex draw_function() const noexcept { return draw_function_index; }
};

template <class P>
class SortedRenderPhase {
public:
  fw::IndexMap<PhaseEntity, P, PhaseEntityHash> items;

  // Stores the item under its entities, replacing one already there in place.
  void insert(const P& item) { items.insert_or_assign(item.entity(), item); }
  // Swap removal; an absent pair changes nothing.
  void remove(const PhaseEntity& entities) { items.swap_remove(entities); }
  std::size_t size() const noexcept { return items.size(); }

  // Stable: items with equal keys keep their order.
  void sort() {
    items.sort_by([](const auto& a, const auto& b) { return a.second.sort_key() < b.second.sort_key(); });
  }

  DrawResult render(TrackedRenderPass& pass, fw::World& world, fw::Entity view) const {
    return render_range(pass, world, view, 0, items.size());
  }

  // Draws positions start..end; a batch reaching past `end` ends the loop.
  DrawResult render_range(TrackedRenderPass& pass, fw::World& world, fw::Entity view, std::size_t start,
                          std::size_t end) const {
    if (start > end || end > items.size()) fw::fatal("`Range` provided to `render_range()` is out of bounds");
    auto functions = world.resource<DrawFunctions<P>>().write();
    functions->prepare_all(world);
    const std::size_t n = end - start;
    std::size_t i = 0;
    while (i < n) {
      const P& item = items.at_index(start + i).second;
      if (item.batch_end <= item.batch_start) {
        ++i;
        continue;
      }
      DrawFunction<P>* f = functions->get(item.draw_function());
      if (!f) {
        fw::fatal("Draw function " + std::to_string(item.draw_function()) + " of a sorted phase item is not registered");
      }
      if (auto r = f->draw(world, pass, view, item); !r) return r;
      i += item.batch_end - item.batch_start;
    }
    return {};
  }
};

// Render-world resource, one per sorted phase item P: each view's phase.
template <class P>
struct ViewSortedRenderPhases {
  std::unordered_map<RetainedViewEntity, SortedRenderPhase<P>, RetainedViewEntityHash> phases;

  // The view's phase, created empty when absent; its items are retained.
  SortedRenderPhase<P>& prepare_for_new_frame(const RetainedViewEntity& view) { return phases[view]; }
  SortedRenderPhase<P>* get(const RetainedViewEntity& view) {
    auto it = phases.find(view);
    return it == phases.end() ? nullptr : &it->second;
  }
  bool empty() const noexcept { return phases.empty(); }
  // Keeps only the phases of views that pass `keep`.
  template <class F>
  void retain(F&& keep) {
    std::erase_if(phases, [&](const auto& entry) { return !keep(entry.first); });
  }
};

// "Render" schedule, set PhaseSort: sorts every extracted view's phase of P
// by P's sort key (stable).
template <class P>
void sort_sorted_phases(fw::ResMut<ViewSortedRenderPhases<P>> phases, fw::Query<const ExtractedView&> views) {
  auto& all = phases.write();
  views.for_each([&](const ExtractedView& view) {
    if (auto* phase = all.get(view.retained_view_entity)) phase->sort();
  });
}

}  // namespace kelvo::render
