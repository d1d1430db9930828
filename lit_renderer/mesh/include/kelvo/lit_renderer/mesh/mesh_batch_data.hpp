#pragma once
// What the batching asks of the mesh pipeline per phase item: under CPU
// building a finished MeshUniform (and what two neighbours must share to be
// drawn in one batch), under GPU building only the item's input slot.
// Each operation belongs to one building mode; called in the other it logs
// its error and answers nothing, so the item is skipped for the frame.
//
// MeshPipeline is the batch-data provider of the phase plugins: its Param
// and its four static operations (declared with it) call the ones below.
//
// Cost: a handful of hash look-ups per item, no allocation.

#include <cstdint>
#include <optional>
#include <utility>

#include "fw/ecs/param_group.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* MESH_BATCH_LOG_TARGET = "volmar_pbr::render::mesh";

// Two items with equal compare data may share one draw.
struct MeshBatchCompareData {
  render::MaterialBindGroupIndex material_bind_group_index = 0;
  std::optional<std::uint32_t> lightmap_slab_index;
  render::MeshSlabs slabs;
  render::MeshId mesh;
  friend bool operator==(const MeshBatchCompareData&, const MeshBatchCompareData&) = default;
};

// The render-world data the four operations read.
struct MeshBatchInputs {
  const RenderMeshInstances* instances = nullptr;
  const MeshPlacement* placement = nullptr;
  std::function<std::optional<MeshLightmapEntry>(fw::Entity)> lightmap;
  const SkinUniformBuffers* skins = nullptr;
  const MorphIndexMaps* morphs = nullptr;
};

std::optional<std::pair<render::MeshUniform, std::optional<MeshBatchCompareData>>> mesh_batch_data(
    const MeshBatchInputs& in, fw::Entity main);
std::optional<render::MeshUniform> mesh_binned_batch_data(const MeshBatchInputs& in, fw::Entity main);
std::optional<std::pair<std::uint32_t, std::optional<MeshBatchCompareData>>> mesh_index_and_compare_data(
    const MeshBatchInputs& in, fw::Entity main);
std::optional<std::uint32_t> mesh_binned_index(const MeshBatchInputs& in, fw::Entity main);

// The system parameter of the batching systems. Lightmaps join when their
// render-world table exists.
struct MeshBatchParam {
  fw::Res<RenderMeshInstances> instances;
  fw::Res<render::MeshAllocator> allocator;
  fw::Option<fw::Res<SkinUniformBuffers>> skins;
  fw::Option<fw::Res<MorphIndexMaps>> morphs;
  fw::Option<fw::Res<RenderLightmaps>> lightmaps;
};

}  // namespace kelvo::lit_renderer

FW_SYSTEM_PARAM_GROUP(kelvo::lit_renderer::MeshBatchParam, instances, allocator, skins, morphs, lightmaps)
