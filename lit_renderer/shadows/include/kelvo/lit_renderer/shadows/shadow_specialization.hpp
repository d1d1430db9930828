#pragma once
// Shadow pipeline specialisation, render world, Specialize (exclusive: the
// material's prepass entry takes the world). Per shadow view with a Shadow
// phase and a light key, every shadow-casting mesh the view sees gets the
// pipeline and draw function that draw it into the shadow map, recorded in
// SpecializedShadowMaterialPipelineCache for queue_shadows.
//
// Incremental: only meshes newly visible to the view, changed this frame,
// or waiting since last frame are examined; an entity with an entry costs
// one look-up. A mesh whose material instance, mesh instance or prepared
// material is not there yet waits in the view's pending set
// (PendingShadowQueues, whose entry every such view gets here) and is tried
// again next frame while it stays visible. A view whose light key changed
// (update_light_keys asks for the wipe) starts over.
//
// Key: light key | mesh bits | LIGHTMAPPED for lightmapped entities |
// MAY_DISCARD for masked and blended materials (not multiply) |
// MATERIAL_PREPASS_SHADER when the material brings prepass shaders. The
// material's depth-only shadow draw (no material bind group) is chosen
// exactly where the prepass builds a depth-only pipeline; a cascade caster
// on a device without depth-clip control takes the full draw, whose pipeline
// emulates unclipped depth.
//
// Failure: a specialisation error is logged with its own text and the entity
// gets no entry (retried when it changes or its view is wiped); a material
// without shadows, a non-caster, a missing render mesh or draw function give
// no entry silently. A shadow view whose light lacks its visibility record
// stops (shadow_view_visible_meshes).

#include <cstddef>
#include <memory>
#include <unordered_set>
#include <vector>

#include "fw/app/sub_app.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/material/material_mesh_specialization.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* SPECIALIZE_SHADOWS_SYSTEM = "volmar_pbr::render::light::specialize_shadows";
inline constexpr const char* SHADOW_SPECIALIZATION_LOG_TARGET = "volmar_pbr::render::light";

// The system's scratch, kept between runs so the lists keep their storage.
struct ShadowSpecializationState {
  // The main pass's request record: entity, view, layout, material, key and
  // material type.
  std::vector<MaterialSpecializationRequest> items;
  std::unordered_set<render::RetainedViewEntity, render::RetainedViewEntityHash> live_views;
  std::size_t work_items = 0, specialized = 0, failed = 0;  // the last run's
};

void specialize_shadows(fw::World& render, ShadowSpecializationState& state);

// Adds, as one group, update_light_keys and specialize_shadows to
// Specialize (keys first, after the light preparation) and queue_shadows to
// QueueMeshes, with the shadow caches and pending queues they share.
void add_shadow_material_systems(fw::SubApp& render);

}  // namespace kelvo::lit_renderer
