#pragma once
// A view's visible entities in the render world, per visibility class:
// RenderExtractedVisibleEntities as camera extraction writes them each frame
// (render-world entity, main-world entity), and RenderVisibleEntities, the
// render side's retained lists: the sorted visible pairs and what entered and
// left the view since the frame before. Shadow-casting lights keep the same
// record per shadow subview. Specialisation and queueing read these lists so
// they touch only what changed.
//
// Every order and match is on the main-world entity; the render-world entity
// never takes part in ordering. Cost: one linear merge per class and frame,
// lookups by binary search.

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fw/core/type_path.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "kelvo/render/view/extracted_view.hpp"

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
  // By main entity; written by the GPU-culling maintenance, never here.
  std::unordered_map<fw::Entity, VisibleEntityPair> entities_gpu_culling;

  // Replaces the CPU-culled list with `sorted` (ascending by main entity)
  // and appends the differences to the added and removed lists: a main
  // entity in both lists is neither, whatever its render-world entity.
  void update_cpu_culling(std::vector<VisibleEntityPair> sorted);
  // Whether the view sees exactly this pair (CPU-culled or GPU-culled).
  bool contains(fw::Entity render_entity, fw::MainEntity main) const;
  // The pair of a main entity, CPU-culled first, then GPU-culled.
  std::optional<VisibleEntityPair> get_by_main_entity(fw::MainEntity main) const;
  void sort_added_entities();
};

// Class identifiers seen in one update; kept between runs for its storage.
using VisibilityClassScratch = std::unordered_set<fw::TypeId>;

struct RenderVisibleEntities {
  std::unordered_map<fw::TypeId, RenderVisibleEntitiesClass> classes;

  // Empties every class's added and removed lists (the retained classes and
  // the extracted ones), sorts each extracted list in place and folds it
  // into its class. Without extracted lists every class keeps its list.
  void update_from_extracted(RenderExtractedVisibleEntities* extracted, VisibilityClassScratch& scratch);
};

// Shadow-casting light: one record per shadow subview (the lights code adds
// and removes the entries), and the extracted lists of the frame.
struct RenderShadowMapVisibleEntities {
  std::unordered_map<RetainedViewEntity, RenderVisibleEntities, RetainedViewEntityHash> subviews;
};
struct RenderExtractedShadowMapVisibleEntities {
  std::unordered_map<RetainedViewEntity, RenderExtractedVisibleEntities, RetainedViewEntityHash> subviews;
};

// Render world, PrepareAssets: every view's and every shadow subview's lists
// brought up to date from this frame's extraction.
void update_render_visible_entities(
    fw::Query<std::tuple<fw::Mut<RenderVisibleEntities>, fw::Option<fw::Mut<RenderExtractedVisibleEntities>>>> views,
    fw::Query<std::tuple<fw::Mut<RenderShadowMapVisibleEntities>,
                         fw::Option<fw::Mut<RenderExtractedShadowMapVisibleEntities>>>>
        lights,
    fw::Local<VisibilityClassScratch> scratch);

}  // namespace kelvo::render
