#pragma once
// Shadow queueing: every shadow view's Shadow phase kept up to date, one
// change at a time. update_light_keys (Specialize) remembers each shadow
// view's mesh pipeline key and wipes the view once when it changes;
// queue_shadows (QueueMeshes) takes out what the dirty-entity bookkeeping
// reports and puts in the shadow casters that became visible, changed or
// were pending, with the pipelines shadow specialisation chose for them.
// A mesh whose data or prepared material is not ready waits in the view's
// pending set and is offered again next frame.
//
// Failure: a shadow view whose light lacks its visibility record or
// subview stops (a broken invariant between extraction and preparation), as
// does a view with a specialisation cache but no pending queue.

#include <cstdint>
#include <tuple>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/render_layers.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"
#include "kelvo/lit_renderer/shadows/shadow_views.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* PENDING_SHADOW_QUEUES_MISSING =
    "View pending shadow queues should have been created in `specialize_shadows`";

// The shadow views' carried-over queueing work (specialize_shadows makes
// each view's entry).
struct PendingShadowQueues {
  render::PendingQueues queues;
};

// Mesh pipeline keys of shadow views: depth prepass with an orthographic
// projection and unclipped depth for cascades, perspective for the others.
inline constexpr std::uint64_t DIRECTIONAL_SHADOW_VIEW_KEY = 0x4000000204ull;
inline constexpr std::uint64_t PUNCTUAL_SHADOW_VIEW_KEY = 0x2000000004ull;
std::uint64_t shadow_view_key(const LightEntity& light);

using LightVisibilityQuery = fw::Query<const render::RenderShadowMapVisibleEntities&>;

// The subview of `view`'s light that lists what the view sees.
const render::RenderVisibleEntities& shadow_view_visible_meshes(LightVisibilityQuery& lights, const LightEntity& light,
                                                                const render::ExtractedView& view);

using ShadowViewQuery = fw::Query<std::tuple<const LightEntity&, const render::ExtractedView&,
                                             fw::Option<const fw::RenderLayers&>>>;

void update_light_keys(ShadowViewQuery views, fw::Res<ShadowPhases> phases, fw::ResMut<LightKeyCache> keys,
                       fw::Option<fw::ResMut<render::DirtySpecializations>> dirty);

void queue_shadows(fw::Option<fw::Res<RenderMeshInstances>> mesh_instance_store,
                   fw::Option<fw::Res<render::ErasedRenderAssets<PreparedMaterial>>> prepared_materials,
                   fw::Option<fw::Res<RenderMaterialInstances>> material_instances, fw::ResMut<ShadowPhases> phases,
                   fw::Option<fw::Res<render::GpuPreprocessingSupport>> gpu_preprocessing,
                   fw::Option<fw::Res<render::MeshAllocator>> mesh_allocator_store, ShadowViewQuery views, LightVisibilityQuery lights,
                   fw::Res<SpecializedShadowMaterialPipelineCache> pipelines,
                   fw::ResMut<PendingShadowQueues> pending, fw::Option<fw::Res<render::DirtySpecializations>> dirty_store,
                   fw::Option<fw::Res<LightRenderSummary>> summary, fw::Local<render::MainEntitySet> scratch);

}  // namespace kelvo::lit_renderer
