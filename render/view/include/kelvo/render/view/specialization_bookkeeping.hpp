#pragma once
// What the material renderers re-specialise and re-queue per view each
// frame: the entities whose pipelines went stale (DirtySpecializations and
// its wireframe twin), the views that start from scratch, and per renderer
// the work a view carried over from the frame before (PendingQueues). The
// iterations combine these with a view's visible lists of one class into
// exactly the entities a specialising or queueing system visits; they call
// `f` on each pair instead of copying the containers.
//
// Threads: render-world data, used by one system at a time.

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"

namespace kelvo::render {

struct VisibleEntityPairHash {
  std::size_t operator()(const VisibleEntityPair& p) const noexcept {
    return std::hash<fw::Entity>{}(p.first) * 31u ^ std::hash<fw::Entity>{}(p.second.entity);
  }
};
struct VisibleEntityPairEq {
  bool operator()(const VisibleEntityPair& a, const VisibleEntityPair& b) const noexcept {
    return a.first == b.first && a.second.entity == b.second.entity;
  }
};
using VisibleEntityPairSet = std::unordered_set<VisibleEntityPair, VisibleEntityPairHash, VisibleEntityPairEq>;
// Main entities, by their world identity.
using MainEntitySet = std::unordered_set<fw::Entity>;

struct DirtySpecializations {
  MainEntitySet changed;  // specialisation inputs changed this frame
  MainEntitySet removed;  // stopped being renderable this frame
  std::unordered_set<RetainedViewEntity, RetainedViewEntityHash> views_to_wipe;

  bool must_wipe_specializations_for_view(const RetainedViewEntity& view) const {
    return !views_to_wipe.empty() && views_to_wipe.contains(view);
  }
  // Changed, then removed: the per-view pipelines to drop.
  template <class F>
  void iter_to_despecialize(F&& f) const {
    for (fw::Entity e : changed) f(fw::MainEntity{e});
    for (fw::Entity e : removed) f(fw::MainEntity{e});
  }
  // A wiped view: everything visible (CPU-culled, then GPU-culled);
  // otherwise the newly visible and the visible changed ones. Then the
  // carried pairs still visible. Duplicates are not removed.
  template <class F>
  void iter_to_specialize(const RetainedViewEntity& view, const RenderVisibleEntitiesClass& cls,
                          const VisibleEntityPairSet& carried, F&& f) const {
    sources(view, cls, f);
    for (const VisibleEntityPair& p : carried)
      if (cls.get_by_main_entity(p.second)) f(p);
  }
  // The same sources, then every carried pair; each main entity once.
  template <class F>
  void iter_to_queue(const RetainedViewEntity& view, const RenderVisibleEntitiesClass& cls,
                     const VisibleEntityPairSet& carried, MainEntitySet& scratch, F&& f) const {
    scratch.clear();
    auto once = [&](const VisibleEntityPair& p) {
      if (scratch.insert(p.second.entity).second) f(p);
    };
    sources(view, cls, once);
    for (const VisibleEntityPair& p : carried) once(p);
  }
  // A wiped view: everything visible; otherwise changed, then removed
  // (as main entities). Then the class's removed pairs. `f` takes a main
  // entity.
  template <class F>
  void iter_to_dequeue(const RetainedViewEntity& view, const RenderVisibleEntitiesClass& cls, F&& f) const {
    if (must_wipe_specializations_for_view(view)) {
      for (const VisibleEntityPair& p : cls.entities_cpu_culling) f(p.second);
      for (const auto& [main, p] : cls.entities_gpu_culling) f(p.second);
    } else {
      iter_to_despecialize(f);
    }
    for (const VisibleEntityPair& p : cls.removed_entities) f(p.second);
  }

  void clear() {
    changed.clear();
    removed.clear();
    views_to_wipe.clear();
  }

private:
  template <class F>
  void sources(const RetainedViewEntity& view, const RenderVisibleEntitiesClass& cls, F& f) const {
    if (must_wipe_specializations_for_view(view)) {
      for (const VisibleEntityPair& p : cls.entities_cpu_culling) f(p);
      for (const auto& [main, p] : cls.entities_gpu_culling) f(p);
      return;
    }
    for (const VisibleEntityPair& p : cls.added_entities) f(p);
    for (fw::Entity e : changed)
      if (auto p = cls.get_by_main_entity(fw::MainEntity{e})) f(*p);
  }
};

struct DirtyWireframeSpecializations : DirtySpecializations {};

// One renderer's carried-over work, per view.
struct PendingQueues {
  struct Entry {
    VisibleEntityPairSet pending;  // recorded this frame, not completed
    VisibleEntityPairSet carried;  // last frame's pending, offered again
  };
  std::unordered_map<RetainedViewEntity, Entry, RetainedViewEntityHash> views;

  // The view's entry: new and empty, or with last frame's pending as carried
  // and an empty pending.
  Entry& prepare_for_view(const RetainedViewEntity& view);
  // Drops the entries of views not in `live`.
  void expire_stale_views(const std::unordered_set<RetainedViewEntity, RetainedViewEntityHash>& live);
};

// The extraction schedule's sets of the bookkeeping: Clear, then
// CheckForChanges, then CheckForRemovals (the renderers' checks).
enum class DirtySpecializationSystems : std::uint8_t { Clear, CheckForChanges, CheckForRemovals };

template <class D>
void clear_dirty_specializations(fw::ResMut<D> dirty) {
  dirty.write().clear();
}
// Keeps in views_to_wipe only views that still exist.
template <class D>
void expire_specializations_for_views(fw::Query<const ExtractedView&> views, fw::ResMut<D> dirty) {
  if (dirty->views_to_wipe.empty()) return;
  std::unordered_set<RetainedViewEntity, RetainedViewEntityHash> live;
  live.reserve(views.count());
  for (const ExtractedView& v : views) live.insert(v.retained_view_entity);
  std::erase_if(dirty.write().views_to_wipe, [&](const RetainedViewEntity& v) { return !live.contains(v); });
}

}  // namespace kelvo::render
