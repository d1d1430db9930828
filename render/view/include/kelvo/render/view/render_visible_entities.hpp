#pragma once
// A view's visible entities in the render world, per visibility class:
// RenderExtractedVisibleEntities as camera extraction writes them each frame
// (render-world entity, main-world entity), and RenderVisibleEntities, the
// render side's lists that per-view specialisation and queueing read.

#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/core/type_path.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/extract/extract.hpp"

namespace kelvo::render {

using VisibleEntityPair = std::pair<fw::Entity, fw::MainEntity>;

struct RenderExtractedVisibleEntities {
  std::unordered_map<fw::TypeId, std::vector<VisibleEntityPair>> classes;
};

struct RenderVisibleEntitiesClass {
  // Sorted by main entity.
  std::vector<VisibleEntityPair> entities_cpu_culling;
  std::vector<VisibleEntityPair> added_entities;
  std::vector<VisibleEntityPair> removed_entities;
  std::unordered_map<fw::Entity, VisibleEntityPair> entities_gpu_culling;
};

struct RenderVisibleEntities {
  std::unordered_map<fw::TypeId, RenderVisibleEntitiesClass> classes;
};

}  // namespace kelvo::render
