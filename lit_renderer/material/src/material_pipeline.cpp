/*
 * Builds the main-pass pipeline of a material on a mesh, and holds the table that describes the
 * material draw functions. The specializer starts from the mesh pipeline's descriptor, puts in the
 * material's shaders and bind-group layout, then applies the transparency, bindless and
 * material-hook changes in that order. A cache in the world sits in front of it, looked up by
 * pipeline key and vertex layout. Mesh keys travel type-erased, and their type tag is checked
 * before the bits are used.
 */
#include "kelvo/lit_renderer/material/material_pipeline.hpp"

#include <string>

#include "fw/core/fatal.hpp"
#include "fw/core/hash.hpp"
#include "kelvo/render/render_resource/pipeline_cache.hpp"

namespace kelvo::lit_renderer {

namespace {

using DefValue = gpu_core::shader::ShaderDefValue;

// The phase and command names are plain text, so nothing ties them to the types registered in
// material_draw_commands.cpp; a change there has to be repeated here. The array size is fixed by
// the count: a surplus row fails to compile, while a missing one would be filled with default
// values.
constexpr MaterialDrawFunctionRow DRAW_FUNCTION_ROWS[MATERIAL_DRAW_FUNCTION_COUNT] = {
    {MaterialDrawFunctionLabel::MainPassOpaqueDrawFunction, "MainPassOpaqueDrawFunction", "Opaque3d", "DrawMaterial"},
    {MaterialDrawFunctionLabel::MainPassAlphaMaskDrawFunction, "MainPassAlphaMaskDrawFunction", "AlphaMask3d",
     "DrawMaterial"},
    {MaterialDrawFunctionLabel::MainPassTransmissiveDrawFunction, "MainPassTransmissiveDrawFunction", "Transmissive3d",
     "DrawMaterial"},
    {MaterialDrawFunctionLabel::MainPassTransparentDrawFunction, "MainPassTransparentDrawFunction", "Transparent3d",
     "DrawMaterial"},
    {MaterialDrawFunctionLabel::PrepassOpaqueDrawFunction, "PrepassOpaqueDrawFunction", "Opaque3dPrepass",
     "DrawPrepass"},
    {MaterialDrawFunctionLabel::PrepassAlphaMaskDrawFunction, "PrepassAlphaMaskDrawFunction", "AlphaMask3dPrepass",
     "DrawPrepass"},
    {MaterialDrawFunctionLabel::PrepassOpaqueDepthOnlyDrawFunction, "PrepassOpaqueDepthOnlyDrawFunction",
     "Opaque3dPrepass", "DrawDepthOnlyPrepass"},
    {MaterialDrawFunctionLabel::DeferredOpaqueDrawFunction, "DeferredOpaqueDrawFunction", "Opaque3dDeferred",
     "DrawPrepass"},
    {MaterialDrawFunctionLabel::DeferredAlphaMaskDrawFunction, "DeferredAlphaMaskDrawFunction", "AlphaMask3dDeferred",
     "DrawPrepass"},
    {MaterialDrawFunctionLabel::ShadowsDrawFunction, "ShadowsDrawFunction", "Shadow", "DrawPrepass"},
    {MaterialDrawFunctionLabel::ShadowsDepthOnlyDrawFunction, "ShadowsDepthOnlyDrawFunction", "Shadow",
     "DrawDepthOnlyPrepass"},
};

void check_mesh_key(const MaterialMeshPipelineKey& key) {
  if (key.mesh_key.type != fw::TypeId::of<MeshPipelineKey>())
    fw::fatal("ErasedMeshPipelineKey::downcast called with wrong type");
}

// Opaque, Mask, AlphaToCoverage and Multiply are left out, so such materials keep their ordinary
// pipeline even when the view enables order-independent transparency.
bool oit_blend(AlphaMode mode) {
  using K = AlphaMode::Kind;
  return mode.kind == K::Blend || mode.kind == K::Premultiplied || mode.kind == K::Add;
}

}  // namespace

std::string_view material_shader_label_name(MaterialShaderLabel label) {
  switch (label) {
    case MaterialShaderLabel::MaterialVertexShader: return "MaterialVertexShader";
    case MaterialShaderLabel::MaterialFragmentShader: return "MaterialFragmentShader";
    case MaterialShaderLabel::PrepassVertexShader: return "PrepassVertexShader";
    case MaterialShaderLabel::PrepassFragmentShader: return "PrepassFragmentShader";
    case MaterialShaderLabel::DeferredVertexShader: return "DeferredVertexShader";
    case MaterialShaderLabel::DeferredFragmentShader: return "DeferredFragmentShader";
  }
  // Reached only for a value outside the enumeration, since each listed label returns above.
  return "";
}

std::span<const MaterialDrawFunctionRow, MATERIAL_DRAW_FUNCTION_COUNT> material_draw_function_rows() {
  return std::span<const MaterialDrawFunctionRow, MATERIAL_DRAW_FUNCTION_COUNT>(DRAW_FUNCTION_ROWS);
}

// The raw bits do not show which key type they came from, so the tag is compared before they are
// read as a MeshPipelineKey.
MeshPipelineKey ErasedMeshPipelineKey::downcast() const {
  if (type != fw::TypeId::of<MeshPipelineKey>()) fw::fatal("ErasedMeshPipelineKey::downcast called with wrong type");
  return MeshPipelineKey{bits};
}

// Multiplication binds tighter than XOR, so each step scales the hash by 31 and then mixes in the
// next part, which makes the order count. Keys that compare equal must agree in all five parts, or
// equal keys would hash apart.
std::size_t MaterialMeshPipelineKeyHash::operator()(const MaterialMeshPipelineKey& k) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(k.mesh_key.bits);
  h = h * 31u ^ std::hash<fw::TypeId>{}(k.mesh_key.type);
  h = h * 31u ^ k.material_key.hash;
  h = h * 31u ^ std::hash<fw::TypeId>{}(k.material_key.type);
  return h * 31u ^ std::hash<fw::TypeId>{}(k.material_type);
}

// Linear search in which the first match wins if a label is listed twice; an unlisted label gives
// nullopt.
std::optional<render::DrawFunctionIndex> MaterialRenderProperties::draw_function(MaterialDrawFunctionLabel label) const {
  for (const auto& [l, id] : draw_functions)
    if (l == label) return id;
  return std::nullopt;
}

// The pointer refers into the shader list, so it is valid only while these properties live and the
// list is unchanged. Null means the material brings no shader of its own for the label.
const fw::Handle<render::Shader>* MaterialRenderProperties::shader(MaterialShaderLabel label) const {
  for (const auto& [l, h] : shaders)
    if (l == label) return &h;
  return nullptr;
}

fw::Expected<render::RenderPipelineDescriptor, render::MissingVertexAttributeError> MaterialPipelineSpecializer::specialize(
    const Key& key, const fw::MeshVertexBufferLayoutRef& layout) const {
  // 1-2: the mesh pipeline's description.
  check_mesh_key(key);
  auto described = pipeline_.mesh_pipeline.specialize(key.mesh_key.downcast(), layout);
  // A mesh lacking a vertex attribute is reported to the caller as it is, before any material step
  // runs.
  if (!described) return described;
  render::RenderPipelineDescriptor d = std::move(*described);
  const MaterialRenderProperties& p = *properties_;
  // 3
  d.vertex.stage.shader_defs.push_back({"MATERIAL_BIND_GROUP", DefValue::uint32(3)});
  if (d.fragment) d.fragment->stage.shader_defs.push_back({"MATERIAL_BIND_GROUP", DefValue::uint32(3)});
  // 4-5
  if (const auto* vertex = p.shader(MaterialShaderLabel::MaterialVertexShader)) d.vertex.stage.shader = *vertex;
  // Without a material shader the mesh pipeline's own stays in place. A material that brings one
  // cannot be honoured on a pipeline without a fragment stage, so that is fatal.
  if (const auto* fragment = p.shader(MaterialShaderLabel::MaterialFragmentShader)) {
    if (!d.fragment) fw::fatal("a material fragment shader needs a pipeline with a fragment stage");
    d.fragment->stage.shader = *fragment;
  }
  // 6
  if (!p.material_layout) fw::fatal("a material pipeline needs the material's bind-group layout");
  // The insertion below at begin() + 3 is only defined with at least three layouts present.
  if (d.layout.size() < 3)
    fw::fatal("the mesh pipeline gave " + std::to_string(d.layout.size()) +
              " bind-group layouts; a material pipeline needs at least 3");
  // Index 3 must equal the MATERIAL_BIND_GROUP value given to the shaders above. With exactly
  // three layouts the material's becomes the last; a fourth one would move from index 3 to 4.
  d.layout.insert(d.layout.begin() + 3, *p.material_layout);
  // 7
  check_mesh_key(key);
  // 8: order-independent transparency.
  if ((key.mesh_key.bits & MeshPipelineKey::OIT_ENABLED) != 0 && p.supports_oit && oit_blend(p.alpha_mode)) {
    d.label = "oit_mesh_pipeline";
    // The target list may be empty and a slot may itself be unset, so both are tested before the
    // slot is used.
    if (!d.fragment || d.fragment->targets.empty() || !d.fragment->targets[0])
      fw::fatal("the order-independent-transparency pipeline needs a fragment stage with a colour target");
    // Order-independent transparency combines the fragments later, so fixed-function blending in
    // draw order is turned off. Depth writes are disabled below too, so that a near transparent
    // surface does not hide those behind it.
    d.fragment->targets[0]->blend = std::nullopt;
    d.fragment->stage.shader_defs.push_back({"MATERIAL_OIT_ENABLED", DefValue::boolean(true)});
    if (!d.depth_stencil) fw::fatal("the order-independent-transparency pipeline needs a depth-stencil state");
    d.depth_stencil->depth_write_enabled = false;
  }
  // 9
  if (p.bindless) {
    d.vertex.stage.shader_defs.push_back({"BINDLESS", DefValue::boolean(true)});
    if (d.fragment) d.fragment->stage.shader_defs.push_back({"BINDLESS", DefValue::boolean(true)});
  }
  // 10
  if (p.specialize) {
    // Runs last so that the hook sees the finished descriptor and can override any earlier step.
    // If it fails, the descriptor is discarded and its error returned.
    auto hooked = p.specialize(ErasedPipeline::of(pipeline_), d, layout, key);
    if (!hooked) return fw::unexpected(std::move(hooked.error()));
  }
  return d;
}

fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> specialize_main_pass_material_pipeline(
    fw::World& world, const MaterialMeshPipelineKey& key, const fw::MeshVertexBufferLayoutRef& layout,
    const std::shared_ptr<const MaterialRenderProperties>& properties) {
  // Taken out of the world so that the cache can be modified while other resources are read from
  // the world. Each return path has to insert it again, or the next call would end in the fatal
  // error below.
  auto cache = world.remove_resource<MaterialPipelineCache>();
  if (!cache) fw::fatal("Resource requested does not exist: " + fw::detail::type_name<MaterialPipelineCache>());
  // A hit needs no specializer; a miss builds one from a copy of the
  // material pipeline.
  if (auto hit = cache->find(key, layout)) {
    world.insert_resource(std::move(*cache));
    return *hit;
  }
  const MaterialPipelineSpecializer specializer(world.resource<MaterialPipeline>(), properties);
  auto result = cache->specialize(world.resource<render::PipelineCache>(), specializer, key, layout);
  // Put back before the result is looked at, so a failed specialization does not lose the cache.
  world.insert_resource(std::move(*cache));
  return result;
}

}  // namespace kelvo::lit_renderer
