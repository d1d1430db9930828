#pragma once
// The view's part of every prepass pipeline key: the sample count's
// exponent and the depth, normal and motion-vector prepass bits (the
// deferred bit is the material's decision). update_prepass_view_keys
// (PrepareAssets) keeps it per retained view and asks for a full
// re-specialisation (DirtySpecializations' views to wipe) of every view
// whose part is new or changed; an unchanged view asks for nothing.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::lit_renderer {

// Render-world resource.
struct PrepassViewKeyCache {
  std::unordered_map<render::RetainedViewEntity, MeshPipelineKey, render::RetainedViewEntityHash> keys;
};

MeshPipelineKey prepass_view_key(std::uint32_t msaa_samples, bool depth, bool normal, bool motion_vectors);

// Stores each view's key; returns the views whose key was new or changed.
std::vector<render::RetainedViewEntity> update_prepass_view_key_cache(
    PrepassViewKeyCache& cache, std::span<const std::pair<render::RetainedViewEntity, MeshPipelineKey>> views);

void update_prepass_view_keys(fw::World& render);

}  // namespace kelvo::lit_renderer
