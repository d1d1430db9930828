#include "kelvo/lit_renderer/decal/forward_decal_material.hpp"

#include <string>
#include <utility>

#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::lit_renderer {

MaterialSpecializeResult ForwardDecalMaterialExt::specialize(render::RenderPipelineDescriptor& descriptor) {
  specialize_forward_decal_pipeline(descriptor);
  return {};
}

fw::Expected<void, render::BindGroupPreparationError> forward_decal_material_bind_group_data(
    const ForwardDecalMaterial& material, const render::RenderDevice& device, const MaterialImages& images,
    render::UnpreparedBindGroup& out) {
  if (auto r = standard_material_bind_group_resources(material.base, device, images, out); !r) return r;
  forward_decal_material_bind_group_resources(material.extension.depth_fade_factor, device, out);
  return {};
}

MaterialRenderProperties forward_decal_material_properties(const ForwardDecalMaterial& material,
                                                          OpaqueRendererMethod renderer_default) {
  MaterialRenderProperties p = standard_material_properties(material.base, renderer_default, false);
  p.material_key.type = fw::TypeId::of<ForwardDecalMaterial>();
  p.specialize = &specialize_extended_standard_material_erased<ForwardDecalMaterialExt>;
  // The quad is not scene geometry: written into the depth prepass it would
  // find itself there (no projection, alpha 1), and it casts no shadow. It
  // has no order-independent variant either.
  p.prepass_enabled = p.shadows_enabled = p.supports_oit = false;
  // The G-buffer is written by the prepass, which a decal never joins, and
  // its output has no colour alpha to fade by: a decal taken as deferred
  // would be drawn by no pass. Decals draw forward on every camera.
  p.render_method = MaterialRenderMethod::Forward;
  // Opaque has no blend state, so the fade would only reach the target's
  // alpha while the decal painted its full colour even over surfaces far
  // behind it. An opaque base blends by the fade instead; the base's alpha
  // stays 1 in the shader, so the fade alone decides.
  if (p.alpha_mode.kind == AlphaMode::Kind::Opaque) {
    p.alpha_mode = AlphaMode::of(AlphaMode::Kind::Blend);
    if (p.render_phase_type == MaterialRenderPhaseType::Opaque) p.render_phase_type = MaterialRenderPhaseType::Transparent;
  }
  return p;
}

MaterialPrepareResult<ForwardDecalMaterial> MaterialTypeTraits<ForwardDecalMaterial>::prepare(M material,
                                                                                             fw::AssetId<M> id,
                                                                                             fw::World& render) {
  using Result = MaterialPrepareResult<ForwardDecalMaterial>;
  const auto& device = render.resource<render::RenderDevice>();
  render::BindGroupLayoutDescriptor layout{std::string(LABEL), forward_decal_material_layout_entries()};
  // The layout is shared through the pipeline cache.
  if (const auto* cache = render.get_resource<render::PipelineCache>()) (void)cache->get_bind_group_layout(layout);
  render::UnpreparedBindGroup group;
  const MaterialImages images{render.resource<render::RenderAssets<render::GpuImage>>(),
                              render.resource<render::FallbackImage>()};
  if (auto gathered = forward_decal_material_bind_group_data(material, device, images, group); !gathered) {
    if (gathered.error().kind == render::BindGroupPreparationError::Kind::RetryNextUpdate)
      return Result::retry(std::move(material));
    return Result::error(gathered.error().to_string());
  }
  auto binding = place_material_bind_group<ForwardDecalMaterial>(render, id, std::move(group), layout);
  if (!binding) return Result::retry(std::move(material));
  const auto* defaults = render.get_resource<DefaultOpaqueRendererMethod>();
  MaterialRenderProperties input =
      forward_decal_material_properties(material, defaults ? defaults->value : OpaqueRendererMethod::Forward);
  input.material_layout = std::move(layout);
  auto properties = material_render_properties(render, std::move(input),
                                               render.resource<MaterialShaders<ForwardDecalMaterial>>().entries);
  return Result::prepared(PreparedMaterial{*binding, std::move(properties)});
}

}  // namespace kelvo::lit_renderer
