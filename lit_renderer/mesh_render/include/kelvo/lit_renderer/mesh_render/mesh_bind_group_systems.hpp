#pragma once
// The render-world systems that rebuild the frame's bind groups of lit
// draws, both exclusive systems of PrepareBindGroups added by
// MeshRenderPlugin:
//
// - prepare_mesh_bind_group: MeshBindGroups from the CPU-built per-object
//   records (one set, reused frame to frame). Without a GPU buffer of those
//   records nothing is written and the previous value stays. Under GPU
//   building (MeshInstanceBuffers) each phase whose buffer of Mesh records
//   exists gets its own set over the whole buffer (refill_phase_sets).
// - prepare_mesh_view_bind_groups (mesh_view_bind_groups.hpp): every view's
//   MeshViewBindGroup.
//
// Uniform-mode morph targets are textures held per mesh by the render
// world's morph-target store (RenderMorphTargetAllocator). A morphed mesh
// the store holds no texture for (no store, or targets it refused) gets no
// morph entry in uniform mode, logged once per mesh; its draws fail the
// bind-group lookup.

#include "fw/ecs/world.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* NO_MORPH_TARGET_STORE =
    "mesh {} has morph targets but no target texture in uniform mode; it gets no morph bind group";

void prepare_mesh_bind_group(fw::World& render);

}  // namespace kelvo::lit_renderer
