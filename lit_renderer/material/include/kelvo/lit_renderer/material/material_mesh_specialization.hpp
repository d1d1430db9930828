#pragma once
// Per view, a render pipeline for every visible material mesh, kept up to
// date incrementally: specialize_material_meshes (exclusive, Render,
// Specialize) examines only entities that are newly visible, changed, or
// parked last frame because their material instance, mesh instance or
// prepared material was not in the render world yet; an entity with a
// cached pipeline costs one hash look-up. A view marked for wiping starts
// over; a view that no longer exists loses its cache and pending entry.
//
// Results: SpecializedMaterialPipelineCache (view -> main entity ->
// pipeline id) and PendingMeshMaterialQueues (the parked pairs), which the
// main-pass queueing reads.
//
// Failures: a specialisation error is logged at error level and the entity
// is neither cached nor parked (it is retried when it is selected again); a
// material whose mesh-key bits are of another type stops the program.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fw/app/sub_app.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* MATERIAL_SPECIALIZATION_LOG_TARGET = "volmar_pbr::material";

struct SpecializedMaterialPipelineCache {
  using ViewCache = std::unordered_map<fw::Entity, render::CachedRenderPipelineId>;
  std::unordered_map<render::RetainedViewEntity, ViewCache, render::RetainedViewEntityHash> views;
};

// The material meshes' per-view pending sets.
struct PendingMeshMaterialQueues : render::PendingQueues {};

// What an entity contributes to its key besides its material and mesh.
struct MaterialMeshKeyInputs {
  MeshPipelineKey material_bits;  // the properties' mesh-key bits
  AlphaMode alpha_mode;
  std::uint64_t mesh_bits = 0;  // the render mesh's key bits
  MeshPipelineKey view_key;
  bool lightmap = false;
  bool lightmap_bicubic = false;
  bool cross_fading_visibility_range = false;
  std::uint8_t instance_flags = 0;
};

// The alpha-mode bits at a view's sample count.
std::uint64_t alpha_mode_key_bits(const AlphaMode& mode, std::uint32_t msaa_samples);
// The OR of every contribution; the previous skin and morph bits only when
// the view has a motion-vector prepass.
MeshPipelineKey compose_material_mesh_key(const MaterialMeshKeyInputs& in);

struct MaterialSpecializationRequest {
  fw::Entity main;
  render::RetainedViewEntity view;
  fw::MeshVertexBufferLayoutRef layout;
  std::shared_ptr<const MaterialRenderProperties> properties;
  MeshPipelineKey key;
  fw::TypeId material_type;
};

// The system's state between runs (emptied at the start of each run) and
// what the last run did.
struct MaterialSpecializationState {
  std::vector<MaterialSpecializationRequest> requests;
  std::unordered_set<render::RetainedViewEntity, render::RetainedViewEntityHash> views_seen;
  std::size_t visited = 0;      // entities examined by the last run
  std::size_t specialized = 0;  // pipelines found or queued by the last run
  std::size_t failed = 0;
};

// Render-world resource for summaries: per view, the cached pipelines and
// the pending pairs after the last run.
struct MaterialSpecializationCounts {
  struct View {
    std::size_t specialized = 0;
    std::size_t pending = 0;
  };
  std::unordered_map<render::RetainedViewEntity, View, render::RetainedViewEntityHash> views;
  std::size_t views_with_phases = 0;
  std::size_t views_without_keys = 0;
  std::size_t visited = 0;
  std::size_t requests = 0;
};

// One run over the render world.
void specialize_material_meshes(fw::World& render, MaterialSpecializationState& state);

// Adds the system to Render/Specialize with its orderings and inserts its
// resources (MaterialsPlugin's part).
void add_material_mesh_specialization(fw::SubApp& render_app);

}  // namespace kelvo::lit_renderer
