#pragma once
// The systems that carry mesh entities into RenderMeshInstances, one set
// per building mode (MeshRenderPlugin::finish installs one of them):
//
//   CPU building   extract_meshes_for_cpu_building    ExtractSchedule, MeshExtractionSystems
//                  mark_previous_skin_and_morph_flags  Render, PrepareMeshes
//   GPU building   extract_meshes_for_gpu_building    ExtractSchedule, MeshExtractionSystems
//                  collect_gpu_mesh_inputs             Render, PrepareMeshes
//                  mark_previous_skin_and_morph_flags  after it
//                  update_gpu_culled_view_visibility   after it
//   both           requeue_mesh_instances              RenderStartup
//
// CPU building rebuilds the map from every visible mesh each frame; GPU
// building visits only entities whose components changed, lost an optional
// component, or must be retried because their material was not prepared.
// Running one mode's extraction on the other mode's store stops the program.
//
// Threads: both extractions visit entities in parallel batches on the
// compute pool, each worker into its own list or queue; the shared state is
// read only, except the candidate bit set of GPU extraction (atomic OR).

#include <cstdint>
#include <vector>

#include "fw/app/sub_app.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/mesh_tag.hpp"
#include "fw/scene/render_layers.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/previous_global_transform.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/gpu_culled_entities.hpp"
#include "kelvo/lit_renderer/mesh/mesh_input_collection.hpp"
#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh/per_thread_slots.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/view/no_automatic_batching.hpp"
#include "kelvo/render/view/view_components.hpp"

namespace kelvo::lit_renderer {

struct MeshExtractionSystems {};

inline constexpr const char* CPU_BUILDING_ONLY =
    "`extract_meshes_for_cpu_building` should only be called if we're using CPU `MeshUniform` building";
inline constexpr const char* GPU_BUILDING_ONLY =
    "`extract_meshes_for_gpu_building` should only be called if we're using GPU `MeshUniform` building";

// The components of a mesh entity both extractions read.
using MeshExtractData =
    std::tuple<fw::Entity, const fw::ViewVisibility&, const fw::GlobalTransform&, const fw::Mesh3d&,
               fw::Option<const fw::MeshTag&>, fw::Option<const fw::NoFrustumCulling&>,
               fw::Option<const fw::NotShadowReceiver&>, fw::Option<const fw::TransmittedShadowReceiver&>,
               fw::Option<const fw::NotShadowCaster&>, fw::Option<const render::NoAutomaticBatching&>,
               fw::Option<const fw::VisibilityRange&>, fw::Option<const fw::RenderLayers&>,
               fw::Option<const fw::Aabb&>, fw::Option<const fw::NoCpuCulling&>,
               fw::Option<const fw::PreviousGlobalTransform&>>;
using MeshExtractQuery = fw::Query<MeshExtractData>;
// Entities with at least one of those components added or changed.
using ChangedMeshExtractQuery = fw::Query<
    MeshExtractData,
    fw::Or<fw::Changed<fw::ViewVisibility>, fw::Changed<fw::GlobalTransform>, fw::Changed<fw::Mesh3d>,
           fw::Changed<fw::MeshTag>, fw::Changed<fw::NoFrustumCulling>, fw::Changed<fw::NotShadowReceiver>,
           fw::Changed<fw::TransmittedShadowReceiver>, fw::Changed<fw::NotShadowCaster>,
           fw::Changed<render::NoAutomaticBatching>, fw::Changed<fw::VisibilityRange>,
           fw::Changed<fw::RenderLayers>, fw::Changed<fw::Aabb>, fw::Changed<fw::NoCpuCulling>,
           fw::Changed<fw::SkinnedMesh>, fw::Changed<fw::PreviousGlobalTransform>>>;

// The material look-up of the record builders over the render world's
// material instances and prepared materials (either may be absent).
std::function<MeshMaterialBinding(fw::Entity)> mesh_material_lookup(
    const RenderMaterialInstances* instances, const render::ErasedRenderAssets<PreparedMaterial>* materials);

// The table slot of an entity's range: slot 0 where a uniform-bound table
// does not reach (the table's own rule), none without an entry.
std::optional<std::uint16_t> visibility_range_slot(const render::RenderVisibilityRanges* ranges, fw::Entity main);

// What the extraction saw this frame, for the program's summary.
struct MeshExtractionCounts {
  std::size_t instances = 0;
  std::size_t materials_found = 0;    // instances whose material is prepared
  std::size_t materials_missing = 0;  // instances with an unprepared or no material
};

using CpuMeshInstanceLists = PerThreadSlots<std::vector<std::pair<fw::Entity, CpuMeshInstance>>>;

void extract_meshes_for_cpu_building(
    fw::ResMut<RenderMeshInstances> instances, fw::Option<fw::Res<RenderMaterialInstances>> materials,
    fw::Option<fw::Res<render::ErasedRenderAssets<PreparedMaterial>>> prepared,
    fw::Option<fw::Res<render::RenderVisibilityRanges>> ranges, fw::Option<fw::ResMut<MeshExtractionCounts>> counts,
    fw::Option<fw::Res<RenderLightmaps>> lightmaps, fw::Extract<MeshExtractQuery> meshes,
    fw::Local<CpuMeshInstanceLists> lists);

// The GPU extraction's own state, kept between runs for its storage.
struct GpuMeshExtractionState {
  std::vector<fw::Entity> candidates;
  std::unordered_map<fw::Entity, std::uint32_t> candidate_index;
  std::unique_ptr<std::atomic<std::uint64_t>[]> bits;
  std::size_t bit_words = 0;
  std::vector<fw::Entity> scratch;
};

void extract_meshes_for_gpu_building(
    fw::ResMut<RenderMeshInstances> instances, fw::ResMut<MeshExtractQueues> queues,
    fw::Option<fw::Res<MeshesToReextractNextFrame>> reextract,
    fw::Option<fw::Res<render::RenderVisibilityRanges>> ranges, fw::Extract<ChangedMeshExtractQuery> changed,
    fw::Extract<MeshExtractQuery> all, fw::Extract<fw::Query<fw::Entity, fw::With<fw::Camera>>> cameras,
    fw::Extract<fw::Query<fw::Entity, std::tuple<fw::With<fw::Camera>, fw::Without<render::NoIndirectDrawing>>>>
        indirect_cameras,
    fw::Extract<fw::RemovedComponents<fw::Mesh3d>> removed_meshes,
    fw::Extract<fw::RemovedComponents<fw::MeshTag>> removed_tags,
    fw::Extract<fw::RemovedComponents<fw::NoFrustumCulling>> removed_no_frustum,
    fw::Extract<fw::RemovedComponents<fw::NotShadowReceiver>> removed_not_receiver,
    fw::Extract<fw::RemovedComponents<fw::TransmittedShadowReceiver>> removed_transmitted,
    fw::Extract<fw::RemovedComponents<fw::NotShadowCaster>> removed_not_caster,
    fw::Extract<fw::RemovedComponents<render::NoAutomaticBatching>> removed_no_batching,
    fw::Extract<fw::RemovedComponents<fw::NoCpuCulling>> removed_no_cpu_culling,
    fw::Extract<fw::RemovedComponents<fw::VisibilityRange>> removed_ranges,
    fw::Extract<fw::RemovedComponents<fw::Aabb>> removed_aabbs,
    fw::Extract<fw::RemovedComponents<fw::SkinnedMesh>> removed_skins,
    fw::Extract<fw::RemovedComponents<fw::RenderLayers>> removed_layers, fw::Local<GpuMeshExtractionState> state);

// Adds the systems of one building mode and the resources they need.
void add_mesh_extraction(fw::SubApp& render_app, bool gpu_building);

}  // namespace kelvo::lit_renderer
