#pragma once
// Preparing material assets of any type into prepared materials: the
// per-type traits a material type supplies, the bind-group slot map and its
// freeing, the allocator created at render start-up, and prepare_material,
// the steps every material type shares (the bind-group slot, the eleven
// draw functions, the shaders and specialise entries of the record).
//
// A missing draw-function source or registration stops the program with
// "Draw function {sequence} not found for {phase item}": the phases register
// their sequences while plugins are built, before any material is prepared.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/render_resource/bind_group_preparation_error.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::lit_renderer {

// Specialised per material type. Members:
//   static constexpr std::string_view LABEL;      // bind-group and allocator label
//   static ShaderRef shader(MaterialShaderLabel);
//   static std::vector<render::BindGroupLayoutEntry> layout_entries(const render::RenderDevice&);
//   static std::optional<render::MaterialBindlessDescriptor> bindless_descriptor(const render::RenderDevice&);
//   static MaterialPrepareResult<M> prepare(M, fw::AssetId<M>, fw::World&);
template <class M>
struct MaterialTypeTraits;

template <class M>
using MaterialPrepareResult = render::ErasedPrepareResult<PreparedMaterial, M>;

// Render-world resource per material type: the bind-group slot each prepared
// asset holds.
template <class M>
struct MaterialBindingIds {
  std::unordered_map<fw::AssetId<M>, render::MaterialBindingId> bindings;
};

// Main-world resource: false leaves the material preparation out (the
// preparation stops the program while a draw-function source is missing;
// an application whose phases are not all built holds it back). Read when
// MaterialPlugin<M> is built.
struct MaterialPreparationSwitch {
  bool enabled = true;
};

// Frees the asset's bind-group slot, if it holds one. A missing allocator
// for M stops the program.
template <class M>
void unload_material_bind_group_slot(fw::AssetId<M> id, fw::World& render) {
  auto ids = render.get_resource_mut<MaterialBindingIds<M>>();
  if (!ids) return;
  auto& map = ids->bypass_change_detection().bindings;
  auto it = map.find(id);
  if (it == map.end()) return;
  const render::MaterialBindingId binding = it->second;
  map.erase(it);
  auto& allocators = render.resource_mut<render::MaterialBindGroupAllocators>().bypass_change_detection();
  auto allocator = allocators.by_type.find(fw::TypeId::of<M>());
  if (allocator == allocators.by_type.end())
    fw::fatal("no material bind-group allocator for " + std::string(fw::type_path<M>()));
  allocator->second.free(binding);
}

// The preparation of M's assets over the shared erased render assets.
template <class M>
struct MaterialPreparation {
  using SourceAsset = M;
  using Prepared = PreparedMaterial;
  static std::string_view log_path() { return fw::type_path<MeshMaterial3d<M>>(); }
  static MaterialPrepareResult<M> prepare(M material, fw::AssetId<M> id, fw::World& render) {
    return MaterialTypeTraits<M>::prepare(std::move(material), id, render);
  }
  static void release(fw::AssetId<M> id, fw::World& render) { unload_material_bind_group_slot<M>(id, render); }
};

// What one material type's plugin registered, for summaries.
struct MaterialPluginReport {
  std::string material;
  std::size_t shaders = 0;
  bool preparation = false;
};
// Render-world resource: every material plugin built, in order.
struct MaterialPluginReports {
  std::vector<MaterialPluginReport> plugins;
};

// Start-up: M's allocator from the device, bindless where M allows it.
template <class M>
void create_material_bind_group_allocator(fw::Res<render::RenderDevice> device,
                                          fw::ResMut<render::MaterialBindGroupAllocators> allocators) {
  using T = MaterialTypeTraits<M>;
  render::BindGroupLayoutDescriptor layout{std::string(T::LABEL), T::layout_entries(*device)};
  auto& by_type = allocators.write().by_type;
  by_type.erase(fw::TypeId::of<M>());
  auto bindless = T::bindless_descriptor(*device);
  // A bindless allocator sizes its slabs automatically (2048 materials).
  const std::optional<render::SlabResourceLimit> slabs =
      bindless ? std::optional(render::SlabResourceLimit::automatic()) : std::nullopt;
  by_type.emplace(fw::TypeId::of<M>(), render::MaterialBindGroupAllocator(*device, std::string(T::LABEL),
                                                                          std::move(bindless), std::move(layout), slabs));
}

// The eleven (label, id) pairs from the render world's sources, in record
// order; stops the program on a missing one.
std::array<std::pair<MaterialDrawFunctionLabel, render::DrawFunctionIndex>, MATERIAL_DRAW_FUNCTION_COUNT>
material_draw_functions(const fw::World& render);

// Places the gathered bind group of asset `id` in M's allocator: updated in
// place when the asset already holds a slot that allows it, else in a new
// slot (the old one freed). None when the allocator has no room this frame.
template <class M>
std::optional<render::MaterialBindingId> place_material_bind_group(fw::World& render, fw::AssetId<M> id,
                                                                   render::UnpreparedBindGroup group,
                                                                   const render::BindGroupLayoutDescriptor& layout) {
  auto& allocators = render.resource_mut<render::MaterialBindGroupAllocators>().bypass_change_detection();
  auto it = allocators.by_type.find(fw::TypeId::of<M>());
  if (it == allocators.by_type.end())
    fw::fatal("no material bind-group allocator for " + std::string(fw::type_path<M>()));
  render::MaterialBindGroupAllocator& allocator = it->second;
  auto& bindings = render.resource_mut<MaterialBindingIds<M>>().bypass_change_detection().bindings;
  if (auto held = bindings.find(id); held != bindings.end()) {
    if (allocator.try_update_in_place(held->second, group)) return held->second;
    allocator.free(held->second);
    bindings.erase(held);
  }
  auto placed = allocator.allocate_unprepared(std::move(group), layout);
  if (placed) bindings.insert_or_assign(id, *placed);
  return placed;
}

// Completes a material type's part of the record (layout, alpha mode, key,
// hook, bias, switches, method and phase) with the render world's draw
// functions, the type's shaders and both specialise entries, and shares it.
std::shared_ptr<const MaterialRenderProperties> material_render_properties(const fw::World& render,
                                                                          MaterialRenderProperties record,
                                                                          const MaterialShaderEntries& shaders);

// The prepass specialise entry a prepared material carries; none until the
// prepass pipelines exist (their owner sets it).
struct MaterialPrepassEntry {
  MaterialSpecializeEntry entry = nullptr;
};

}  // namespace kelvo::lit_renderer
