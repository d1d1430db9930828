/*
 * Picks the entity from which shadow detail is measured: a marked entity if there is one,
 * otherwise the best active 3D camera, otherwise nothing. The caller keeps the warnings object
 * between calls, so each message is logged once for as long as its flag stays set.
 */
#include "fw/scene/shadow_lod_origin.hpp"

#include <algorithm>

#include "fw/core/log.hpp"

namespace fw {

std::optional<Entity> find_shadow_lod_origin(std::span<const Entity> marked, std::span<const ShadowLodCamera> cameras,
                                             bool point_or_spot_lights_exist, ShadowLodOriginWarnings& warnings) {
  if (!marked.empty()) {
    if (marked.size() > 1 && !warnings.several_marked) {
      warnings.several_marked = true;
      FW_WARN("fw::scene::light", "{} entities are marked ShadowLodOrigin; the one with the smallest id is used",
              marked.size());
    }
    return *std::min_element(marked.begin(), marked.end());
  }
  const ShadowLodCamera* best = nullptr;
  for (const ShadowLodCamera& c : cameras) {
    if (!c.active || !c.is_3d) continue;
    // Lowest order wins and equal orders go to the smaller entity, so the result does not depend
    // on the order of the span.
    if (!best || c.order < best->order || (c.order == best->order && c.entity < best->entity)) best = &c;
  }
  if (best) return best->entity;
  if (point_or_spot_lights_exist && !warnings.none_found) {
    warnings.none_found = true;
    FW_WARN("fw::scene::light",
            "no ShadowLodOrigin entity and no active 3D camera: point and spot shadow detail has no origin");
  }
  return std::nullopt;
}

}  // namespace fw
