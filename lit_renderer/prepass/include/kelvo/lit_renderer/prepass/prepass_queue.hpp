#pragma once
// queue_prepass_phase_items (QueueMeshes): moves material meshes into and
// out of each view's Opaque3dPrepass, AlphaMask3dPrepass, Opaque3dDeferred
// and AlphaMask3dDeferred phases with the pipeline and draw function the
// prepass specialisation recorded. Only changes are applied: entities leave
// the phases when the render core says so (no longer visible, changed,
// removed, or every entity of a wiped view) and enter them when newly
// visible, changed or parked last frame. An entity whose material instance,
// mesh instance or prepared material is missing is parked for the next
// frame; one whose mesh has no vertex slab yet is skipped.
//
// A deferred material in a view with prepass phases but no deferred phases
// was specialised with the forward pipeline (the view has no deferred
// prepass), so it is filed in the forward prepass phase of its type.
// Depth-only items of Opaque3dPrepass carry no material bind group in their
// batch-set key, so depth-only draws of different materials share a batch.

#include "fw/ecs/world.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* PREPASS_PENDING_QUEUES_MISSING =
    "View pending prepass mesh material queues should have been created in `specialize_prepass_material_meshes`";

void queue_prepass_phase_items(fw::World& render, render::MainEntitySet& scratch);

}  // namespace kelvo::lit_renderer
