#pragma once
// The render commands every lit mesh draw ends with, and the bind groups
// they read:
//   SetMeshViewBindGroup<0>, SetMeshViewBindingArrayBindGroup<1>  the view's groups
//   SetMeshBindGroup<2>   the mesh's group (uniforms, metadata, joints,
//                         morph targets, lightmaps) with its dynamic offsets
//   DrawMesh              vertex and index buffers, then one direct draw or
//                         one multi-draw over the phase's indirect records
// (SetMaterialBindGroup<3> is the material module's.)
//
// The bind groups themselves are built by their owners each frame:
// MeshBindGroups (one set under CPU building, one per phase item type under
// GPU building) and each view's MeshViewBindGroup. A mesh whose data or
// groups are not there yet is skipped, never drawn with stale bindings; a
// set that cannot answer a lookup fails the item with a message.
//
// Threads: run inside one phase's draw loop; read only, no locks, no
// allocation (dynamic offsets live in a five-slot array).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>

#include "fw/core/hash.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/param_group.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/type_name.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/lit_renderer/mesh/morph_buffers.hpp"
#include "kelvo/lit_renderer/mesh/skin_buffers.hpp"
#include "kelvo/render/core/mesh_plugin.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"
#include "kelvo/render/render_phase/render_bin.hpp"
#include "kelvo/render/render_phase/render_command.hpp"
#include "kelvo/render/render_resource/indirect_parameters.hpp"
#include "kelvo/render/render_resource/tracked_render_pass.hpp"
#include "kelvo/render_passes/core_3d/prepass.hpp"

namespace kelvo::lit_renderer {

inline constexpr const char* MESH_BIND_GROUP_MISSING =
    "The MeshBindGroups resource wasn't set in the render phase. It should be set by the prepare_mesh_bind_group "
    "system.\nThis is a volmar bug! Please open an issue.";
inline constexpr const char* MORPH_BY_MESH_IN_STORAGE_MODE =
    "Tried to look up a mesh morph target bind group using a mesh ID, but we're using storage buffers. Look it up "
    "using the slab ID instead.";
inline constexpr const char* MORPH_BY_SLAB_IN_UNIFORM_MODE =
    "Tried to look up a mesh morph target bind group using a slab ID, but we're using uniform buffers. Look it up "
    "using the mesh ID instead.";

// The group for views with a motion-vector prepass first (it also binds the
// previous joints and weights), then the one for views without.
struct BindGroupPair {
  render::BindGroup motion_vectors;
  render::BindGroup no_motion_vectors;
};

struct MorphBindGroupKey {
  enum class Kind : std::uint8_t { None, ByMesh, BySlab };
  Kind kind = Kind::None;
  render::MeshId mesh;
  std::uint32_t metadata_slab = 0;
  std::uint32_t morph_target_slab = 0;
};

struct SlabPairHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{p.first} << 32) | p.second);
  }
};

struct MeshBindGroupSet {
  struct SlabMorphGroups {
    std::optional<BindGroupPair> skinned;
    std::optional<BindGroupPair> unskinned;
  };
  using UniformMorphs = std::unordered_map<render::MeshId, BindGroupPair>;
  using StorageMorphs = std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, SlabMorphGroups, SlabPairHash>;

  bool storage_mode = true;
  std::variant<UniformMorphs, StorageMorphs> morphs{StorageMorphs{}};
  std::unordered_map<std::uint32_t, render::BindGroup> model_only;
  std::unordered_map<std::uint32_t, BindGroupPair> skinned;
  std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, render::BindGroup, SlabPairHash> lightmapped;

  // An emptied set of the device's mode.
  static MeshBindGroupSet for_mode(bool storage);
  // The group to bind, or none (a morph key of the other mode logs why).
  const render::BindGroup* lookup(std::uint32_t metadata_slab, std::optional<std::uint32_t> lightmap_slab,
                                  bool skinned_mesh, const MorphBindGroupKey& morph, bool motion_vectors) const;
};

// Render-world resource, rebuilt every frame by the mesh bind-group
// preparation.
struct MeshBindGroups {
  std::variant<MeshBindGroupSet, std::unordered_map<fw::TypeId, MeshBindGroupSet>> sets{MeshBindGroupSet{}};
  // The set the items of phase item type `phase` draw with; none when the
  // GPU form has nothing for that phase.
  const MeshBindGroupSet* for_phase(fw::TypeId phase) const;
};

// View component: the view's mesh view bind groups and group 0's dynamic
// offsets, in binding order (view, lights, light probes, then fog,
// reflections, contact shadows and transparency settings when present).
struct MeshViewBindGroup {
  render::BindGroup main;
  render::BindGroup binding_array;
  render::BindGroup empty;
  std::vector<std::uint32_t> main_offsets;
};

// Present while GPU preprocessing runs; its owner (the GPU mesh
// preprocessing) sets `ready` once its pipelines are compiled. Views it
// prepared carry PreprocessBindGroups.
struct GpuPreprocessingPipelines {
  bool ready = false;
};

// One phase's mesh-preprocessing bind groups of one view.
struct PhasePreprocessBindGroupSet {
  enum class Kind : std::uint8_t { Direct, IndirectFrustumCulling, IndirectOcclusionCulling };
  Kind kind = Kind::Direct;
  std::optional<render::BindGroup> direct;
  std::optional<render::BindGroup> indexed, non_indexed;  // frustum culling
  std::optional<render::BindGroup> early_indexed, early_non_indexed, late_indexed, late_non_indexed;
};
// View component: the view's sets by phase item type.
struct PreprocessBindGroups {
  std::unordered_map<fw::TypeId, PhasePreprocessBindGroupSet> phases;
};

inline constexpr std::uint64_t INDEXED_INDIRECT_STRIDE = 20;
inline constexpr std::uint64_t NON_INDEXED_INDIRECT_STRIDE = 16;
inline constexpr std::uint64_t BATCH_SET_STRIDE = 8;

// The mesh group's parts of one entity, from the render-world stores.
struct MeshBindingParts {
  std::uint32_t metadata_slab = 0;
  std::uint32_t morph_target_slab = 0;  // 0 when none
  std::optional<std::uint32_t> skin_offset;  // bytes
  MorphBindGroupKey morph;
  std::uint32_t current_morph_offset = 0;
  std::uint32_t previous_morph_offset = 0;
  std::optional<std::uint32_t> lightmap_slab;
};
MeshBindingParts mesh_binding_parts(render::MeshId mesh, fw::Entity main, const MeshPlacement& placement,
                                    std::uint32_t default_metadata_slab, const SkinUniformBuffers* skins,
                                    const MorphIndexMaps* morphs,
                                    const std::function<std::optional<MeshLightmapEntry>(fw::Entity)>& lightmap);

// The dynamic offsets of the mesh group in order; n of the five are used.
struct MeshDynamicOffsets {
  std::array<std::uint32_t, 5> values{};
  std::size_t n = 0;
  std::span<const std::uint32_t> span() const { return {values.data(), n}; }
};
MeshDynamicOffsets mesh_dynamic_offsets(const render::ExtraDrawIndex& extra, const MeshBindingParts& parts,
                                        bool storage_mode, bool motion_vectors);

// SetMeshBindGroup's work for one item of phase item type `phase`.
struct MeshBindGroupInputs {
  const MeshBindGroups* groups = nullptr;
  const RenderMeshInstances* instances = nullptr;
  const MeshPlacement* placement = nullptr;
  const SkinUniformBuffers* skins = nullptr;
  const MorphIndexMaps* morphs = nullptr;
  std::function<std::optional<MeshLightmapEntry>(fw::Entity)> lightmap;
  std::uint32_t default_metadata_slab = 0;
  bool storage_mode = true;
};
render::RenderCommandOutcome set_mesh_bind_group(const MeshBindGroupInputs& in, fw::TypeId phase, fw::Entity main,
                                                 const render::ExtraDrawIndex& extra, bool motion_vectors,
                                                 render::TrackedRenderPass& pass);

// DrawMesh's work for one item.
struct DrawMeshInputs {
  const render::RenderAssets<render::RenderMesh>* meshes = nullptr;
  const RenderMeshInstances* instances = nullptr;
  // The GPU-built indirect draw records and batch sets of every phase, read
  // where the batching keeps them (no per-frame copy of the handles).
  const render::IndirectParametersBufferMap* indirect = nullptr;
  const MeshPlacement* placement = nullptr;
  const GpuPreprocessingPipelines* preprocessing = nullptr;  // none: no GPU preprocessing
};
render::RenderCommandOutcome draw_mesh(const DrawMeshInputs& in, fw::TypeId phase, fw::Entity main,
                                       std::uint32_t batch_start, std::uint32_t batch_end,
                                       const render::ExtraDrawIndex& extra, bool view_has_preprocess_bind_groups,
                                       render::TrackedRenderPass& pass);

// Render-world resource: the mesh draws issued per phase item type since
// the last take, for the run's summary (phases draw on several threads).
struct MeshDrawCounts {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, std::uint64_t>> draws = std::make_shared<std::map<std::string, std::uint64_t>>();
  void add(const std::string& phase) const {
    std::lock_guard guard(*lock);
    ++(*draws)[phase];
  }
  std::map<std::string, std::uint64_t> take() const {
    std::lock_guard guard(*lock);
    return std::exchange(*draws, {});
  }
};

// The commands' parameters.
struct SetMeshBindGroupParam {
  fw::Res<render::RenderDevice> device;
  fw::Option<fw::Res<MeshBindGroups>> groups;
  fw::Res<RenderMeshInstances> instances;
  fw::Option<fw::Res<SkinUniformBuffers>> skins;
  fw::Option<fw::Res<MorphIndexMaps>> morphs;
  fw::Res<render::MeshAllocator> allocator;
  fw::Option<fw::Res<render::PlaceholderMeshSlab>> default_metadata_slab;
  fw::Option<fw::Res<RenderLightmaps>> lightmaps;
};
struct DrawMeshParam {
  fw::Res<render::RenderAssets<render::RenderMesh>> meshes;
  fw::Res<RenderMeshInstances> instances;
  fw::Option<fw::Res<render::IndirectParametersBufferMap>> indirect;
  fw::Res<render::MeshAllocator> allocator;
  fw::Option<fw::Res<GpuPreprocessingPipelines>> preprocessing;
  fw::Option<fw::Res<MeshDrawCounts>> counts;
};

MeshBindGroupInputs mesh_bind_group_inputs(SetMeshBindGroupParam& p, const MeshPlacement& placement);
DrawMeshInputs draw_mesh_inputs(DrawMeshParam& p, const MeshPlacement& placement);

}  // namespace kelvo::lit_renderer

FW_SYSTEM_PARAM_GROUP(kelvo::lit_renderer::SetMeshBindGroupParam, device, groups, instances, skins, morphs, allocator,
                      default_metadata_slab, lightmaps)
FW_SYSTEM_PARAM_GROUP(kelvo::lit_renderer::DrawMeshParam, meshes, instances, indirect, allocator, preprocessing, counts)

namespace kelvo::render {

template <std::uint32_t I>
struct SetMeshViewBindGroup {
  using Param = NoParam;
  using ViewQuery = const lit_renderer::MeshViewBindGroup&;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P&, const V& view, const E*, Param&, TrackedRenderPass& pass) {
    const lit_renderer::MeshViewBindGroup& groups = view;
    pass.set_bind_group(I, groups.main, groups.main_offsets);
    return RenderCommandOutcome::success();
  }
};

template <std::uint32_t I>
struct SetMeshViewBindingArrayBindGroup {
  using Param = NoParam;
  using ViewQuery = const lit_renderer::MeshViewBindGroup&;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P&, const V& view, const E*, Param&, TrackedRenderPass& pass) {
    const lit_renderer::MeshViewBindGroup& groups = view;
    pass.set_bind_group(I, groups.binding_array);
    return RenderCommandOutcome::success();
  }
};

template <std::uint32_t I>
struct SetMeshBindGroup {
  static_assert(I == 2, "the mesh bind group is group 2");
  using Param = lit_renderer::SetMeshBindGroupParam;
  using ViewQuery = fw::Has<render_passes::MotionVectorPrepass>;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P& item, const V& motion_vectors, const E*, Param& p,
                                     TrackedRenderPass& pass) {
    const lit_renderer::MeshAllocatorPlacement placement(*p.allocator);
    const lit_renderer::MeshBindGroupInputs in = lit_renderer::mesh_bind_group_inputs(p, placement);
    return lit_renderer::set_mesh_bind_group(in, fw::TypeId::of<P>(), item.entity().main, item.extra_index,
                                             static_cast<bool>(motion_vectors), pass);
  }
};

struct DrawMesh {
  using Param = lit_renderer::DrawMeshParam;
  using ViewQuery = fw::Has<lit_renderer::PreprocessBindGroups>;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P& item, const V& has_bind_groups, const E*, Param& p,
                                     TrackedRenderPass& pass) {
    const lit_renderer::MeshAllocatorPlacement placement(*p.allocator);
    const lit_renderer::DrawMeshInputs in = lit_renderer::draw_mesh_inputs(p, placement);
    RenderCommandOutcome drawn =
        lit_renderer::draw_mesh(in, fw::TypeId::of<P>(), item.entity().main, item.batch_start, item.batch_end,
                                item.extra_index, static_cast<bool>(has_bind_groups), pass);
    if (p.counts && drawn.kind == RenderCommandOutcome::Kind::Success) (*p.counts)->add(fw::detail::type_name<P>());
    return drawn;
  }
};

}  // namespace kelvo::render
