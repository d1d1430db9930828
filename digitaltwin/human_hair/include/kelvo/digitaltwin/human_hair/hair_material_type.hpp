#pragma once
// The hair material as a material type of the lit renderer: its layout,
// its bind-group gathering, its shader table, its pipeline specialisation
// and its preparation (see hair_material.hpp for what each adds).
//
// Failure: a texture of the standard part not prepared yet asks for a retry
// (the material waits, tried every frame); one that does not sample as a
// filterable float is the preparation's error. A failing base
// specialisation is returned unchanged and the hair step is skipped.

#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/material/standard_material_bind_group.hpp"
#include "kelvo/render/render_resource/bind_group.hpp"
#include "kelvo/render/render_resource/bind_group_preparation_error.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::digitaltwin::hair {

// The standard material's non-bindless entries, then the sheen uniform.
std::vector<render::BindGroupLayoutEntry> hair_material_layout_entries();

// The standard material's bindings first, then binding 100: a new 16-byte
// uniform-only buffer without label holding the sheen.
fw::Expected<void, render::BindGroupPreparationError> hair_material_bind_group_resources(
    const HairMaterial& material, const render::RenderDevice& device, const lit_renderer::MaterialImages& images,
    render::UnpreparedBindGroup& out);

// The hair step of the specialisation, on the descriptor the base left:
// alpha to coverage and the definition for multisampled non-prepass
// fragment stages; anything else unchanged.
void enable_hair_alpha_to_coverage(render::RenderPipelineDescriptor& descriptor);

// The material's specialisation hook: `base` first (the standard
// material's, for the hair key), its error returned unchanged; then the
// hair step.
lit_renderer::MaterialSpecializeResult specialize_hair_material(
    const lit_renderer::ErasedPipeline& pipeline, render::RenderPipelineDescriptor& descriptor,
    const fw::MeshVertexBufferLayoutRef& layout, const lit_renderer::MaterialMeshPipelineKey& key,
    lit_renderer::MaterialSpecializeHook base);
// The same with the standard material's specialisation as the base.
lit_renderer::MaterialSpecializeResult specialize_hair_material_hook(const lit_renderer::ErasedPipeline& pipeline,
                                                                    render::RenderPipelineDescriptor& descriptor,
                                                                    const fw::MeshVertexBufferLayoutRef& layout,
                                                                    const lit_renderer::MaterialMeshPipelineKey& key);

// The hair material's part of its prepared record: the standard material's,
// keyed by the hair type, never bindless, with the hair hook.
lit_renderer::MaterialRenderProperties hair_material_properties(const HairMaterial& material,
                                                               lit_renderer::OpaqueRendererMethod renderer_default);

}  // namespace kelvo::digitaltwin::hair

namespace kelvo::lit_renderer {

template <>
struct MaterialTypeTraits<digitaltwin::hair::HairMaterial> {
  using M = digitaltwin::hair::HairMaterial;
  static constexpr std::string_view LABEL = digitaltwin::hair::HAIR_SHEEN_LABEL;
  static ShaderRef shader(MaterialShaderLabel label);
  static std::vector<render::BindGroupLayoutEntry> layout_entries(const render::RenderDevice&);
  // Never bindless: every hair material asset has a bind group of its own.
  static std::optional<render::MaterialBindlessDescriptor> bindless_descriptor(const render::RenderDevice&) {
    return std::nullopt;
  }
  static MaterialPrepareResult<M> prepare(M material, fw::AssetId<M> id, fw::World& render);
};

}  // namespace kelvo::lit_renderer
