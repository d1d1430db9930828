/*
 * Extends the standard lit material with a 16-byte sheen uniform and a fragment shader of its own.
 * Preparation gathers the standard bindings, appends the sheen buffer, places the bind group and
 * then fills in the render properties. Those properties carry the hair type and the hair hook,
 * through which a pipeline is later specialised: the standard step first, then alpha to coverage.
 * The layout entries and the gathered bindings must stay in agreement, as both end with the sheen
 * at the same binding number.
 */
#include "kelvo/digitaltwin/human_hair/hair_material.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "kelvo/digitaltwin/human_hair/hair_material_type.hpp"
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"
#include "kelvo/lit_renderer/material/standard_material_pipeline.hpp"
#include "kelvo/lit_renderer/material/standard_material_type.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/texture/fallback_image.hpp"
#include "kelvo/render/texture/gpu_image.hpp"

namespace kelvo::digitaltwin::hair {

namespace {

// Writes the lowest byte first whatever the host's byte order: 1.0f has the bits 0x3F800000 and is
// stored as 00 00 80 3F.
void put_f32(std::byte* at, float v) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, 4);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(bits >> (8 * i));
}

// A definition of that name counts only as a boolean set to true; one set to false leaves the
// stage a non-prepass one.
bool defines_prepass_fragment(const render::ShaderDefs& defs) {
  for (const auto& d : defs)
    if (d.name == "PREPASS_FRAGMENT" && d.value.kind == gpu_core::shader::ShaderDefValue::Kind::Bool && d.value.b)
      return true;
  return false;
}

// The standard material's specialisation for the hair key.
lit_renderer::MaterialSpecializeResult specialize_hair_base(const lit_renderer::ErasedPipeline& pipeline,
                                                            render::RenderPipelineDescriptor& descriptor,
                                                            const fw::MeshVertexBufferLayoutRef&,
                                                            const lit_renderer::MaterialMeshPipelineKey& key) {
  // The check is given the hair type because hair_material_properties puts that type in the key;
  // the standard type would not match it.
  lit_renderer::detail::check_standard_specialization_inputs(pipeline, key, fw::TypeId::of<HairMaterial>());
  lit_renderer::specialize_standard_material(descriptor, {key.mesh_key.downcast(), key.material_key.bits});
  return {};
}

}  // namespace

// The components go in the order x, y, z, w at offsets 0, 4, 8 and 12, and fill the buffer without
// padding.
std::array<std::byte, 16> hair_sheen_bytes(const HairSheen& s) {
  std::array<std::byte, 16> out{};
  put_f32(out.data(), s.sheen.x);
  put_f32(out.data() + 4, s.sheen.y);
  put_f32(out.data() + 8, s.sheen.z);
  put_f32(out.data() + 12, s.sheen.w);
  return out;
}

std::vector<render::BindGroupLayoutEntry> hair_material_layout_entries() {
  std::vector<render::BindGroupLayoutEntry> out = lit_renderer::standard_material_non_bindless_entries();
  render::BindGroupLayoutEntry sheen = render::layout_entry(
      HAIR_SHEEN_BINDING, render::shader_stage::VERTEX | render::shader_stage::FRAGMENT | render::shader_stage::COMPUTE,
      gpu_core::BindingKind::UniformBuffer);
  // Equals the size of the array hair_sheen_bytes returns; a larger sheen has to change both.
  sheen.min_binding_size = 16;
  out.push_back(sheen);
  return out;
}

fw::Expected<void, render::BindGroupPreparationError> hair_material_bind_group_resources(
    const HairMaterial& material, const render::RenderDevice& device, const lit_renderer::MaterialImages& images,
    render::UnpreparedBindGroup& out) {
  // On failure the sheen is not added and `out` must not be used; prepare drops its group in that
  // case.
  if (auto r = lit_renderer::standard_material_bind_group_resources(material.base, device, images, out); !r) return r;
  const auto bytes = hair_sheen_bytes(material.extension);
  // The buffer has uniform usage alone and cannot be a copy target, so a changed sheen reaches the
  // GPU through a new preparation with a new buffer.
  render::Buffer buffer =
      device.create_buffer_with_data("", std::span<const std::byte>(bytes), gpu_core::buffer_usage::UNIFORM);
  out.bindings.push_back(render::OwnedBinding{HAIR_SHEEN_BINDING, std::move(buffer)});
  return {};
}

void enable_hair_alpha_to_coverage(render::RenderPipelineDescriptor& descriptor) {
  // Coverage is spread over the samples of a pixel, so a count of 0 or 1 leaves the descriptor as
  // it is; a count of 4 goes on.
  if (descriptor.sample_count < 2 || !descriptor.fragment) return;
  render::ShaderDefs& defs = descriptor.fragment->stage.shader_defs;
  if (defines_prepass_fragment(defs)) return;
  // The pipeline state and the shader definition are set together, so the shader can tell that its
  // alpha output is used as coverage. Each call appends the definition again, so this step belongs
  // once per descriptor.
  descriptor.alpha_to_coverage = true;
  defs.push_back({std::string(HAIR_ALPHA_TO_COVERAGE), gpu_core::shader::ShaderDefValue::boolean(true)});
}

lit_renderer::MaterialSpecializeResult specialize_hair_material(const lit_renderer::ErasedPipeline& pipeline,
                                                                render::RenderPipelineDescriptor& descriptor,
                                                                const fw::MeshVertexBufferLayoutRef& layout,
                                                                const lit_renderer::MaterialMeshPipelineKey& key,
                                                                lit_renderer::MaterialSpecializeHook base) {
  // The base has to come first, since the hair step reads the sample count and the fragment
  // definitions it leaves.
  if (auto r = base(pipeline, descriptor, layout, key); !r) return r;
  enable_hair_alpha_to_coverage(descriptor);
  return {};
}

lit_renderer::MaterialSpecializeResult specialize_hair_material_hook(const lit_renderer::ErasedPipeline& pipeline,
                                                                    render::RenderPipelineDescriptor& descriptor,
                                                                    const fw::MeshVertexBufferLayoutRef& layout,
                                                                    const lit_renderer::MaterialMeshPipelineKey& key) {
  // Hooks are plain function pointers without captured state, so the choice of base is fixed here.
  return specialize_hair_material(pipeline, descriptor, layout, key, &specialize_hair_base);
}

lit_renderer::MaterialRenderProperties hair_material_properties(const HairMaterial& material,
                                                               lit_renderer::OpaqueRendererMethod renderer_default) {
  lit_renderer::MaterialRenderProperties p =
      lit_renderer::standard_material_properties(material.base, renderer_default, false);
  // Keeps hair pipelines apart from standard ones whose key bits are equal, and is the type
  // specialize_hair_base expects.
  p.material_key.type = fw::TypeId::of<HairMaterial>();
  p.specialize = &specialize_hair_material_hook;
  // The hair shader has no per-pixel list path: blended hair sorts instead.
  p.supports_oit = false;
  return p;
}

}  // namespace kelvo::digitaltwin::hair

namespace kelvo::lit_renderer {

using digitaltwin::hair::HairMaterial;

// Only the main fragment stage is replaced; other labels get the standard material's answer.
ShaderRef MaterialTypeTraits<HairMaterial>::shader(MaterialShaderLabel label) {
  if (label == MaterialShaderLabel::MaterialFragmentShader)
    return ShaderRef::at(std::string(digitaltwin::hair::HAIR_CARDS_SHADER_PATH));
  // The prepass and deferred fragments, and the default vertex stages.
  return MaterialTypeTraits<StandardMaterial>::shader(label);
}

std::vector<render::BindGroupLayoutEntry> MaterialTypeTraits<HairMaterial>::layout_entries(const render::RenderDevice&) {
  return digitaltwin::hair::hair_material_layout_entries();
}

// Either yields a complete prepared record, hands the material back for another try, or reports an
// error text. The material is moved into the result on a retry, so nothing may read it afterwards.
MaterialPrepareResult<HairMaterial> MaterialTypeTraits<HairMaterial>::prepare(M material, fw::AssetId<M> id,
                                                                             fw::World& render) {
  using Result = MaterialPrepareResult<HairMaterial>;
  const auto& device = render.resource<render::RenderDevice>();
  render::BindGroupLayoutDescriptor layout{std::string(LABEL), digitaltwin::hair::hair_material_layout_entries()};
  // The layout is shared through the pipeline cache.
  if (const auto* cache = render.get_resource<render::PipelineCache>()) (void)cache->get_bind_group_layout(layout);
  render::UnpreparedBindGroup group;
  const MaterialImages images{render.resource<render::RenderAssets<render::GpuImage>>(),
                              render.resource<render::FallbackImage>()};
  // The group is local, so a failed gathering leaves nothing behind for the next try.
  if (auto gathered = digitaltwin::hair::hair_material_bind_group_resources(material, device, images, group);
      !gathered) {
    if (gathered.error().kind == render::BindGroupPreparationError::Kind::RetryNextUpdate)
      return Result::retry(std::move(material));
    return Result::error(gathered.error().to_string());
  }
  // Takes over the gathered bindings. When no binding comes back, the next try gathers them anew.
  auto binding = place_material_bind_group<HairMaterial>(render, id, std::move(group), layout);
  if (!binding) return Result::retry(std::move(material));
  // Without the resource the material falls back to forward rendering.
  const auto* defaults = render.get_resource<DefaultOpaqueRendererMethod>();
  MaterialRenderProperties input = digitaltwin::hair::hair_material_properties(
      material, defaults ? defaults->value : OpaqueRendererMethod::Forward);
  // Moved only now, because placing the bind group above still needed the layout.
  input.material_layout = std::move(layout);
  auto properties =
      material_render_properties(render, std::move(input), render.resource<MaterialShaders<HairMaterial>>().entries);
  return Result::prepared(PreparedMaterial{*binding, std::move(properties)});
}

}  // namespace kelvo::lit_renderer
