/*
 * Keeps, per visibility class, a list of visible entities sorted by main entity, and works out
 * what was added and removed whenever a newly extracted list replaces it. The system at the end
 * drives this for every view, and for every light subview by key. Lookups use binary search, so
 * the CPU list must stay sorted; the GPU-culled entities sit in a map that is consulted second.
 */
#include "kelvo/render/view/render_visible_entities.hpp"

#include <algorithm>

namespace kelvo::render {

namespace {

bool main_less(const VisibleEntityPair& a, const VisibleEntityPair& b) { return a.second.entity < b.second.entity; }

}  // namespace

// Merges two lists that must both be sorted by main entity. With old 1, 3, 5 and new 3, 4, entity
// 1 is removed, 3 is kept, 4 is added and the leftover 5 is removed. Results are appended, so the
// caller clears the two change lists first.
void RenderVisibleEntitiesClass::update_cpu_culling(std::vector<VisibleEntityPair> sorted) {
  std::vector<VisibleEntityPair> old = std::exchange(entities_cpu_culling, std::move(sorted));
  auto o = old.begin();
  for (const VisibleEntityPair& now : entities_cpu_culling) {
    while (o != old.end() && o->second.entity < now.second.entity) removed_entities.push_back(*o++);
    if (o != old.end() && o->second.entity == now.second.entity) {
      ++o;
    } else {
      added_entities.push_back(now);
    }
  }
  removed_entities.insert(removed_entities.end(), o, old.end());
}

std::optional<VisibleEntityPair> RenderVisibleEntitiesClass::get_by_main_entity(fw::MainEntity main) const {
  // The search compares main entities only, so the placeholder render entity in the key has no
  // effect.
  const VisibleEntityPair key{fw::Entity::PLACEHOLDER, main};
  auto it = std::lower_bound(entities_cpu_culling.begin(), entities_cpu_culling.end(), key, main_less);
  if (it != entities_cpu_culling.end() && it->second.entity == main.entity) return *it;
  if (!entities_gpu_culling.empty()) {
    auto g = entities_gpu_culling.find(main.entity);
    if (g != entities_gpu_culling.end()) return g->second;
  }
  return std::nullopt;
}

bool RenderVisibleEntitiesClass::contains(fw::Entity render_entity, fw::MainEntity main) const {
  const VisibleEntityPair key{fw::Entity::PLACEHOLDER, main};
  auto it = std::lower_bound(entities_cpu_culling.begin(), entities_cpu_culling.end(), key, main_less);
  if (it != entities_cpu_culling.end() && it->second.entity == main.entity && it->first == render_entity) return true;
  if (entities_gpu_culling.empty()) return false;
  auto g = entities_gpu_culling.find(main.entity);
  return g != entities_gpu_culling.end() && g->second.first == render_entity;
}

void RenderVisibleEntitiesClass::sort_added_entities() {
  if (added_entities.size() >= 2) std::sort(added_entities.begin(), added_entities.end(), main_less);
}

void RenderVisibleEntities::update_from_extracted(RenderExtractedVisibleEntities* extracted,
                                                  VisibilityClassScratch& scratch) {
  scratch.clear();
  // Ids are gathered first because classes[id] below may insert into the map, which must not
  // happen while it is being iterated.
  for (const auto& [id, record] : classes) scratch.insert(id);
  if (extracted)
    for (const auto& [id, list] : extracted->classes) scratch.insert(id);
  for (const fw::TypeId& id : scratch) {
    RenderVisibleEntitiesClass& record = classes[id];
    record.added_entities.clear();
    record.removed_entities.clear();
    // Without an extracted list the class keeps its current entities and reports no changes.
    if (!extracted) continue;
    auto it = extracted->classes.find(id);
    if (it == extracted->classes.end()) continue;
    std::vector<VisibleEntityPair>& list = it->second;
    if (list.size() >= 2) std::sort(list.begin(), list.end(), main_less);
    record.update_cpu_culling(list);  // the sorted list stays with the extraction
  }
}

void update_render_visible_entities(
    fw::Query<std::tuple<fw::Mut<RenderVisibleEntities>, fw::Option<fw::Mut<RenderExtractedVisibleEntities>>>> views,
    fw::Query<std::tuple<fw::Mut<RenderShadowMapVisibleEntities>,
                         fw::Option<fw::Mut<RenderExtractedShadowMapVisibleEntities>>>>
        lights,
    fw::Local<VisibilityClassScratch> scratch) {
  for (auto [visible, extracted] : views) {
    RenderExtractedVisibleEntities* from = extracted ? &(*extracted).write() : nullptr;
    visible.write().update_from_extracted(from, *scratch);
  }
  for (auto [visible, extracted] : lights) {
    RenderExtractedShadowMapVisibleEntities* from = extracted ? &(*extracted).write() : nullptr;
    // Subviews found only in the extraction are not created here; one without a match gets null
    // and so empty change lists.
    for (auto& [key, lists] : visible.write().subviews) {
      RenderExtractedVisibleEntities* match = nullptr;
      if (from && !from->subviews.empty()) {
        auto it = from->subviews.find(key);
        if (it != from->subviews.end()) match = &it->second;
      }
      lists.update_from_extracted(match, *scratch);
    }
  }
}

}  // namespace kelvo::render
