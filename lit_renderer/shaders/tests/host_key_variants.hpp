#pragma once
// The fragment shader variants the host asks for, generated from tables of
// host inputs through the same functions the renderer runs: a camera's
// settings become its view key (view_mesh_pipeline_key), a material's alpha
// mode and a mesh's bits join it (compose_material_mesh_key), and the key
// goes through the material pipeline's specializer over the mesh pipeline
// with the standard material's hook (main pass), the prepass pipeline's
// specializer with the same hook (prepass and G-buffer), or the
// reflections pipeline's specialisation. Nothing here names a shader
// definition: each variant is what a descriptor says.
//
// A variant keeps the root module its descriptor's fragment shader names,
// that stage's definitions with the ones the pipeline cache adds, and the
// descriptor's layouts and colour targets. `check_variant` links it,
// translates it, runs spirv-val (when installed) and holds every binding
// the fragment reaches against the layouts, and its outputs against the
// targets: what pipeline creation on a device would refuse.
//
// Variants whose root, definitions and layouts are all equal are kept once
// (many key bits change nothing a fragment stage sees), so a table may be a
// generous cross product; the count asked for is kept beside.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fw/scene/mesh.hpp"
#include "kelvo/gpu_core/shader/module_set.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"
#include "kelvo/lit_renderer/material/standard_material_key.hpp"
#include "kelvo/lit_renderer/material_types.hpp"
#include "kelvo/lit_renderer/mesh/view_key_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"

namespace kelvo::lit_renderer::testing {

// A device the pipelines are made for.
struct VariantDevice {
  const char* name = "";
  // 0 puts mesh records, skins and clustered lists in uniform buffers.
  std::uint32_t storage_buffers = 8;
  // Texture binding arrays: probe and lightmap arrays in the view and mesh
  // groups, and the bindless material slab when `bindless`.
  bool binding_arrays = false;
  bool bindless = false;
};

struct VariantMesh {
  const char* name = "";
  std::vector<fw::MeshVertexAttribute> attributes;
  std::uint64_t key_bits = 0;  // the render mesh's own key bits (topology, morphs)
  bool lightmapped = false;
  bool dithered = false;  // fades by visibility range
};

struct VariantMaterial {
  AlphaMode alpha_mode = AlphaMode::opaque();
  StandardMaterialKey key = 0;
  // Deferred materials draw into the G-buffer on deferred views.
  bool deferred = false;
};

struct VariantView {
  std::string name;
  ViewKeySource source;
};

// Every device x view x mesh x material, in the main pass and (for views
// with a prepass, and materials the prepass draws) the prepass.
struct MaterialVariantTable {
  std::vector<VariantDevice> devices;
  std::vector<VariantView> views;
  std::vector<VariantMesh> meshes;
  std::vector<VariantMaterial> materials;
};

enum class VariantPass : std::uint8_t { Main, Prepass, Reflections };

struct ShaderVariant {
  std::string label;
  VariantPass pass = VariantPass::Main;
  std::string root;  // module path inside volmar_pbr
  render::ShaderDefs defs;
  std::vector<render::BindGroupLayoutDescriptor> layouts;
  std::vector<std::optional<gpu_core::ColorTargetState>> targets;
  // What the device's translation allows (features and per-stage limits).
  gpu_core::wgsl::DeviceCaps caps;
};

class VariantSet {
public:
  // Fails the calling test for a key that does not specialise.
  void add_material_table(const MaterialVariantTable& table);
  // Views with reflections (and their depth and deferred prepasses) through
  // the reflections pipeline, with and without depth samplers.
  void add_reflection_views(const std::vector<VariantDevice>& devices, const std::vector<VariantView>& views);

  const std::vector<ShaderVariant>& variants() const { return variants_; }
  std::size_t asked() const { return asked_; }
  std::size_t count(VariantPass pass) const;

private:
  void keep(ShaderVariant v);
  std::vector<ShaderVariant> variants_;
  std::unordered_set<std::string> seen_;
  std::size_t asked_ = 0;
};

// The render core's, the lit renderer's and the modules of the passes they
// import under their definitions (fog, probes, ambient occlusion,
// atmosphere, tonemapping, order-independent transparency, the full-screen
// vertex).
gpu_core::shader::ModuleSet variant_module_set();

// Every fault of the variant as a line; empty when it would make a pipeline.
std::vector<std::string> check_variant(const gpu_core::shader::ModuleSet& set, const ShaderVariant& variant);

}  // namespace kelvo::lit_renderer::testing
