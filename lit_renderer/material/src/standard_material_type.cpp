/*
 * Connects StandardMaterial to the type-erased material system. The traits supply shaders, layout
 * and bindless descriptor, and prepare takes a material through gathering, placement in the
 * allocator and property building to a PreparedMaterial. The properties carry a type-tagged key
 * and a function pointer, through which the specialiser later gets back the key bits and edits the
 * pipeline. Preparation needs the device, the GPU images, the fallback image and the material's
 * shaders as resources in the render world.
 */
#include "kelvo/lit_renderer/material/standard_material_type.hpp"

#include "kelvo/lit_renderer/material/standard_material_bind_group.hpp"
#include "kelvo/lit_renderer/material/standard_material_key.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::lit_renderer {

namespace detail {

// Compares the type tags before any erased bits are used, since the same integer would mean
// something else under another material's key type.
void check_standard_specialization_inputs(const ErasedPipeline& pipeline, const MaterialMeshPipelineKey& key,
                                          fw::TypeId expected_key) {
  if (pipeline.type != fw::TypeId::of<MaterialPipeline>())
    fw::fatal("internal error: a standard material specialises the material pipeline only");
  if (key.material_key.type != expected_key)
    fw::fatal("internal error: the material key is not of the material's key type");
  (void)key.mesh_key.downcast();
}

}  // namespace detail

// The result depends on the two keys alone; the vertex buffer layout is accepted only to fit the
// common function signature.
MaterialSpecializeResult specialize_standard_material_erased(const ErasedPipeline& pipeline,
                                                             render::RenderPipelineDescriptor& descriptor,
                                                             const fw::MeshVertexBufferLayoutRef&,
                                                             const MaterialMeshPipelineKey& key) {
  detail::check_standard_specialization_inputs(pipeline, key, fw::TypeId::of<StandardMaterial>());
  specialize_standard_material(descriptor, {key.mesh_key.downcast(), key.material_key.bits});
  return {};
}

MaterialRenderProperties standard_material_properties(const StandardMaterial& m, OpaqueRendererMethod renderer_default,
                                                     bool bindless) {
  MaterialRenderProperties in;
  in.alpha_mode = m.alpha_mode;
  // The StandardMaterial tag set here is the one the specialiser demands when it checks the key.
  in.material_key = ErasedMaterialKey::of<StandardMaterial>(standard_material_key(m));
  in.specialize = &specialize_standard_material_erased;
  in.depth_bias = prepared_depth_bias(m);
  // This is the same test that sets SPECULAR_TRANSMISSION in the key, so both agree for every
  // value, including NaN, which counts as no transmission.
  in.reads_view_transmission_texture = m.specular_transmission > 0.0f;
  in.bindless = bindless;
  in.shadows_enabled = in.prepass_enabled = in.supports_oit = true;
  // Any effective method other than Deferred is treated as Forward.
  in.render_method = effective_opaque_method(m, renderer_default) == OpaqueRendererMethod::Deferred
                         ? MaterialRenderMethod::Deferred
                         : MaterialRenderMethod::Forward;
  // There is no default case, so a phase added later would leave render_phase_type at its initial
  // value until it is handled here.
  switch (material_phase(m)) {
    case MaterialPhase::Opaque: in.render_phase_type = MaterialRenderPhaseType::Opaque; break;
    case MaterialPhase::AlphaMask: in.render_phase_type = MaterialRenderPhaseType::AlphaMask; break;
    case MaterialPhase::Transmissive: in.render_phase_type = MaterialRenderPhaseType::Transmissive; break;
    case MaterialPhase::Transparent: in.render_phase_type = MaterialRenderPhaseType::Transparent; break;
  }
  return in;
}

ShaderRef MaterialTypeTraits<StandardMaterial>::shader(MaterialShaderLabel label) {
  switch (label) {
    case MaterialShaderLabel::MaterialFragmentShader: return ShaderRef::at(standard_material_fragment_shader().to_string());
    case MaterialShaderLabel::PrepassFragmentShader:
      return ShaderRef::at(standard_material_prepass_fragment_shader().to_string());
    case MaterialShaderLabel::DeferredFragmentShader:
      return ShaderRef::at(standard_material_deferred_fragment_shader().to_string());
    // Labels without a shader of their own fall back to the default one.
    default: return ShaderRef::default_shader();
  }
}

// The layout follows the device rule the allocator follows: a bindless
// allocator with per-material layouts would bind slabs the pipelines do not
// declare.
std::vector<render::BindGroupLayoutEntry> MaterialTypeTraits<StandardMaterial>::layout_entries(
    const render::RenderDevice& device) {
  // The false must match the one in prepare and in the bindless descriptor, or layout, allocator
  // and properties would disagree on the form.
  return standard_material_layout_entries(device, false);
}

std::optional<render::MaterialBindlessDescriptor> MaterialTypeTraits<StandardMaterial>::bindless_descriptor(
    const render::RenderDevice& device) {
  return standard_material_bindless_descriptor(device);
}

MaterialPrepareResult<StandardMaterial> MaterialTypeTraits<StandardMaterial>::prepare(
    StandardMaterial material, fw::AssetId<StandardMaterial> id, fw::World& render) {
  using Result = MaterialPrepareResult<StandardMaterial>;
  const auto& device = render.resource<render::RenderDevice>();
  // 1-2: the layout and the bind-group data in the allocator.
  render::BindGroupLayoutDescriptor layout{std::string(LABEL), layout_entries(device)};
  // Starts empty on each attempt, so bindings left by an attempt that ended early are not carried
  // over.
  render::UnpreparedBindGroup group;
  const MaterialImages images{render.resource<render::RenderAssets<render::GpuImage>>(),
                              render.resource<render::FallbackImage>()};
  auto gathered = standard_material_bind_group_resources(material, device, images, group);
  if (!gathered) {
    // Only a texture that is not ready yet leads to another attempt, and the material is handed
    // back for it. Other failures end as an error text.
    if (gathered.error().kind == render::BindGroupPreparationError::Kind::RetryNextUpdate)
      return Result::retry(std::move(material));
    return Result::error(gathered.error().to_string());
  }
  // The group is given away here, but the layout is not moved because the properties still take it
  // below.
  auto binding = place_material_bind_group<StandardMaterial>(render, id, std::move(group), layout);
  // The gathered group is gone by now; the next attempt gathers it again from the returned
  // material.
  if (!binding) return Result::retry(std::move(material));
  // 3-11
  const auto* defaults = render.get_resource<DefaultOpaqueRendererMethod>();
  // Uses the same capabilities and the same flag as layout_entries, so the value stored in the
  // properties describes the layout built above.
  const bool bindless = standard_material_uses_bindless(bindless_capabilities(device), false);
  // The default method is an optional resource; without it the renderer default is Forward.
  MaterialRenderProperties input =
      standard_material_properties(material, defaults ? defaults->value : OpaqueRendererMethod::Forward, bindless);
  input.material_layout = std::move(layout);
  auto properties =
      material_render_properties(render, std::move(input), render.resource<MaterialShaders<StandardMaterial>>().entries);
  return Result::prepared(PreparedMaterial{*binding, std::move(properties)});
}

}  // namespace kelvo::lit_renderer
