#pragma once
// The material side of every lit pipeline, free of material types: the
// shared property record each prepared material carries, the erased keys,
// the material pipeline resource and its specializer, and the two
// specialise entries (main pass and prepass) that look a (vertex layout,
// key) pair up in their pipeline cache and specialise on a miss.
//
// The specializer starts from the mesh pipeline and adds what every material
// needs, in this order: "MATERIAL_BIND_GROUP" = 3u in both stages, the
// material's own vertex and fragment shaders (the first entry of a label
// wins), its layout at bind-group index 3, the order-independent-
// transparency variant (label "oit_mesh_pipeline", no blend on target 0,
// "MATERIAL_OIT_ENABLED" in the fragment stage, no depth writes) for blended,
// premultiplied or additive materials that allow it in views that ask for
// it, "BINDLESS" for bindless materials, and last the material's own hook.
// Programming errors (a key of another type, a fragment shader without a
// fragment stage, no layout, fewer than three layouts from the mesh
// pipeline, an OIT variant without fragment stage, target or depth state)
// stop the program.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/core/expected.hpp"
#include "fw/core/type_path.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/lit_renderer/material_types.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/pipeline_specializer.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {

// The six shader slots of a material type, in the order they are asked.
enum class MaterialShaderLabel : std::uint8_t {
  MaterialVertexShader,
  MaterialFragmentShader,
  PrepassVertexShader,
  PrepassFragmentShader,
  DeferredVertexShader,
  DeferredFragmentShader,
};
inline constexpr std::array<MaterialShaderLabel, 6> MATERIAL_SHADER_LABELS = {
    MaterialShaderLabel::MaterialVertexShader, MaterialShaderLabel::MaterialFragmentShader,
    MaterialShaderLabel::PrepassVertexShader,  MaterialShaderLabel::PrepassFragmentShader,
    MaterialShaderLabel::DeferredVertexShader, MaterialShaderLabel::DeferredFragmentShader};
std::string_view material_shader_label_name(MaterialShaderLabel label);

// What a material type says for one shader slot: keep the pipeline's own
// shader, this shader asset, or the shader at this asset path.
struct ShaderRef {
  enum class Kind : std::uint8_t { Default, Handle, Path };
  Kind kind = Kind::Default;
  fw::Handle<render::Shader> handle;
  std::string path;
  static ShaderRef default_shader() { return {}; }
  static ShaderRef of(fw::Handle<render::Shader> h) { return {Kind::Handle, std::move(h), {}}; }
  static ShaderRef at(std::string p) { return {Kind::Path, {}, std::move(p)}; }
};

using MaterialShaderEntries = std::vector<std::pair<MaterialShaderLabel, fw::Handle<render::Shader>>>;

// Render-world resource per material type M: the shaders its pipelines use
// in place of the mesh pipeline's, one entry per non-default slot, in label
// order. Written once when M's plugin is built.
template <class M>
struct MaterialShaders {
  MaterialShaderEntries entries;
};

// The eleven draw-function labels of a prepared material, in record order.
enum class MaterialDrawFunctionLabel : std::uint8_t {
  MainPassOpaqueDrawFunction,
  MainPassAlphaMaskDrawFunction,
  MainPassTransmissiveDrawFunction,
  MainPassTransparentDrawFunction,
  PrepassOpaqueDrawFunction,
  PrepassAlphaMaskDrawFunction,
  PrepassOpaqueDepthOnlyDrawFunction,
  DeferredOpaqueDrawFunction,
  DeferredAlphaMaskDrawFunction,
  ShadowsDrawFunction,
  ShadowsDepthOnlyDrawFunction,
};
inline constexpr std::size_t MATERIAL_DRAW_FUNCTION_COUNT = 11;
struct MaterialDrawFunctionRow {
  MaterialDrawFunctionLabel label;
  std::string_view name;
  std::string_view phase_item;  // the phase item type whose registry holds it
  std::string_view sequence;    // the command sequence registered there
};
// The table in record order.
std::span<const MaterialDrawFunctionRow, MATERIAL_DRAW_FUNCTION_COUNT> material_draw_function_rows();

// Render-world resource: where preparation finds each label's draw-function
// id. A phase's owner fills its rows with register_material_draw_function
// once its registry and command sequence exist; a row left empty stops the
// preparation with "Draw function {sequence} not found for {phase item}".
struct MaterialDrawFunctionSources {
  struct Source {
    std::function<std::optional<render::DrawFunctionIndex>(const fw::World&)> lookup;
  };
  std::array<std::optional<Source>, MATERIAL_DRAW_FUNCTION_COUNT> rows;
};
// Fills the row of `label` with the id registered for command type C in
// DrawFunctions<P>.
template <class P, class C>
void register_material_draw_function(fw::World& render_world, MaterialDrawFunctionLabel label) {
  if (!render_world.contains_resource<MaterialDrawFunctionSources>())
    render_world.insert_resource(MaterialDrawFunctionSources{});
  auto sources = render_world.resource_mut<MaterialDrawFunctionSources>();
  sources.write().rows[static_cast<std::size_t>(label)] =
      MaterialDrawFunctionSources::Source{[](const fw::World& w) -> std::optional<render::DrawFunctionIndex> {
        const auto* functions = w.get_resource<render::DrawFunctions<P>>();
        if (!functions) return std::nullopt;
        auto registry = functions->read();
        auto it = registry->indices.find(fw::TypeId::of<C>());
        if (it == registry->indices.end()) return std::nullopt;
        return it->second;
      }};
}

// A material's pipeline key, its type kept beside the bits: keys of two
// material types never compare equal.
struct ErasedMaterialKey {
  fw::TypeId type;
  std::uint64_t bits = 0;
  std::size_t hash = 0;
  template <class K>
  static ErasedMaterialKey of(std::uint64_t bits) {
    return {fw::TypeId::of<K>(), bits, std::hash<std::uint64_t>{}(bits)};
  }
  // The bits of a key of type K; a key of another type stops the program.
  template <class K>
  std::uint64_t downcast() const;
  friend bool operator==(const ErasedMaterialKey& a, const ErasedMaterialKey& b) {
    return a.type == b.type && a.bits == b.bits;
  }
};

// The mesh pipeline's key in erased form.
struct ErasedMeshPipelineKey {
  fw::TypeId type = fw::TypeId::of<MeshPipelineKey>();
  std::uint64_t bits = 0;
  static ErasedMeshPipelineKey of(MeshPipelineKey k) { return {fw::TypeId::of<MeshPipelineKey>(), k.bits}; }
  // Stops the program with "ErasedMeshPipelineKey::downcast called with
  // wrong type" for a key of another type.
  MeshPipelineKey downcast() const;
  friend bool operator==(const ErasedMeshPipelineKey&, const ErasedMeshPipelineKey&) = default;
};

struct MaterialMeshPipelineKey {
  ErasedMeshPipelineKey mesh_key;
  ErasedMaterialKey material_key;
  fw::TypeId material_type;
  friend bool operator==(const MaterialMeshPipelineKey&, const MaterialMeshPipelineKey&) = default;
};
struct MaterialMeshPipelineKeyHash {
  std::size_t operator()(const MaterialMeshPipelineKey& k) const noexcept;
};

// The material pipeline resource: a copy of the mesh pipeline.
struct MaterialPipeline {
  static constexpr std::string_view TYPE_PATH = "volmar_pbr::material::MaterialPipeline";
  MeshPipeline mesh_pipeline;
};

// The pipeline object a material's hook receives, with its type identity.
struct ErasedPipeline {
  const void* pipeline = nullptr;
  fw::TypeId type;
  template <class P>
  static ErasedPipeline of(const P& p) {
    return {&p, fw::TypeId::of<P>()};
  }
};

using MaterialSpecializeResult = fw::Expected<void, render::MissingVertexAttributeError>;
using MaterialSpecializeHook = MaterialSpecializeResult (*)(const ErasedPipeline&, render::RenderPipelineDescriptor&,
                                                           const fw::MeshVertexBufferLayoutRef&,
                                                           const MaterialMeshPipelineKey&);

struct MaterialRenderProperties;
using MaterialSpecializeEntry = fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> (*)(
    fw::World&, const MaterialMeshPipelineKey&, const fw::MeshVertexBufferLayoutRef&,
    const std::shared_ptr<const MaterialRenderProperties>&);

enum class MaterialRenderMethod : std::uint8_t { Forward = 0, Deferred = 1 };
enum class MaterialRenderPhaseType : std::uint8_t { Opaque = 0, AlphaMask = 1, Transmissive = 2, Transparent = 3 };

// One prepared material's record, shared and immutable once built.
struct MaterialRenderProperties {
  std::optional<render::BindGroupLayoutDescriptor> material_layout;
  AlphaMode alpha_mode;
  ErasedMaterialKey material_key;
  ErasedMeshPipelineKey mesh_pipeline_key_bits;  // this material's contribution
  std::array<std::pair<MaterialDrawFunctionLabel, render::DrawFunctionIndex>, MATERIAL_DRAW_FUNCTION_COUNT>
      draw_functions{};
  MaterialShaderEntries shaders;
  MaterialSpecializeEntry main_pass_specialize = nullptr;
  MaterialSpecializeEntry prepass_specialize = nullptr;
  MaterialSpecializeHook specialize = nullptr;
  float depth_bias = 0.0f;
  bool reads_view_transmission_texture = false;
  bool bindless = false;
  bool shadows_enabled = false;
  bool prepass_enabled = false;
  bool supports_oit = false;
  MaterialRenderMethod render_method = MaterialRenderMethod::Forward;
  MaterialRenderPhaseType render_phase_type = MaterialRenderPhaseType::Opaque;

  std::optional<render::DrawFunctionIndex> draw_function(MaterialDrawFunctionLabel label) const;
  // The first shader of the label, if any.
  const fw::Handle<render::Shader>* shader(MaterialShaderLabel label) const;
};

struct PreparedMaterial {
  render::MaterialBindingId binding;
  std::shared_ptr<const MaterialRenderProperties> properties;
};

class MaterialPipelineSpecializer {
public:
  static constexpr std::string_view TYPE_PATH = "volmar_pbr::material::MaterialPipelineSpecializer";
  using Key = MaterialMeshPipelineKey;

  MaterialPipelineSpecializer(MaterialPipeline pipeline, std::shared_ptr<const MaterialRenderProperties> properties)
      : pipeline_(std::move(pipeline)), properties_(std::move(properties)) {}

  fw::Expected<render::RenderPipelineDescriptor, render::MissingVertexAttributeError> specialize(
      const Key& key, const fw::MeshVertexBufferLayoutRef& layout) const;

private:
  MaterialPipeline pipeline_;
  std::shared_ptr<const MaterialRenderProperties> properties_;
};

using MaterialPipelineCache = render::SpecializedMeshPipelines<MaterialPipelineSpecializer, MaterialMeshPipelineKeyHash>;

// The main-pass entry: the cache is taken out of the world for the call, so
// the pipeline resource and the pipeline cache stay readable; a hit returns
// the cached id without specialising.
fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> specialize_main_pass_material_pipeline(
    fw::World& world, const MaterialMeshPipelineKey& key, const fw::MeshVertexBufferLayoutRef& layout,
    const std::shared_ptr<const MaterialRenderProperties>& properties);

// The prepass entry over the prepass pipelines' cache (a
// SpecializedMeshPipelines of the prepass specializer, which `make` builds
// from the world): a hit is answered with shared access only; a miss takes
// the cache out of the world as above.
template <class Cache, class Make>
fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> specialize_prepass_material_pipeline(
    fw::World& world, const typename Cache::Key& key, const fw::MeshVertexBufferLayoutRef& layout, Make make);

// ---------------------------------------------------------------- templates

template <class K>
std::uint64_t ErasedMaterialKey::downcast() const {
  if (type != fw::TypeId::of<K>())
    fw::fatal("ErasedMaterialKey::downcast called with wrong type: expected " + fw::detail::type_name<K>());
  return bits;
}

template <class Cache, class Make>
fw::Expected<render::CachedRenderPipelineId, render::MissingVertexAttributeError> specialize_prepass_material_pipeline(
    fw::World& world, const typename Cache::Key& key, const fw::MeshVertexBufferLayoutRef& layout, Make make) {
  if (const Cache* cache = std::as_const(world).template get_resource<Cache>()) {
    if (auto hit = cache->find(key, layout)) return *hit;
  }
  auto cache = world.template remove_resource<Cache>();
  if (!cache) fw::fatal("Resource requested does not exist: " + fw::detail::type_name<Cache>());
  const auto specializer = make(std::as_const(world));
  auto result = cache->specialize(world.template resource<render::PipelineCache>(), specializer, key, layout);
  world.insert_resource(std::move(*cache));
  return result;
}

}  // namespace kelvo::lit_renderer
