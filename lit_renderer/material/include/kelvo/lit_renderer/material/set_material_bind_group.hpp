#pragma once
// SetMaterialBindGroup<3>: binds the drawn mesh's material bind group at
// group 3, the same for every phase item type. Anything not there yet (the
// material instance, its type's allocator, the prepared material, the built
// bind group or bindless slab) skips the item silently: it is not drawn
// with a stale group. The tracked pass drops a repeat of the bound group,
// so consecutive items in one bindless slab bind it once.

#include "fw/ecs/param_group.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/render_phase/render_command.hpp"

namespace kelvo::lit_renderer {

struct SetMaterialBindGroupParam {
  fw::Res<render::ErasedRenderAssets<PreparedMaterial>> materials;
  fw::Res<RenderMaterialInstances> instances;
  fw::Res<render::MaterialBindGroupAllocators> allocators;
};

// The group the entity's material draws with, or none.
const render::BindGroup* material_bind_group(const render::ErasedRenderAssets<PreparedMaterial>& materials,
                                             const RenderMaterialInstances& instances,
                                             const render::MaterialBindGroupAllocators& allocators, fw::Entity main);

}  // namespace kelvo::lit_renderer

FW_SYSTEM_PARAM_GROUP(kelvo::lit_renderer::SetMaterialBindGroupParam, materials, instances, allocators)

namespace kelvo::render {

template <std::uint32_t I>
struct SetMaterialBindGroup {
  using Param = lit_renderer::SetMaterialBindGroupParam;
  using ViewQuery = fw::Entity;
  using ItemQuery = fw::Entity;
  template <class P, class V, class E>
  static RenderCommandOutcome render(const P& item, const V&, const E*, Param& p, TrackedRenderPass& pass) {
    const BindGroup* group = lit_renderer::material_bind_group(*p.materials, *p.instances, *p.allocators, item.entity().main);
    if (!group) return RenderCommandOutcome::skip();
    pass.set_bind_group(I, *group);
    return RenderCommandOutcome::success();
  }
};

}  // namespace kelvo::render
